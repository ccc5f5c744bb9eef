/*
 * Compile shares the weight and bias operands and checks that the input and output are int8,
 * quantised per tensor. It also checks that the weights are int8, K x N, with one symmetric scale
 * per output column. It then creates the GEMM for M rows, where M is the product of the input
 * extents before `axis`, and adds an in-place activation pass when the fused activation needs one.
 * Execute recomputes M from the runtime input shape, checks both element counts against it, and
 * runs the GEMM and then any pass.
 */
#include "DNN/Device/CPU/ARM/Kernels/S8/KerFullCon.h"

#include <algorithm>
#include <climits>

#include "DNN/Device/CPU/ARM/Kernels/S8/S8Quantization.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace dnn {
namespace ArmBs8 {

namespace {

// The product of the extents before the split axis of a shape of rank r;
// false for rank 0 or a product past INT_MAX.
bool RowsBeforeAxis(const int* extents, int rank, int axis, int& rows) {
    if (rank <= 0) return false;
    // A negative axis counts from the end: with rank 3, axis -1 gives ((-1 % 3) + 3) % 3 = 2, so
    // shape [4, 5, 8] yields rows 4 * 5 = 20.
    const int split = ((axis % rank) + rank) % rank;
    int64_t product = 1;
    for (int i = 0; i < split; ++i) {
        // A negative extent fails; the bound check after each step keeps both factors at most
        // INT_MAX, so the int64 product cannot overflow.
        if (extents[i] < 0) return false;
        product *= extents[i];
        if (product > INT_MAX) return false;
    }
    rows = static_cast<int>(product);
    return true;
}

} // namespace

void KerFullCon::LoadParams(const DnnOpFullyConnectedParams& params) {
    numInputs = params.numInputs;
    numOutputs = params.numOutputs;
    axis = params.axis;
    mHasBias = params.hasBias != 0;
}

bool KerFullCon::LoadWeightAndBias() {
    // Weight operand 0 is the K x N matrix; operand 1 is taken only when hasBias is set.
    if (!ShareWeightTo(mWeight, 0)) return false;
    return !mHasBias || ShareWeightTo(mBias, 1);
}

bool KerFullCon::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& /*options*/) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    KV_CHECK(op.weights.size() >= 1);
    const DnnOpFullyConnectedParams& params = op.params.FullyConnectedParams;
    LoadParams(params);
    if (!LoadWeightAndBias()) return false;
    if (!AcceptsFusedActivation(params.activation, "FullCon")) return false;

    const DnnTensorParams& in = operands.RWOperand(op.inputs[0]).tensorParams;
    const DnnTensorParams& out = operands.RWOperand(op.outputs[0]).tensorParams;
    const DnnTensorParams& weight = operands.ROOperand(op.weights[0]).tensorParams;
    // All three operands must be quantised; the weights are then read per column below, not per
    // tensor.
    if (in.isQuantized == 0 || out.isQuantized == 0 || weight.isQuantized == 0) return false;
    if (!ReadPerTensorQuant(in, mInRange, mInParam) || !ReadPerTensorQuant(out, mOutRange, mOutParam)) return false;

    // One symmetric scale per output column, every zero point 0.
    if (numInputs < 1 || numOutputs < 1) return false;
    const DnnQuantParams& wq = weight.quantParams;
    const size_t n = static_cast<size_t>(numOutputs);
    // There must be exactly numOutputs scale and zero-point pairs, with buffers large enough to
    // read n floats and n zero points.
    if (wq.numScaleAndZeroPoints != numOutputs) return false;
    if (wq.scales.Size() < n * sizeof(float) || wq.zeroPoints.Size() < n || wq.ScalesData() == nullptr ||
        wq.ZeroPointsData() == nullptr) {
        return false;
    }
    mWeightRange = ArmRangeOf(wq.range);
    mWeightScales.assign(n, uarm::ArmPPSymmQuantParam{0.f});
    for (size_t j = 0; j < n; ++j) {
        // Any nonzero zero point fails, since each weight parameter holds only a scale.
        if (wq.ZeroPointsData()[j] != 0) return false;
        mWeightScales[j].Scale = wq.ScalesData()[j];
    }
    // The GEMM reads K x N int8 weights and N fp32 biases.
    if (mWeight.DataKind() != StorageDataKindInt8 ||
        mWeight.ElementCount() != static_cast<int64_t>(numInputs) * numOutputs) {
        return false;
    }
    if (mHasBias && (mBias.DataKind() != StorageDataKindFloat32 || mBias.ElementCount() != numOutputs)) return false;

    int M = 0;
    if (!RowsBeforeAxis(in.logicShape.Data(), in.logicShape.Size(), axis, M)) return false;
    // Threads are sized by 2 * M * K * N operations, one multiply and one add per weight use; M =
    // 1 with K = N = 64 gives 8192.
    this->mThreadCount = ThreadsForOperatorWork(*this, operands, 2.0 * double(M) * numInputs * numOutputs);
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    // Weights are row-major K x N with leading dimension numOutputs; the bias pointer is null when
    // there is no bias.
    if (!mGemm.Create(context, M, numOutputs, numInputs, mWeight.DataAs<const signed char>(), numOutputs, mHasBias,
                      mHasBias ? mBias.DataAs<const float>() : nullptr, mInRange, mInParam, mWeightRange,
                      mWeightScales.data(), mOutRange, mOutParam)) {
        return false;
    }
    // Only the single-row product reads the weights in place.
    if (M >= 2) mWeight.Destroy();
    // The bias share is released whatever M is, so nothing after Create reads mBias.
    mBias.Destroy();

    // Dropping any pass left by an earlier Compile makes HasActivationPass reflect only this
    // compile.
    mActivation.Destroy();
    if (!NeedsActivationPass(params.activation, mOutRange, mOutParam)) return true;
    int rows = 0, inner = 0;
    // Rows use mRowAxis 2 on the compile-time output shape; the pass gets no slopes and exact math
    // is on whatever the options say.
    if (!S8ActivationRows(out.logicShape.Data(), out.logicShape.Size(), mRowAxis, rows, inner)) return false;
    return mActivation.Create(context, rows, inner, mOutRange, mOutParam, mOutRange, mOutParam,
                              params.activation.activationKind, params.activation.constA, params.activation.constB, 0,
                              nullptr, 1);
}

bool KerFullCon::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in.IsFullyPacked() && out.IsFullyPacked());
    int M = 0;
    // M is recomputed from the runtime shape, because it may differ from the M the GEMM was
    // created with.
    if (!RowsBeforeAxis(in.Shape().Data(), in.Rank(), axis, M)) return NotePrimitive(*this, false);
    // Rows of exactly numInputs values into rows of numOutputs: anything else
    // would read or write past a tensor.
    if (in.ElementCount() != static_cast<int64_t>(M) * numInputs ||
        out.ElementCount() != static_cast<int64_t>(M) * numOutputs) {
        return NotePrimitive(*this, false);
    }
    // With M = 0 both tensors are empty, so the GEMM is never called with zero rows.
    if (M == 0) return NotePrimitive(*this, true);
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    context.mWsAllocator = context.mWsAllocator.GrownTo(std::max(1, ThreadCount()));
    if (!mGemm.Execute(context, M, in.DataAs<const signed char>(), numInputs, out.DataAs<signed char>(), numOutputs)) {
        return NotePrimitive(*this, false);
    }
    if (!mActivation.IsCreated()) return NotePrimitive(*this, true);
    int rows = 0, inner = 0;
    // Pass rows come from the runtime output shape, and each row is rewritten in place with stride
    // inner.
    if (!S8ActivationRows(out.Shape().Data(), out.Rank(), mRowAxis, rows, inner)) return NotePrimitive(*this, false);
    return NotePrimitive(*this, mActivation.Execute(context, rows, inner, inner, out.DataAs<const signed char>(),
                                                    out.DataAs<signed char>()));
}

} // namespace ArmBs8
} // namespace dnn
} // namespace kova
