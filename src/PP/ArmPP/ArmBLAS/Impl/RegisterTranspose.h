#pragma once

// Square blocks transposed in registers, one row per register: 4 x 4 of
// 32-bit lanes, 8 x 8 of 16-bit lanes and 8 x 8 of bytes. All are ZIP
// ladders: on Arm ZIP costs what TRN costs, and the host's NEON header maps
// each ZIP to one unpack instruction where it runs TRN as lane inserts (a
// 4 x 4 block of 32-bit lanes through TRN1/TRN2 is 60 instructions there,
// through ZIP 8).

#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace transpose {

// Four rows of four 32-bit lanes, transposed in place: ZIP on 32-bit lanes,
// then on 64-bit halves.
inline void Transpose4x4(uint32x4_t (&r)[4]) {
    const uint64x2_t t0 = vreinterpretq_u64_u32(vzip1q_u32(r[0], r[1])); // columns 0, 1 of rows 0, 1
    const uint64x2_t t1 = vreinterpretq_u64_u32(vzip2q_u32(r[0], r[1])); // columns 2, 3
    const uint64x2_t t2 = vreinterpretq_u64_u32(vzip1q_u32(r[2], r[3]));
    const uint64x2_t t3 = vreinterpretq_u64_u32(vzip2q_u32(r[2], r[3]));
    r[0] = vreinterpretq_u32_u64(vzip1q_u64(t0, t2));
    r[1] = vreinterpretq_u32_u64(vzip2q_u64(t0, t2));
    r[2] = vreinterpretq_u32_u64(vzip1q_u64(t1, t3));
    r[3] = vreinterpretq_u32_u64(vzip2q_u64(t1, t3));
}

// Eight rows of eight 16-bit lanes, transposed in place: ZIP on 16-bit lanes,
// then on 32-bit pairs, then on 64-bit halves.
inline void Transpose8x8(uint16x8_t (&r)[8]) {
    uint32x4_t t[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = vreinterpretq_u32_u16(vzip1q_u16(r[i], r[i + 1]));     // columns 0-3 of rows i, i+1
        t[i + 1] = vreinterpretq_u32_u16(vzip2q_u16(r[i], r[i + 1])); // columns 4-7
    }
    uint64x2_t u[8];
    for (int h = 0; h < 2; ++h) {
        // u[4h + k]: columns 2k and 2k+1 of rows 4h to 4h+3.
        u[4 * h + 0] = vreinterpretq_u64_u32(vzip1q_u32(t[4 * h + 0], t[4 * h + 2]));
        u[4 * h + 1] = vreinterpretq_u64_u32(vzip2q_u32(t[4 * h + 0], t[4 * h + 2]));
        u[4 * h + 2] = vreinterpretq_u64_u32(vzip1q_u32(t[4 * h + 1], t[4 * h + 3]));
        u[4 * h + 3] = vreinterpretq_u64_u32(vzip2q_u32(t[4 * h + 1], t[4 * h + 3]));
    }
    for (int k = 0; k < 4; ++k) {
        r[2 * k] = vreinterpretq_u16_u64(vzip1q_u64(u[k], u[k + 4]));
        r[2 * k + 1] = vreinterpretq_u16_u64(vzip2q_u64(u[k], u[k + 4]));
    }
}

// Eight rows of eight bytes, transposed in place: the same ZIP ladder on
// bytes, 16-bit pairs and 32-bit quads, two rows to a 128-bit register (the
// 64-bit forms of the ladder are scalar loops in the host's NEON header).
inline void Transpose8x8(int8x8_t (&r)[8]) {
    uint16x8_t t[4];
    for (int i = 0; i < 4; ++i) // t[i]: columns 0-7 of rows 2i, 2i+1, byte pairs
        t[i] =
            vreinterpretq_u16_s8(vzip1q_s8(vcombine_s8(r[2 * i], r[2 * i]), vcombine_s8(r[2 * i + 1], r[2 * i + 1])));
    // u[0]: columns 0-3 of rows 0-3, u[1]: columns 4-7; u[2], u[3] rows 4-7.
    const uint32x4_t u0 = vreinterpretq_u32_u16(vzip1q_u16(t[0], t[1]));
    const uint32x4_t u1 = vreinterpretq_u32_u16(vzip2q_u16(t[0], t[1]));
    const uint32x4_t u2 = vreinterpretq_u32_u16(vzip1q_u16(t[2], t[3]));
    const uint32x4_t u3 = vreinterpretq_u32_u16(vzip2q_u16(t[2], t[3]));
    const int8x16_t c01 = vreinterpretq_s8_u32(vzip1q_u32(u0, u2));
    const int8x16_t c23 = vreinterpretq_s8_u32(vzip2q_u32(u0, u2));
    const int8x16_t c45 = vreinterpretq_s8_u32(vzip1q_u32(u1, u3));
    const int8x16_t c67 = vreinterpretq_s8_u32(vzip2q_u32(u1, u3));
    r[0] = vget_low_s8(c01);
    r[1] = vget_high_s8(c01);
    r[2] = vget_low_s8(c23);
    r[3] = vget_high_s8(c23);
    r[4] = vget_low_s8(c45);
    r[5] = vget_high_s8(c45);
    r[6] = vget_low_s8(c67);
    r[7] = vget_high_s8(c67);
}

} // namespace transpose
} // namespace uarm
} // namespace kova
