/*
 * Reorders the channels of tensors in a blocked layout, where each image holds CB blocks of S
 * positions with B lanes each, and the channel of a lane is block·B + lane. For each output
 * channel, a table entry gives the element offset of its source channel at the first position of
 * an image, and later positions follow in steps of B. ShuffleChannelNCScB picks the integer type
 * from the element size, and ShuffleImages applies the same table to every image, choosing one
 * loop for all of them.
 */
#include "DNN/Reference/URefCnnShuffleCh.h"

#include "Foundation/KvUtilities.h"

#include <cstdint>
#include <cstring>

namespace kova {
namespace uref {

namespace {

// Whole blocks (no padding lanes, B of 4 or 8): a block per spatial position
// is gathered from B table entries, the inner loop over the fixed lane count.
template<typename T, int B>
void ShuffleWholeBlocks(T* dst, const T* src, const int* table, int CB, int S) {
    for (int b = 0; b < CB; ++b) {
        // Example with B = 4: block 1 reads its lanes from table entries 4 to 7.
        const int* lanes = table + b * B;
        T* block = dst + static_cast<int64_t>(b) * S * B;
        for (int s = 0; s < S; ++s) {
            const T* at = src + static_cast<int64_t>(s) * B;
            for (int j = 0; j < B; ++j) block[s * B + j] = at[lanes[j]];
        }
    }
}

template<typename T>
void ShuffleLanes(T* dst, const T* src, const int* table, int CB, int B, int S, int C) {
    for (int b = 0; b < CB; ++b) {
        T* block = dst + static_cast<int64_t>(b) * S * B;
        for (int j = 0; j < B; ++j) {
            const int l = b * B + j;
            // Lanes past C are padding: with C = 6 and B = 4, lanes 2 and 3 of block 1 are written
            // as zero.
            if (l < C) {
                const T* lane = src + table[l];
                for (int s = 0; s < S; ++s) block[static_cast<int64_t>(s) * B + j] = lane[static_cast<int64_t>(s) * B];
            } else {
                for (int s = 0; s < S; ++s) block[static_cast<int64_t>(s) * B + j] = T(0);
            }
        }
    }
}

template<typename T>
void ShuffleImages(T* dst, const T* src, const int* table, int N, int CB, int B, int S, int C) {
    const int64_t image = static_cast<int64_t>(CB) * S * B;
    // The fixed-lane loops can skip the l < C test only when there are no padding lanes.
    const bool whole = C == CB * B;
    for (int n = 0; n < N; ++n) {
        T* d = dst + n * image;
        const T* s = src + n * image;
        if (whole && B == 4) {
            ShuffleWholeBlocks<T, 4>(d, s, table, CB, S);
        } else if (whole && B == 8) {
            ShuffleWholeBlocks<T, 8>(d, s, table, CB, S);
        } else {
            ShuffleLanes(d, s, table, CB, B, S, C);
        }
    }
}

} // namespace

bool ShuffleChannelNCScB(void* dst, const void* src, const int* srcOffsets, int N, int CB, int B, int S, int C,
                         int elemSize) {
    KV_CHECK(dst != nullptr && src != nullptr && srcOffsets != nullptr);
    switch (elemSize) {
    case 1:
        ShuffleImages(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), srcOffsets, N, CB, B, S, C);
        return true;
    case 2:
        ShuffleImages(static_cast<uint16_t*>(dst), static_cast<const uint16_t*>(src), srcOffsets, N, CB, B, S, C);
        return true;
    case 4:
        ShuffleImages(static_cast<uint32_t*>(dst), static_cast<const uint32_t*>(src), srcOffsets, N, CB, B, S, C);
        return true;
    // Other element sizes return false before anything is written.
    default: return false;
    }
}

} // namespace uref
} // namespace kova
