/*
 * Fake-quantises fp32 or fp16 tensors with ArmCNNConvert. It uses one set of asymmetric parameters
 * per tensor, or one per channel of an axis. Compile validates the bit depth and copies the first
 * n scales (fp32) and zero points (int8) into mParams. Execute converts the whole tensor at once,
 * or each outer x channel slice of inner elements with that channel's parameters.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/KerFakeQuant.h"

#include <climits>

#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"

namespace kova {
namespace dnn {
namespace ArmB {

template<typename T>
bool KerFakeQuant<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    this->mThreadCount = ThreadsForOperatorWork(*this, operands);
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    const DnnOpFakeQuantizeParams& params = op.params.FakeQuantizeParams;
    // The primitive quantises to 7 or 8 bits; any other depth would stop
    // the process inside it.
    if (params.range.bitDepth != 7 && params.range.bitDepth != 8) return false;
    mRange.BitDepth = params.range.bitDepth;
    // A full-range flag of 0 selects the narrow range.
    mRange.NarrowRange = params.range.fullRange == 0;
    const int n = params.numScaleAndZeroPoints;
    if (n < 1) return false;
    const CPUTensor& scales = this->mScaleTensor;
    const CPUTensor& zeroPoints = this->mZeroPointTensor;
    if (scales.DataKind() != StorageDataKindFloat32 || zeroPoints.DataKind() != StorageDataKindInt8) return false;
    if (!scales.IsFullyPacked() || !zeroPoints.IsFullyPacked()) return false;
    // The tensors may hold more than n values; only the first n are used.
    if (scales.ElementCount() < n || zeroPoints.ElementCount() < n) return false;
    mAxis = params.axis;
    if (n > 1) {
        // A rank not known yet (0) is checked when the kernel runs.
        const auto& shape = operands.RWOperand(op.inputs[0]).tensorParams.logicShape;
        int axis = 0;
        // Only validity matters here; the normalised axis is recomputed when the kernel runs.
        if (shape.Size() > 0 && !NormalisedAxis(mAxis, shape.Size(), axis)) return false;
    }
    const float* s = scales.DataAs<float>();
    const int8_t* z = zeroPoints.DataAs<int8_t>();
    mParams.resize(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) mParams[static_cast<size_t>(c)] = uarm::ArmPPAsymmQuantParam{s[c], z[c]};
    return true;
}

template<typename T>
bool KerFakeQuant<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    const int64_t count = in.ElementCount();
    if (out.ElementCount() != count || count > INT_MAX) return false;
    // Nothing to compute; an empty tensor may have no memory at all.
    if (count == 0) return NotePrimitive(*this, true);
    if (!in.IsFullyPacked() || !out.IsFullyPacked()) return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    const T* src = in.DataAs<T>();
    T* dst = out.DataAs<T>();
    // A thread count below 1 is raised to 1.
    const int threads = this->ThreadCount() < 1 ? 1 : this->ThreadCount();
    // One parameter set covers the whole tensor, whatever the axis.
    if (mParams.size() == 1) {
        uarm::ArmCNNConvert(context, dst, src, static_cast<int>(count), mRange, mParams[0], threads);
        return NotePrimitive(*this, true);
    }
    int axis = 0;
    AxisSplit split;
    if (!NormalisedAxis(mAxis, in.Rank(), axis) || !SplitAtAxis(in.Shape(), axis, split)) return false;
    // The axis extent must equal the parameter count, so no channel lacks parameters.
    if (split.extent != static_cast<int>(mParams.size())) return false;
    for (int o = 0; o < split.outer; ++o) {
        for (int c = 0; c < split.extent; ++c) {
            // Example: for outer 2, extent 3 and inner 4, slice o = 1, c = 2 starts at (1*3+2)*4 =
            // 20.
            const ptrdiff_t at = (static_cast<ptrdiff_t>(o) * split.extent + c) * split.inner;
            uarm::ArmCNNConvert(context, dst + at, src + at, split.inner, mRange, mParams[static_cast<size_t>(c)],
                                threads);
        }
    }
    return NotePrimitive(*this, true);
}

template class KerFakeQuant<float>;
template class KerFakeQuant<KvFloat::Float16>;

} // namespace ArmB
} // namespace dnn
} // namespace kova
