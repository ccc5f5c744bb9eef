// The SHA-1 and CRC-32 paths through the Armv8 Cryptographic and CRC
// extensions. The arm64 baseline has neither: the file is built for them (the
// _crypto suffix) and its functions are called only when the CPU feature bits
// report them (hashimpl::HasProcessorSha1 / HasProcessorCrc32). clang declares
// the extensions' intrinsics only when the whole file targets them, so a
// per-function target attribute is not enough.

#include "Foundation/KvHash.h"

#if defined(__aarch64__)

#include <arm_acle.h>
#include <arm_neon.h>

#include <cstdint>
#include <cstring>

namespace kova {
namespace hashimpl {

namespace {

// The SHA-1 round constants of the four groups of twenty rounds.
constexpr uint32_t kSha1K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};

inline uint64_t LoadLE64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8); // arm64 Linux and Apple targets are little-endian
    return v;
}

} // namespace

void Sha1TransformProcessor(uint32_t state[5], const unsigned char* blocks,
                                                               size_t blockCount) {
    uint32x4_t abcd = vld1q_u32(state);
    uint32_t e = state[4];
    const uint32x4_t k0 = vdupq_n_u32(kSha1K[0]), k1 = vdupq_n_u32(kSha1K[1]);
    const uint32x4_t k2 = vdupq_n_u32(kSha1K[2]), k3 = vdupq_n_u32(kSha1K[3]);
    for (size_t b = 0; b < blockCount; ++b, blocks += 64) {
        const uint32x4_t abcdSaved = abcd;
        const uint32_t eSaved = e;
        uint32x4_t w[4];
        for (int i = 0; i < 4; ++i) w[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(blocks + 16 * i)));
        // 20 groups of four rounds; the message schedule runs four words ahead.
        for (int g = 0; g < 20; ++g) {
            const uint32x4_t k = g < 5 ? k0 : g < 10 ? k1 : g < 15 ? k2 : k3;
            const uint32x4_t wk = vaddq_u32(w[g % 4], k);
            const uint32_t eNext = vsha1h_u32(vgetq_lane_u32(abcd, 0));
            if (g < 5)
                abcd = vsha1cq_u32(abcd, e, wk);
            else if (g < 10 || g >= 15)
                abcd = vsha1pq_u32(abcd, e, wk);
            else
                abcd = vsha1mq_u32(abcd, e, wk);
            e = eNext;
            if (g < 16)
                w[g % 4] = vsha1su1q_u32(vsha1su0q_u32(w[g % 4], w[(g + 1) % 4], w[(g + 2) % 4]), w[(g + 3) % 4]);
        }
        abcd = vaddq_u32(abcd, abcdSaved);
        e += eSaved;
    }
    vst1q_u32(state, abcd);
    state[4] = e;
}

namespace {

inline uint32_t CrcTail(uint32_t crc, const unsigned char* p, size_t size) {
    // size < 64: units of 32, 16, 8, 4, 2 and 1 bytes as its bits require.
    for (size_t unit = 32; unit >= 8; unit /= 2) {
        if (size & unit) {
            for (size_t i = 0; i < unit; i += 8) crc = __crc32d(crc, LoadLE64(p + i));
            p += unit;
        }
    }
    if (size & 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        crc = __crc32w(crc, v);
        p += 4;
    }
    if (size & 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        crc = __crc32h(crc, v);
        p += 2;
    }
    if (size & 1) crc = __crc32b(crc, *p);
    return crc;
}

inline uint64_t ClMul(uint32_t a, uint32_t b) {
    return static_cast<uint64_t>(vmull_p64(a, b));
}

} // namespace

uint32_t Crc32UpdateProcessor(uint32_t crc, const unsigned char* p, size_t size) {
    if (size >= 64) {
        while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
            if ((reinterpret_cast<uintptr_t>(p) & 1) != 0) {
                crc = __crc32b(crc, *p);
                p += 1;
                size -= 1;
            } else if ((reinterpret_cast<uintptr_t>(p) & 2) != 0) {
                uint16_t v;
                std::memcpy(&v, p, 2);
                crc = __crc32h(crc, v);
                p += 2;
                size -= 2;
            } else {
                uint32_t v;
                std::memcpy(&v, p, 4);
                crc = __crc32w(crc, v);
                p += 4;
                size -= 4;
            }
        }
        // Four independent lanes of 32 KiB hide the instruction latency; the
        // constants move lanes 0..2 across the 96, 64 and 32 KiB that follow them.
        constexpr size_t kLane = 32768;
        while (size >= 4 * kLane) {
            uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0;
            for (size_t i = 0; i < kLane; i += 8) {
                c0 = __crc32d(c0, LoadLE64(p + i));
                c1 = __crc32d(c1, LoadLE64(p + kLane + i));
                c2 = __crc32d(c2, LoadLE64(p + 2 * kLane + i));
                c3 = __crc32d(c3, LoadLE64(p + 3 * kLane + i));
            }
            const uint64_t folded = ClMul(c0, 0x454C93BEu) ^ ClMul(c1, 0x4B912F53u) ^ ClMul(c2, 0x29C2448Bu);
            crc = __crc32d(0, folded) ^ c3;
            p += 4 * kLane;
            size -= 4 * kLane;
        }
        for (; size >= 64; size -= 64, p += 64) {
            for (size_t i = 0; i < 64; i += 8) crc = __crc32d(crc, LoadLE64(p + i));
        }
    }
    return CrcTail(crc, p, size);
}

} // namespace hashimpl
} // namespace kova

#endif // __aarch64__
