/*
 * Checks placement and reads sizes for the blocked kernels. PlacedInBlocksOf vets an operator at
 * Compile. ReadBlockedSizes reads an operand's logical sizes, both at Compile and from each run's
 * shape. HoldsBlocks then checks a run tensor against those sizes before a primitive touches it.
 */
#include "DNN/Device/CPU/ARM/Kernels/FP/NCScB/BlockedOperands.h"

#include "DNN/KvDnnLayout.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

bool PlacedInBlocksOf(const DnnOperator& op, const DnnOperandsRef& operands, int lanes) {
    // Only the first entry of each layout list is examined.
    const int inLayout = DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts).layoutKind;
    const int outLayout = DnnPhyscLayouts::LayoutAtIndex(0, op.outLayouts).layoutKind;
    if (BlockedLayoutFamily(inLayout) != kBlockedFamily || BlockedLayoutFamily(outLayout) != kBlockedFamily) {
        return false;
    }
    return operands.RWOperand(op.inputs[0]).B == lanes && operands.RWOperand(op.outputs[0]).B == lanes;
}

bool ReadBlockedSizes(int layoutKind, const DnnSizeLimitedArray<int, 8>& shape, BlockedSizes& sizes) {
    BlockedSizes read;
    if (!ReadLogicalNCS(layoutKind, shape, read.n, read.c, read.s)) return false;
    // Zero or negative sizes are refused, so later divisions and block counts stay positive.
    if (read.n < 1 || read.c < 1 || read.s < 1) return false;
    const DnnLogicLayout logic(TensorLayoutInfo::LogicLayout[layoutKind]);
    if (!logic.GetH(read.h, shape)) read.h = 1;
    if (!logic.GetW(read.w, shape)) read.w = 1;
    read.rank = shape.Size();
    // `sizes` is written only on success, never half-filled.
    sizes = read;
    return true;
}

bool ReadBlockedSizes(const DnnReadWriteOperand& operand, BlockedSizes& sizes) {
    return ReadBlockedSizes(operand.physcLayout.layoutKind, operand.tensorParams.logicShape, sizes);
}

bool HoldsBlocks(const CPUTensor& tensor, int n, int channels, int lanes, int64_t spatial) {
    const int rank = tensor.Rank();
    if (rank < 3 || lanes < 1) return false;
    const TensorShape& shape = tensor.Shape();
    // For example, 10 channels with 4 lanes give 3 blocks.
    const int blocks = BlockCount(channels, lanes);
    if (shape[0] != n || shape[1] != blocks || shape[rank - 1] != lanes) return false;
    // The count catches a spatial mismatch the shape checks miss: 2 images, 3 blocks, 5 positions
    // and 4 lanes must hold 120 elements.
    return tensor.ElementCount() == int64_t(n) * blocks * spatial * lanes;
}

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova
