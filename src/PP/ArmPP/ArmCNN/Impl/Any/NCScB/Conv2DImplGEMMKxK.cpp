// The blocking of the channel-blocked KxK implicit GEMM.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DImplGEMMKxK.h"

#include <algorithm>
#include <climits>

namespace kova {
namespace uarm {

namespace {
// Rounds up for positive a and b: 33 input blocks in chunks of at most 32 gives 2 chunks.
int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}
} // namespace

Conv2DImplGEMMKxKBlocking CalculateConv2DImplGEMMKxKBlocking(uint64_t l1, uint64_t l2, int elementSize, int block,
                                                             int threads, int groups, int N, int oh, int ow, int kh,
                                                             int kw, int ib, int icBlocks, int ocBlocks) {
    Conv2DImplGEMMKxKBlocking b;
    b.mTilePixels = 8;
    b.mTileOcBlocks = 2;
    const int chunks = CeilDiv(icBlocks, 32);
    // With icBlocks 0, chunks is 0 and the chunk falls back to one block; 33 blocks give 2 chunks
    // of 17.
    b.mChunkIcBlocks = chunks > 0 ? CeilDiv(icBlocks, chunks) : 1;
    // 64-bit sums: a 3x3 kernel over 128 channels on a wide image passes
    // 2^31 bytes in the row search and would wrap into a passing size.
    const int64_t E = elementSize, ob = block, tp = b.mTilePixels;
    // K is the length of one chunk's reduction in elements; for example, a 3x3 kernel with ib 4
    // and 17 blocks gives 612.
    const int64_t K = static_cast<int64_t>(kh) * kw * ib * b.mChunkIcBlocks;

    b.mBlockOcTiles = 1;
    // The search counts down from half the output blocks, rounded up, and keeps the first group
    // size under l1. If none fits, the size stays at 1.
    for (int p = CeilDiv(ocBlocks, 2); p >= 1; --p) {
        if (static_cast<uint64_t>(E * (2 * tp * K + 2 * p * ob * (K + 2 * tp))) < l1) {
            b.mBlockOcTiles = p;
            break;
        }
    }
    const int64_t Q = 4 * static_cast<int64_t>(b.mBlockOcTiles);

    b.mBlockTiles = 1;
    // The search counts down from the tiles covering one output row (ow 20 gives 3). A width below
    // 1 skips the loop and keeps 1 tile.
    for (int t = ow >= 1 ? CeilDiv(ow, b.mTilePixels) : 0; t >= 1; --t) {
        if (static_cast<uint64_t>(E * (tp * t * K + Q * ob * (K + tp * t))) < l2) {
            b.mBlockTiles = t;
            break;
        }
    }
    const int64_t width = tp * b.mBlockTiles;

    int r0 = oh;
    if (threads > 1 && static_cast<int64_t>(N) * groups > 0) {
        // Threads per image and group, rounded up: 8 threads over N 1 and 1 group give 8, so oh 56
        // starts the row search at 7.
        const int64_t spread = (threads + static_cast<int64_t>(N) * groups - 1) / (static_cast<int64_t>(N) * groups);
        r0 = static_cast<int>((oh + spread - 1) / spread);
    }
    b.mBlockRows = 1;
    for (int r = r0; r >= 1; --r) {
        if (static_cast<uint64_t>(E * (width * r * K + Q * ob * (K + width * r))) < l2) {
            b.mBlockRows = r;
            break;
        }
    }
    return b;
}

int CalculateConv2DImplGEMMKxKGatherPixels(uint64_t l2, int elementSize, int block, int threads, int groups, int N,
                                           int HW, int icBlocks) {
    // Negative HW counts as no pixels.
    int64_t tiles = (std::max<int64_t>(HW, 0) + 7) / 8;
    const int64_t images = static_cast<int64_t>(N) * groups;
    if (threads > 1 && images > 0) {
        const int64_t share = (threads + images - 1) / images;
        tiles = (tiles + share - 1) / share;
    }
    const uint64_t tileBytes = 8 * static_cast<uint64_t>(std::max(elementSize, 1)) *
                               static_cast<uint64_t>(std::max(block, 1)) * static_cast<uint64_t>(std::max(icBlocks, 1));
    // The cap at INT_MAX / 8 keeps the final product within int. An l2 below two tiles gives fit
    // 0, which the max below turns into 8 pixels.
    const int64_t fit = static_cast<int64_t>(std::min<uint64_t>(l2 / 2 / tileBytes, INT_MAX / 8));
    return static_cast<int>(8 * std::max<int64_t>(1, std::min(tiles, fit)));
}

} // namespace uarm
} // namespace kova
