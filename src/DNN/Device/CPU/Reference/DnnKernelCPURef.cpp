/*
 * Shared helpers of the reference kernels. They alias a tensor onto another's storage under dense
 * strides, flag an operator's weights as releasable, zero the padding lanes of a channel-blocked
 * tensor, test which layout an operator reads its input in, and look up an operand's logical shape
 * for the current run.
 */
#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"

#include <cstring>

#include "Foundation/KvTensorShape.h"

namespace kova {
namespace dnn {

bool ShareStorageAsDense(CPUTensor& view, const CPUStorage& source) {
    TensorStride<ResourceKindBuffer> strides = view.Strides();
    // Strides are computed into a copy, so on failure the view keeps its old strides and storage.
    if (!CalcDenseStrides(strides.Data(), view.Shape())) return false;
    view.Strides() = strides;
    view.GetStorage() = source;
    return true;
}

bool ViewAsAlias(CPUTensor& out, const CPUTensor& in) {
    // Equal element counts and data kinds mean the same bytes can be read under the new shape.
    if (out.ElementCount() != in.ElementCount() || out.DataKind() != in.DataKind()) return false;
    return ShareStorageAsDense(out, in.GetStorage());
}

void MarkWeightsReleasable(const DnnOperator& op) {
    const_cast<DnnOperator&>(op).mCanReleaseWeightsData = true;
}

bool ZeroPaddingLanes(CPUTensor& tensor, int family) {
    const int rank = tensor.Rank();
    if (rank < 3 || tensor.Data() == nullptr || !tensor.IsFullyPacked()) return false;
    const TensorShape& shape = tensor.Shape();
    const int64_t lanes = shape[rank - 1];
    // Family 7 (NCScB) keeps its blocks at axis 1; family 8 (NSCcB) keeps them just before the
    // lane axis.
    const int blockAxis = family == 7 ? 1 : rank - 2;
    const int64_t blocks = shape[blockAxis];
    const int64_t channels = tensor.Packing().channels;
    // Example: 10 channels, 4 lanes, 3 blocks gives used = 10 - 2*4 = 2, so lanes 2 and 3 of the
    // last block are zeroed.
    const int64_t used = channels - (blocks - 1) * lanes; // real lanes of the last block
    // Nothing to clear when the last block is full (used == lanes) or the packing gives no channel
    // count. Returns true because the tensor already satisfies the rule.
    if (channels <= 0 || used <= 0 || used >= lanes) return true;
    int64_t outer = 1; // everything before the block axis
    for (int i = 0; i < blockAxis; ++i) outer *= shape[i];
    int64_t inner = 1; // everything between the block axis and the lanes
    for (int i = blockAxis + 1; i < rank - 1; ++i) inner *= shape[i];
    const size_t elementSize = static_cast<size_t>(StorageDataKindInfo::GetElementSize(tensor.DataKind()));
    if (elementSize == 0) return false;
    auto* bytes = static_cast<uint8_t*>(tensor.Data());
    const size_t gap = static_cast<size_t>(lanes - used) * elementSize;
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t i = 0; i < inner; ++i) {
            // Row-major index over [outer, blocks, inner, lanes] of the first padding lane in the
            // last block (blocks - 1).
            const int64_t at = ((o * blocks + blocks - 1) * inner + i) * lanes + used;
            std::memset(bytes + static_cast<size_t>(at) * elementSize, 0, gap);
        }
    }
    return true;
}

bool ReadsInputInOwnLayout(const DnnOperator& op, int64_t kindKey) {
    uint32_t opKey = 0;
    if (!DnnKernelKey::KindKeyOf(op, opKey) || opKey != static_cast<uint32_t>(kindKey)) return false;
    // An input layout of kind 0 (unstated) is accepted like the operator's own kind.
    const int input = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts).layoutKind;
    return input == 0 || input == op.physcLayout.layoutKind;
}

const DnnSizeLimitedArray<int, 8>& RunShapeOf(const DnnWorkspace& workspace, int idx) {
    const std::vector<DnnReadWriteOperand>& operands = workspace.ShapeManager().mReadWriteOperands;
    // An index outside the operand list aborts rather than returning a reference.
    KV_CHECK(idx >= 0 && static_cast<size_t>(idx) < operands.size());
    return operands[static_cast<size_t>(idx)].tensorParams.logicShape;
}

} // namespace dnn
} // namespace kova
