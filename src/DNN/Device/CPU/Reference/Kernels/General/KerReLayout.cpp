/*
 * ReLayout kernel. Compile records the two layouts and data kinds and refuses any kind change
 * other than fp32 to fp16 or back. It derives the axis order mAxes, either the identity or the
 * permutation between two plain layouts. Execute checks the tensors against what was compiled
 * (rank, permuted shape, kinds, packing), then runs a strided transpose that either converts
 * floats in the same pass or moves raw elements of the input's size. An empty mAxes, left by a
 * refused layout pair or a rank-0 input, makes Execute fail.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerReLayout.h"

#include <numeric>
#include <sstream>

#include "Foundation/KvFloat.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvTensorLayout.h"
#include "Foundation/TensorOp/ToTranspose.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

namespace {

// True only for the two float kinds in either order; the caller accepts equal kinds separately.
bool IsFloatPair(int a, int b) {
    return (a == StorageDataKindFloat32 && b == StorageDataKindFloat16) ||
           (a == StorageDataKindFloat16 && b == StorageDataKindFloat32);
}

} // namespace

bool KerReLayout::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    const std::vector<int>& inputs = op.inputs;
    KV_CHECK(inputs.size() == 1 && op.outputs.size() == 1);
    mInLayout = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts);
    mOutLayout = DnnPhyscLayouts::LayoutAtIndex(0, op.outLayouts);
    const DnnTensorParams& in = operands.RWOperand(inputs[0]).tensorParams;
    mInDataKind = in.dataKind;
    mOutDataKind = operands.RWOperand(op.outputs[0]).tensorParams.dataKind;
    if (mInDataKind != mOutDataKind && !IsFloatPair(mInDataKind, mOutDataKind)) return false;

    const int rank = in.logicShape.Size();
    const int from = mInLayout.layoutKind;
    const int to = mOutLayout.layoutKind;
    mAxes.clear();
    // Identity order, so the transpose copies elements in place order; for example, rank 4 gives
    // {0,1,2,3}.
    if (from == to || from == TensorLayoutKindNoLayout || to == TensorLayoutKindNoLayout) {
        mAxes.resize(static_cast<size_t>(rank));
        std::iota(mAxes.begin(), mAxes.end(), 0);
    } else if (!GetTransposeAxes(mAxes, from, to, rank)) {
        // A channel-blocked (or otherwise non-logical) layout on either side
        // is no permutation of axes: this kernel could never run it, so the
        // model is refused now rather than on every run.
        mAxes.clear();
        std::ostringstream layouts;
        layouts << GetTensorLayoutKindName(from) << " -> " << GetTensorLayoutKindName(to);
        ReportCompileError(FailureText("compile", "ReLayout", op.name, "layouts", layouts.str(),
                                       "only a permutation of plain layouts can run here")
                               .c_str());
        return false;
    }
    return true;
}

bool KerReLayout::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    if (mAxes.empty()) return false;
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    const int rank = in.Rank();
    if (rank != out.Rank()) {
        ReportExecuteError("Illegal out dim");
        return false;
    }
    if (static_cast<size_t>(rank) != mAxes.size()) {
        ReportExecuteError("Illegal orders");
        return false;
    }
    // The transpose writes the permuted input shape densely: the output must
    // be exactly that, in the kinds compiled for.
    for (int j = 0; j < rank; ++j) {
        if (out.Shape()[j] != in.Shape()[mAxes[static_cast<size_t>(j)]]) {
            ReportExecuteError("Illegal out dim");
            return false;
        }
    }
    // Kinds are rechecked because the transpose variant below is chosen from the compiled kinds,
    // not from the tensors' own.
    if (in.DataKind() != mInDataKind || out.DataKind() != mOutDataKind || !out.IsFullyPacked()) return false;
    // An empty tensor needs no copy and may have no data pointer, so it succeeds before the null
    // check.
    if (in.ElementCount() == 0) return true;
    if (in.Data() == nullptr || out.Data() == nullptr) return false;

    // The input's own strides are passed, so the input is read through them while the output is
    // written densely.
    const int* sizes = in.Shape().Data();
    const int* strides = in.Strides().Data();
    const int* perm = mAxes.data();
    if (mInDataKind == StorageDataKindFloat32 && mOutDataKind == StorageDataKindFloat16) {
        return TransposeTensor(out.DataAs<KvFloat::Float16>(), in.DataAs<const float>(), rank, sizes, strides, perm);
    }
    if (mInDataKind == StorageDataKindFloat16 && mOutDataKind == StorageDataKindFloat32) {
        return TransposeTensor(out.DataAs<float>(), in.DataAs<const KvFloat::Float16>(), rank, sizes, strides, perm);
    }
    // Both sides have the same kind here, so the input's element size serves both; for example, an
    // s8 tensor moves 1 byte per element.
    const int elementSize = StorageDataKindInfo::GetElementSize(mInDataKind);
    if (elementSize == 0) return false;
    return TransposeTensor(out.Data(), in.Data(), rank, sizes, strides, perm, static_cast<size_t>(elementSize));
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
