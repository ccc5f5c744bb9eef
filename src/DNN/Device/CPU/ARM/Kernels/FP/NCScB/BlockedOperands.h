#pragma once

// What the channel-blocked float kernels (ArmNCScB) read of their operands.
// A tensor of this family is stored [N, ceil(C / B), S..., B]: channels in
// blocks of B lanes, the lanes past C in the last block padding, the real
// count C kept in the tensor's packing. The blocked primitives work on one
// register per block, so B is 4 for fp32 and 8 for fp16, and nothing else.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"

namespace kova {
namespace dnn {
namespace ArmNCScB {

// The block family of these layouts (BlockedLayoutFamily, ZeroPaddingLanes).
constexpr int kBlockedFamily = 7;

// The lanes of a block of element type T (float or KvFloat::Float16).
template<typename T>
constexpr int kBlockLanes = static_cast<int>(16 / sizeof(T));

// Whether the operator's first input and first output are placed
// channel-first blocked (NCWcB, NCHWcB, NCScB), and both operands have
// blocks of `lanes`.
bool PlacedInBlocksOf(const DnnOperator& op, const DnnOperandsRef& operands, int lanes);

// Logical sizes of an operand: N, C and S (the product of the spatial sizes)
// always; H and W where the shape has them (1 otherwise: W of a 1-D map, H
// and W of a 2-D one).
struct BlockedSizes {
    int n = 0;
    int c = 0;
    int s = 0;
    int h = 1;
    int w = 1;
    int rank = 0;
};

// The sizes of read-write operand `operand`'s logical shape, read through the
// logical layout of the operand's own physical layout kind. False when N, C
// or S cannot be read or one of them is below 1 (stored shapes come from the
// model file).
bool ReadBlockedSizes(const DnnReadWriteOperand& operand, BlockedSizes& sizes);
// The same for a run's logical shape of an operand of layout kind `layoutKind`.
bool ReadBlockedSizes(int layoutKind, const DnnSizeLimitedArray<int, 8>& shape, BlockedSizes& sizes);

// Whether a run's tensor holds `n` images of `channels` channels in blocks
// of `lanes` over `spatial` positions: N x ceil(channels / lanes) x ... x
// lanes with that many elements.
bool HoldsBlocks(const CPUTensor& tensor, int n, int channels, int lanes, int64_t spatial);

// The blocks of `tensor`: ceil(channels / lanes).
inline int BlockCount(int channels, int lanes) {
    return (channels + lanes - 1) / lanes;
}

} // namespace ArmNCScB
} // namespace dnn
} // namespace kova
