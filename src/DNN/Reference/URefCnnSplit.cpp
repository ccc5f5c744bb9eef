#include "DNN/Reference/URefCnnSplit.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/Impl/General/URefDataMove.h"

#include <cstring>

namespace kova {
namespace uref {

RefCnnSplitParams::RefCnnSplitParams(const dnn::DnnOpSplitParams& op) : axis(op.axis) {}

namespace {

// The any-layout split, also used by the blocked forms for every axis but the
// channel axis: output k receives, for each index of the axes before `axis`,
// one contiguous run of the input.
bool GeneralNDSplit(const std::vector<int>& outputIndices, std::vector<CPUTensor>& tensors, const CPUTensor& in,
                    int axis) {
    const RefTensorView src = ViewOf(in);
    if (!src.Created() || outputIndices.empty() || tensors.empty()) return false;
    if (!src.fullyPacked || !src.validKind || !IsPowerOfTwo(src.elemSize)) return false;
    if (!NormalizeAxis(axis, src.rank)) return false;

    const int64_t extent = src.dims[axis];
    const int64_t outer = src.Prod(0, axis);
    const int64_t innerBytes = src.Prod(axis + 1, src.rank) * src.elemSize;

    int64_t offset = 0;
    for (int idx : outputIndices) {
        if (idx < 0 || static_cast<size_t>(idx) >= tensors.size()) return false;
        const RefTensorView dst = ViewOf(tensors[idx]);
        if (dst.ElementCount() == 0) continue;
        if (!dst.Created() || dst.rank != src.rank || dst.dataKind != src.dataKind || !dst.fullyPacked) {
            return false;
        }
        // The piece must lie inside the input and match it on every other axis.
        for (int d = 0; d < src.rank; ++d) {
            if (d != axis && dst.dims[d] != src.dims[d]) return false;
        }
        const int64_t width = dst.dims[axis];
        if (offset + width > extent) return false;
        const size_t runBytes = static_cast<size_t>(width * innerBytes);
        for (int64_t r = 0; r < outer; ++r) {
            MoveBytes(dst.data + r * width * innerBytes, src.data + (r * extent + offset) * innerBytes, runBytes);
        }
        offset += width;
    }
    return true;
}

// The checks one output of a blocked channel split passes before its copy:
// created, blocked like the input (rank, data kind, dense, block size, batch
// and spatial extents, block count matching its channel count) and its
// channels within the input's remaining ones.
bool CheckBlockedOutput(const RefTensorView& src, const RefTensorView& dst, int channelAxis, int64_t spatialBegin,
                        int64_t spatialEnd, int64_t usedChannels) {
    if (!dst.Created() || dst.rank != src.rank || dst.dataKind != src.dataKind || !dst.fullyPacked) {
        return false;
    }
    const int block = src.dims[src.rank - 1];
    const int64_t channels = dst.channels;
    if (channels < 0 || dst.dims[0] != src.dims[0] || dst.dims[dst.rank - 1] != block ||
        dst.Prod(static_cast<int>(spatialBegin), static_cast<int>(spatialEnd)) !=
            src.Prod(static_cast<int>(spatialBegin), static_cast<int>(spatialEnd)) ||
        dst.dims[channelAxis] != CeilDiv(channels, block)) {
        return false;
    }
    return usedChannels + channels <= src.channels;
}

// The blocked input itself: created, a data kind with a power-of-two element
// size, dense, and its block count matching its channel count.
bool CheckBlockedInput(const RefTensorView& src, int channelAxis) {
    if (!src.validKind || !IsPowerOfTwo(src.elemSize) || !src.Created() || !src.fullyPacked) {
        return false;
    }
    const int block = src.dims[src.rank - 1];
    return block >= 1 && src.channels >= 0 && src.dims[channelAxis] == CeilDiv(src.channels, block);
}

bool SplitNCScB(int axis, const std::vector<int>& outputIndices, std::vector<CPUTensor>& tensors, const CPUTensor& in) {
    const RefTensorView src = ViewOf(in);
    if (src.rank < 4) return false;
    // Logical [N, C, S...]: batch and spatial axes keep their physical positions.
    if (!NormalizeAxis(axis, src.rank - 1)) return false;
    if (axis != 1) return GeneralNDSplit(outputIndices, tensors, in, axis);

    if (!CheckBlockedInput(src, 1)) return false;
    const int64_t channels = src.channels;
    if (outputIndices.empty()) return channels == 0;

    const int block = src.dims[src.rank - 1];
    const int64_t batches = src.dims[0];
    const int64_t spatial = src.Prod(2, src.rank - 1);
    const size_t es = static_cast<size_t>(src.elemSize);
    const int64_t inBatch = src.strides[0];
    const int64_t inBlock = src.strides[1];

    int64_t first = 0; // input channel where the next output starts
    for (int idx : outputIndices) {
        if (idx < 0 || static_cast<size_t>(idx) >= tensors.size()) return false;
        const RefTensorView dst = ViewOf(tensors[idx]);
        if (dst.ElementCount() == 0) continue;
        if (!CheckBlockedOutput(src, dst, 1, 2, src.rank - 1, first)) return false;
        const int64_t n = dst.channels;
        const int64_t outBatch = dst.strides[0];
        const int64_t outBlock = dst.strides[1];

        if (first % block == 0 && n % block == 0) {
            // Whole blocks: one run per batch.
            for (int64_t j = 0; j < batches; ++j) {
                MoveBytes(dst.data + j * outBatch * es, src.data + (j * inBatch + first / block * inBlock) * es,
                          static_cast<size_t>(outBatch) * es);
            }
        } else {
            if (es != 1 && es != 2 && es != 4) return false;
            for (int64_t j = 0; j < batches; ++j) {
                for (int64_t k = 0; k < n; ++k) {
                    const int64_t c = first + k;
                    const uint8_t* s0 = src.data + (j * inBatch + c / block * inBlock + c % block) * es;
                    uint8_t* d0 = dst.data + (j * outBatch + k / block * outBlock + k % block) * es;
                    for (int64_t s = 0; s < spatial; ++s) MoveBytes(d0 + s * block * es, s0 + s * block * es, es);
                }
                const int64_t usedLanes = n % block;
                if (usedLanes != 0) {
                    uint8_t* last = dst.data + (j * outBatch + (dst.dims[1] - 1) * outBlock) * es;
                    for (int64_t s = 0; s < spatial; ++s) {
                        std::memset(last + (s * block + usedLanes) * es, 0, (block - usedLanes) * es);
                    }
                }
            }
        }
        first += n;
    }
    return first == channels;
}

bool SplitNSCcB(int axis, const std::vector<int>& outputIndices, std::vector<CPUTensor>& tensors, const CPUTensor& in) {
    const RefTensorView src = ViewOf(in);
    if (src.rank < 4) return false;
    // Logical [N, S..., C]: every axis before the channels keeps its position.
    if (!NormalizeAxis(axis, src.rank - 1)) return false;
    const int channelAxis = src.rank - 2;
    if (axis != channelAxis) return GeneralNDSplit(outputIndices, tensors, in, axis);

    if (!CheckBlockedInput(src, channelAxis)) return false;
    if (outputIndices.empty()) return false;

    const int block = src.dims[src.rank - 1];
    const int64_t pixels = src.Prod(0, channelAxis);
    const size_t es = static_cast<size_t>(src.elemSize);
    const int64_t inPixel = src.strides[src.rank - 3];

    int64_t first = 0; // input lane where the next output starts
    for (int idx : outputIndices) {
        if (idx < 0 || static_cast<size_t>(idx) >= tensors.size()) return false;
        const RefTensorView dst = ViewOf(tensors[idx]);
        if (dst.ElementCount() == 0) continue;
        if (!CheckBlockedOutput(src, dst, channelAxis, 1, channelAxis, first)) return false;
        if (es != 1 && es != 2 && es != 4) return false;
        const int64_t n = dst.channels;
        const int64_t outPixel = dst.strides[src.rank - 3];
        const int64_t padBytes = (dst.dims[channelAxis] * block - n) * static_cast<int64_t>(es);
        for (int64_t p = 0; p < pixels; ++p) {
            uint8_t* d = dst.data + p * outPixel * es;
            MoveBytes(d, src.data + (p * inPixel + first) * es, static_cast<size_t>(n) * es);
            if (padBytes > 0) std::memset(d + n * es, 0, static_cast<size_t>(padBytes));
        }
        first += n;
    }
    return first == src.channels;
}

} // namespace

template<int L>
bool RefCnnSplit<L>::Execute(const std::vector<int>& outputIndices, std::vector<CPUTensor>& tensors,
                             const CPUTensor& in) const {
    if constexpr (L == 7) {
        return SplitNCScB(mParams.axis, outputIndices, tensors, in);
    } else if constexpr (L == 8) {
        return SplitNSCcB(mParams.axis, outputIndices, tensors, in);
    } else {
        return GeneralNDSplit(outputIndices, tensors, in, mParams.axis);
    }
}

template class RefCnnSplit<0>;
template class RefCnnSplit<7>;
template class RefCnnSplit<8>;

} // namespace uref
} // namespace kova
