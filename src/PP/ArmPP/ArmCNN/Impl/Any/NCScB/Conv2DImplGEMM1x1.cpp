// The blocking of the channel-blocked 1x1 implicit GEMM.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMM1x1.h"

#include <algorithm>

namespace kova {
namespace uarm {

namespace {
int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}
} // namespace

Conv2DImplGEMM1x1Blocking CalculateConv2DImplGEMM1x1Blocking(uint64_t l1, uint64_t l2, int elementSize, int block,
                                                             int threads, int groups, int N, int HW, int icb,
                                                             int ocb) {
    Conv2DImplGEMM1x1Blocking b;
    b.tilePixels = 8;
    b.tileBlocks = 2;
    const int chunks = CeilDiv(icb, 512);
    b.chunkBlocks = chunks > 0 ? CeilDiv(icb, chunks) : 1;
    // 64-bit sums: the pixel term of a large image times a 512-block chunk
    // passes 2^31 and would wrap into a passing (negative) size.
    const int64_t E = elementSize, kc = static_cast<int64_t>(block) * b.chunkBlocks;
    const int64_t tp = b.tilePixels, tb = b.tileBlocks, ob = block;

    b.blockTileCount = 1;
    if (ocb > 0) {
        for (int n = CeilDiv(ocb, 2); n >= 1; --n) {
            const int64_t bytes = E * (2 * tp * kc + tb * n * ob * (kc + 2 * tp));
            if (static_cast<uint64_t>(bytes) < l1) {
                b.blockTileCount = n;
                break;
            }
        }
    }

    int m0 = CeilDiv(HW, b.tilePixels);
    if (threads > 1 && groups * N > 0) {
        const int t = CeilDiv(threads, groups * N);
        m0 = CeilDiv(m0, t);
    }
    b.pixelTileCount = 1;
    if (m0 >= 1) {
        for (int m = m0; m >= 1; --m) {
            const int64_t bytes = E * (tp * m * kc + 2 * tb * b.blockTileCount * ob * (tp * m + kc));
            if (static_cast<uint64_t>(bytes) < l2) {
                b.pixelTileCount = m;
                break;
            }
        }
    }
    // Threads take whole pixel ranges: a range count that is not a multiple
    // of the thread count (15 ranges on 4 threads) leaves cores idle for the
    // last round. Shorter ranges even the rounds out; they stay within the
    // budget, whose sum grows with the range.
    const int images = groups * N, tiles = CeilDiv(HW, b.tilePixels);
    if (threads > 1 && images > 0 && tiles > 0) {
        const int64_t ranges = static_cast<int64_t>(images) * CeilDiv(tiles, b.pixelTileCount);
        const int64_t balanced = (ranges + threads - 1) / threads * threads;
        const int perImage = static_cast<int>((balanced + images - 1) / images);
        b.pixelTileCount = std::max(1, CeilDiv(tiles, perImage));
    }
    return b;
}

} // namespace uarm
} // namespace kova
