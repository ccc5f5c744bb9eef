/*
 * Reference channel shuffle for three layout families, chosen at compile time by L. Each branch
 * checks the tensors with ShuffleTensorsFit, reads N, C and the spatial product S from the shape,
 * and requires G to divide C. NCS then moves whole channel planes with one byte move per channel.
 * NSC permutes the channels inside each pixel through ShufflePixels. NCScB fills a per-channel
 * table of source offsets in a scratch buffer from the storage manager and hands it to
 * ShuffleChannelNCScB.
 */
#include "DNN/Reference/URefCnnShuffleCh.h"

#include "DNN/Reference/Impl/General/URefDataMove.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// The tests every family shares: created, same rank and sizes, one data kind
// with an element size, rank within [minRank, 8], both dense.
bool ShuffleTensorsFit(const CPUTensor& out, const CPUTensor& in, int minRank) {
    if (!AllCreated({&in, &out})) return false;
    const int r = in.Rank();
    // The rank must fit in [minRank, MaxTensorDim], and both tensors must have the same shape.
    if (r < minRank || r > MaxTensorDim || !in.HasShape(out.Shape())) return false;
    const int kind = in.DataKind();
    if (kind < 0 || kind >= StorageDataKindCount || kind != out.DataKind() ||
        StorageDataKindInfo::GetElementSize(kind) == 0) {
        return false;
    }
    return AllFullyPacked({&in, &out});
}

// Each pixel holds C consecutive channels; input channel k·h+m goes to output m·G+k. Example: C=6
// and G=2 (h=3) send inputs 0..5 to outputs 0, 2, 4, 1, 3, 5.
template<typename T>
void ShufflePixels(T* dst, const T* src, int64_t N, int64_t S, int64_t C, int64_t G, int64_t h) {
    for (int64_t n = 0; n < N; ++n) {
        for (int64_t s = 0; s < S; ++s) {
            T* pixel = dst + (n * S + s) * C;
            for (int64_t k = 0; k < G; ++k) {
                // src++ relies on the k-then-m loop order matching the input order k·h+m, so this
                // order must not change.
                for (int64_t m = 0; m < h; ++m) pixel[m * G + k] = *src++;
            }
        }
    }
}

} // namespace

template<int L>
bool RefCnnShuffleChannel<L>::Execute(CPUTensor& out, const CPUTensor& in,
                                      StorageManager<DeviceKindCPU>& storage) const {
    const int G = mParams.groups;
    const int es = StorageDataKindInfo::GetElementSize(in.DataKind());
    const TensorShape& shape = in.Shape();
    if constexpr (L == 1) {
        if (!ShuffleTensorsFit(out, in, 3)) return false;
        const int64_t N = shape[0];
        const int64_t C = shape[1];
        const int64_t S = ProdSizes(shape, 2, shape.Size());
        if (G < 1 || C % G != 0) return false;
        const int64_t h = C / G;
        // One channel plane is S elements of es bytes; image n starts n·C planes in.
        const size_t plane = static_cast<size_t>(S) * static_cast<size_t>(es);
        auto* dst = static_cast<uint8_t*>(out.Data());
        const auto* src = static_cast<const uint8_t*>(in.Data());
        for (int64_t n = 0; n < N; ++n) {
            const size_t image = static_cast<size_t>(n * C) * plane;
            for (int64_t k = 0; k < G; ++k) {
                for (int64_t m = 0; m < h; ++m) {
                    MoveBytes(dst + image + static_cast<size_t>(m * G + k) * plane,
                              src + image + static_cast<size_t>(k * h + m) * plane, plane);
                }
            }
        }
        return true;
    } else if constexpr (L == 2) {
        if (!ShuffleTensorsFit(out, in, 3)) return false;
        const int r = shape.Size();
        const int64_t N = shape[0];
        const int64_t S = ProdSizes(shape, 1, r - 1);
        const int64_t C = shape[r - 1];
        if (G < 1 || C % G != 0) return false;
        const int64_t h = C / G;
        switch (es) {
        // Elements move as unsigned integers of the same width, so the numeric kind does not
        // matter.
        case 1: ShufflePixels(out.DataAs<uint8_t>(), in.DataAs<const uint8_t>(), N, S, C, G, h); return true;
        case 2: ShufflePixels(out.DataAs<uint16_t>(), in.DataAs<const uint16_t>(), N, S, C, G, h); return true;
        case 4: ShufflePixels(out.DataAs<uint32_t>(), in.DataAs<const uint32_t>(), N, S, C, G, h); return true;
        default: return false;
        }
    } else {
        // Any L other than 1, 2 or 7 fails to compile here.
        static_assert(L == 7, "channel shuffle serves the NCS, NSC and NCScB families");
        if (!ShuffleTensorsFit(out, in, 4)) return false;
        const int r = shape.Size();
        const int N = shape[0];
        const int CB = shape[1];
        const int B = shape[r - 1];
        const int64_t S = ProdSizes(shape, 2, r - 1);
        const int C = in.Packing().channels;
        // C comes from the packing, not the shape. For example, C=10 with B=8 needs CB=2, and the
        // lanes from 10 up in the last block are padding.
        if (C < 1 || B < 1 || CB != (static_cast<int64_t>(C) + B - 1) / B) return false;
        if (G < 1 || C % G != 0) return false;
        if (es != 1 && es != 2 && es != 4) return false;
        const int h = C / G;
        // The scratch buffer holds one int per real channel, aligned to 64 bytes.
        auto buffer = storage.AcquireBuffer({static_cast<size_t>(C) * sizeof(int), 64});
        if (buffer.Empty()) return false;
        int* table = buffer.DataAs<int>();
        const int blockStride = in.Strides()[1];
        for (int l = 0; l < C; ++l) {
            // w is the source channel of output channel l. Example: C=10, G=2 (h=5) and B=8 give
            // l=3 → w=6 → offset 0·blockStride + 6.
            const int w = (l % G) * h + l / G;
            table[l] = (w / B) * blockStride + w % B;
        }
        return ShuffleChannelNCScB(out.Data(), in.Data(), table, N, CB, B, static_cast<int>(S), C, es);
    }
}

template class RefCnnShuffleChannel<1>;
template class RefCnnShuffleChannel<2>;
template class RefCnnShuffleChannel<7>;

} // namespace uref
} // namespace kova
