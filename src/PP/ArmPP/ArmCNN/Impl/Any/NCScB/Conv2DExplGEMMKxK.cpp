// The blocking of the channel-blocked KxK explicit GEMM.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMKxK.h"

#include <algorithm>

namespace kova {
namespace uarm {

namespace {
int64_t CeilDiv64(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}
} // namespace

Conv2DExplGEMMKxKBlocking CalculateConv2DExplGEMMKxKBlocking(uint64_t l1, uint64_t l2, int elementSize, int block,
                                                             int threads, int groups, int N, int oh, int ow, int kh,
                                                             int kw, int ib, int icBlocks, int ocBlocks) {
    Conv2DExplGEMMKxKBlocking b;
    b.mTilePixels = 12;
    b.mTileOcBlocks = 2;
    // About 512 (input block, tap) pairs per chunk, in equal chunks.
    const int64_t taps = std::max<int64_t>(1, static_cast<int64_t>(kh) * kw);
    const int64_t limit = CeilDiv64(512, taps);
    const int64_t chunks = icBlocks > 0 ? CeilDiv64(icBlocks, limit) : 0;
    b.mChunkIcBlocks = chunks > 0 ? static_cast<int>(CeilDiv64(icBlocks, chunks)) : 1;

    const int64_t es = elementSize, ob = block;
    const int64_t Kc = static_cast<int64_t>(ib) * taps * b.mChunkIcBlocks;

    // The tile's panel rows and the weights of n tile pairs with their
    // output rows in the first level.
    b.mBlockOcTiles = 1;
    for (int64_t n = CeilDiv64(ocBlocks, 2); n >= 1; --n) {
        if (static_cast<uint64_t>(es * (24 * Kc + n * 2 * ob * (Kc + 24))) < l1) {
            b.mBlockOcTiles = static_cast<int>(n);
            break;
        }
    }
    const int64_t n = b.mBlockOcTiles;

    // A pixel block's panels with the weights and outputs of one call in
    // the second level.
    int64_t panels = CeilDiv64(static_cast<int64_t>(oh) * ow, 12);
    const int64_t items = static_cast<int64_t>(groups) * N;
    if (threads != 1 && items > 0 && panels > 0) panels = CeilDiv64(panels, CeilDiv64(threads, items));
    // The test grows with p, so the largest passing p is solved for rather
    // than searched (an image of millions of pixels would take as many
    // steps).
    b.mBlockTiles = 1;
    const uint64_t fixed = static_cast<uint64_t>(es * 4 * n * ob * Kc);
    const uint64_t perPanel = static_cast<uint64_t>(es * (12 * Kc + 48 * n * ob));
    if (panels >= 1 && fixed < l2 && perPanel > 0) {
        const uint64_t fits = (l2 - 1 - fixed) / perPanel; // fixed + p * perPanel < l2
        if (fits >= 1) b.mBlockTiles = static_cast<int>(std::min<uint64_t>(fits, static_cast<uint64_t>(panels)));
    }
    return b;
}

} // namespace uarm
} // namespace kova
