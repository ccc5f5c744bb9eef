#include "DNN/Reference/URefCnnConcat.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/Impl/General/URefDataMove.h"
#include "Foundation/KvParallel.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kova {
namespace uref {

RefCnnConcatParams::RefCnnConcatParams(const dnn::DnnOpConcatParams& op) : axis(op.axis) {}

namespace {

// The any-layout concatenation, also used by the blocked forms whenever whole
// blocks follow each other. Each output row (one index of the axes before
// `axis`) is the inputs' rows one after the other.
bool GeneralConcatImpl(CPUTensor& out, const std::vector<int>& inputIndices, const std::vector<CPUTensor>& tensors,
                       int axis, uint32_t numThreads, StorageManager<DeviceKindCPU>& storageMgr) {
    const RefTensorView o = ViewOf(out);
    if (!o.Created() || inputIndices.empty() || tensors.empty()) return false;
    for (int idx : inputIndices) {
        if (idx < 0 || static_cast<size_t>(idx) >= tensors.size()) return false;
    }
    if (!o.fullyPacked || !o.validKind || o.elemSize == 0) return false;
    if (!NormalizeAxis(axis, o.rank)) return false;

    const int64_t outer = o.Prod(0, axis);
    const int64_t innerBytes = o.Prod(axis + 1, o.rank) * o.elemSize;
    const int64_t rowBytes = o.dims[axis] * innerBytes;

    // The inputs must tile the output exactly: same extents on every other
    // axis, dense, and their extents along the axis adding up to the output's.
    // Anything else would read or write outside the tensors.
    int64_t total = 0;
    for (int idx : inputIndices) {
        const RefTensorView in = ViewOf(tensors[idx]);
        if (in.dataKind != o.dataKind || in.outgrown) return false;
        if (!in.Created()) continue;
        if (in.rank != o.rank || !in.fullyPacked) return false;
        for (int d = 0; d < o.rank; ++d) {
            if (d != axis && in.dims[d] != o.dims[d]) return false;
        }
        total += in.dims[axis];
    }
    if (total != o.dims[axis]) return false;

    const size_t count = inputIndices.size();
    // Per input: run length and offset within an output row, the run's first
    // piece among a row's pieces (below), and data pointer.
    auto runBuffer = storageMgr.AcquireBuffer({(count * 3 + 1) * sizeof(int64_t), 64});
    auto ptrBuffer = storageMgr.AcquireBuffer({count * sizeof(void*), 64});
    if (!runBuffer.Data() || !ptrBuffer.Data()) return false;
    auto* lengths = static_cast<int64_t*>(runBuffer.Data());
    int64_t* offsets = lengths + count;
    int64_t* firstPieces = offsets + count;
    auto** sources = static_cast<const uint8_t**>(ptrBuffer.Data());

    int64_t offset = 0;
    for (size_t j = 0; j < count; ++j) {
        const RefTensorView in = ViewOf(tensors[inputIndices[j]]);
        sources[j] = in.data;
        lengths[j] = in.Created() ? in.dims[axis] * innerBytes : 0;
        offsets[j] = offset;
        offset += lengths[j];
    }

    const int threads = static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(numThreads, 1), INT_MAX));
    // Each (row, input) run is cut into pieces of at most `piece` bytes,
    // about four per thread, so that a few long runs still spread over all
    // the threads.
    const int64_t piece = std::max<int64_t>((outer * rowBytes + 4 * threads - 1) / (4 * threads), 1);
    int64_t rowPieces = 0;
    for (size_t j = 0; j < count; ++j) {
        firstPieces[j] = rowPieces;
        rowPieces += (lengths[j] + piece - 1) / piece;
    }
    firstPieces[count] = rowPieces;
    const int64_t items = rowPieces * outer;
    if (threads == 1 || items > INT_MAX) {
        uint8_t* dst = o.data;
        for (int64_t r = 0; r < outer; ++r) {
            for (size_t j = 0; j < count; ++j) {
                if (lengths[j] < 1) continue;
                MoveBytes(dst, sources[j] + lengths[j] * r, static_cast<size_t>(lengths[j]));
                dst += lengths[j];
            }
        }
        return true;
    }

    // One item per piece of a (row, input) run: items write disjoint byte
    // ranges.
    uint8_t* const dst = o.data;
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindAuto, 0, 0, static_cast<int>(items), 1, [&](int i) {
        const int64_t r = i / rowPieces, p = i % rowPieces;
        size_t j = 0;
        while (firstPieces[j + 1] <= p) ++j;
        const int64_t begin = (p - firstPieces[j]) * piece;
        const int64_t bytes = std::min(piece, lengths[j] - begin);
        MoveBytes(dst + rowBytes * r + offsets[j] + begin, sources[j] + lengths[j] * r + begin,
                  static_cast<size_t>(bytes));
    });
    return true;
}

// Checks shared by the blocked channel paths: index range, and every created
// input blocked like the output (data kind, rank, block size, dense, its
// block count matching its channel count, the non-channel extents equal to
// the output's). `channelAxis` is the physical block-count axis. Returns the
// sum of the created inputs' channel counts through `sumChannels` and whether
// each of them is a whole number of blocks through `wholeBlocks`.
bool CheckBlockedInputs(const RefTensorView& o, int channelAxis, const std::vector<int>& inputIndices,
                        const std::vector<CPUTensor>& tensors, int64_t& sumChannels, bool& wholeBlocks) {
    const int block = o.dims[o.rank - 1];
    sumChannels = 0;
    wholeBlocks = true;
    for (int idx : inputIndices) {
        if (idx < 0 || static_cast<size_t>(idx) >= tensors.size()) return false;
        const RefTensorView in = ViewOf(tensors[idx]);
        if (in.outgrown) return false;
        if (!in.Created()) continue;
        if (in.dataKind != o.dataKind || in.rank != o.rank || in.dims[o.rank - 1] != block) {
            return false;
        }
        if (!in.fullyPacked || in.channels < 0 || in.dims[channelAxis] != CeilDiv(in.channels, block)) {
            return false;
        }
        for (int d = 0; d < o.rank - 1; ++d) {
            if (d != channelAxis && in.dims[d] != o.dims[d]) return false;
        }
        sumChannels += in.channels;
        wholeBlocks = wholeBlocks && in.channels % block == 0;
    }
    return true;
}

bool ConcatNCScB(int axis, CPUTensor& out, const std::vector<int>& inputIndices, const std::vector<CPUTensor>& tensors,
                 uint32_t numThreads, StorageManager<DeviceKindCPU>& storageMgr) {
    const RefTensorView o = ViewOf(out);
    if (!o.Created() || inputIndices.empty() || tensors.empty()) return false;
    if (o.rank < 4) return false;
    const int block = o.dims[o.rank - 1];
    if (!IsPowerOfTwo(block)) return false;
    if (!o.validKind || o.elemSize == 0) return false;

    // The logical tensor [N, C, S...] has one axis less than the blocked one;
    // its batch and spatial axes keep their physical positions.
    if (!NormalizeAxis(axis, o.rank - 1)) return false;
    if (axis != 1) return GeneralConcatImpl(out, inputIndices, tensors, axis, numThreads, storageMgr);

    int64_t sumChannels = 0;
    bool wholeBlocks = true;
    if (!CheckBlockedInputs(o, 1, inputIndices, tensors, sumChannels, wholeBlocks)) return false;
    const int64_t outChannels = o.channels;
    if (!o.fullyPacked || sumChannels != outChannels || o.dims[1] != CeilDiv(outChannels, block)) {
        return false;
    }
    if (wholeBlocks) return GeneralConcatImpl(out, inputIndices, tensors, 1, numThreads, storageMgr);

    const int64_t batches = o.dims[0];
    if (batches < 1) return true;
    const int64_t spatial = o.Prod(2, o.rank - 1);
    const size_t es = static_cast<size_t>(o.elemSize);
    const int64_t outBatchBytes = static_cast<int64_t>(o.strides[0]) * es;
    const int64_t outBlockBytes = static_cast<int64_t>(o.strides[1]) * es;

    // Input by input, block by block: a block that lands on lane 0 of an output
    // block moves as one run; otherwise its lanes are split over two output
    // blocks at every spatial position. Lanes copied past an input's last
    // channel are overwritten by the next input or by the zeroing below.
    int64_t first = 0; // output channel where the current input starts
    for (int idx : inputIndices) {
        const RefTensorView in = ViewOf(tensors[idx]);
        if (!in.Created()) continue;
        const int64_t channels = in.channels;
        for (int64_t n = 0; n < batches; ++n) {
            const uint8_t* inBatch = in.data + n * static_cast<int64_t>(in.strides[0]) * es;
            uint8_t* outBatch = o.data + n * outBatchBytes;
            for (int64_t b = 0; b < in.dims[1]; ++b) {
                const int64_t oc = first + b * block;
                const int64_t lane = oc % block;
                const uint8_t* src = inBatch + b * static_cast<int64_t>(in.strides[1]) * es;
                uint8_t* dst = outBatch + (oc / block) * outBlockBytes;
                if (lane == 0) {
                    MoveBytes(dst, src, static_cast<size_t>(block * spatial) * es);
                    continue;
                }
                const int64_t valid = std::min<int64_t>(channels - b * block, block);
                const int64_t head = block - lane;
                for (int64_t s = 0; s < spatial; ++s) {
                    MoveBytes(dst + (s * block + lane) * es, src + s * block * es, head * es);
                    if (valid > head) {
                        MoveBytes(dst + outBlockBytes + s * block * es, src + (s * block + head) * es,
                                  (valid - head) * es);
                    }
                }
            }
        }
        first += channels;
    }

    const int64_t usedLanes = outChannels % block;
    if (usedLanes != 0) {
        for (int64_t n = 0; n < batches; ++n) {
            uint8_t* last = o.data + n * outBatchBytes + (o.dims[1] - 1) * outBlockBytes;
            for (int64_t s = 0; s < spatial; ++s) {
                std::memset(last + (s * block + usedLanes) * es, 0, (block - usedLanes) * es);
            }
        }
    }
    return true;
}

bool ConcatNSCcB(int axis, CPUTensor& out, const std::vector<int>& inputIndices, const std::vector<CPUTensor>& tensors,
                 uint32_t numThreads, StorageManager<DeviceKindCPU>& storageMgr) {
    const RefTensorView o = ViewOf(out);
    if (o.rank < 4) return false;
    // Logical [N, S..., C]: every axis before the channels keeps its position.
    if (!NormalizeAxis(axis, o.rank - 1)) return false;
    const int channelAxis = o.rank - 2;
    if (axis != channelAxis) {
        return GeneralConcatImpl(out, inputIndices, tensors, axis, numThreads, storageMgr);
    }

    if (!o.Created() || inputIndices.empty() || tensors.empty()) return false;
    const int block = o.dims[o.rank - 1];
    if (!IsPowerOfTwo(block)) return false;
    if (!o.validKind || o.elemSize == 0) return false;

    int64_t sumChannels = 0;
    bool wholeBlocks = true;
    if (!CheckBlockedInputs(o, channelAxis, inputIndices, tensors, sumChannels, wholeBlocks)) {
        return false;
    }
    const int64_t outChannels = o.channels;
    // Channel counts that do not add up would spill into the next pixel; refuse
    // before anything is written.
    if (!o.fullyPacked || sumChannels != outChannels || o.dims[channelAxis] != CeilDiv(outChannels, block)) {
        return false;
    }

    const int64_t pixels = o.Prod(0, channelAxis);
    if (pixels < 1) return true;
    const size_t es = static_cast<size_t>(o.elemSize);
    const int64_t outPixelBytes = static_cast<int64_t>(o.strides[o.rank - 3]) * es;

    int64_t first = 0; // lane where the current input starts
    for (int idx : inputIndices) {
        const RefTensorView in = ViewOf(tensors[idx]);
        if (!in.Created()) continue;
        const int64_t inPixelBytes = static_cast<int64_t>(in.strides[o.rank - 3]) * es;
        const size_t runBytes = static_cast<size_t>(in.channels) * es;
        for (int64_t p = 0; p < pixels; ++p) {
            MoveBytes(o.data + p * outPixelBytes + first * es, in.data + p * inPixelBytes, runBytes);
        }
        first += in.channels;
    }

    const int64_t padBytes = (o.dims[channelAxis] * block - outChannels) * static_cast<int64_t>(es);
    if (padBytes > 0) {
        for (int64_t p = 0; p < pixels; ++p) {
            std::memset(o.data + p * outPixelBytes + outChannels * es, 0, static_cast<size_t>(padBytes));
        }
    }
    return true;
}

} // namespace

template<int L>
bool RefCnnConcat<L>::Execute(CPUTensor& out, const std::vector<int>& inputIndices,
                              const std::vector<CPUTensor>& tensors, uint32_t numThreads,
                              StorageManager<DeviceKindCPU>& storageMgr) const {
    if constexpr (L == 7) {
        return ConcatNCScB(mParams.axis, out, inputIndices, tensors, numThreads, storageMgr);
    } else if constexpr (L == 8) {
        return ConcatNSCcB(mParams.axis, out, inputIndices, tensors, numThreads, storageMgr);
    } else {
        return GeneralConcatImpl(out, inputIndices, tensors, mParams.axis, numThreads, storageMgr);
    }
}

template class RefCnnConcat<0>;
template class RefCnnConcat<7>;
template class RefCnnConcat<8>;

} // namespace uref
} // namespace kova
