#pragma once

// fp32 and fp16 data seen as four fp32 lanes: the converting relayouts and
// transposes read and write either type through these, so one body serves
// every direction. Halves are held as their bits (uint16_t) and touched only
// by the ARMv8.0 conversions FCVTL and FCVTN (exact widening; narrowing to
// nearest even, overflow to infinity), which need no FP16 arithmetic.

#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace any {

template<typename T>
struct FloatLanes;

template<>
struct FloatLanes<float> {
    static float32x4_t Load4(const float* p) { return vld1q_f32(p); }
    static void Store4(float* p, float32x4_t v) { vst1q_f32(p, v); }
    static float ToFloat(float v) { return v; }
    static float FromFloat(float v) { return v; }
};

template<>
struct FloatLanes<uint16_t> {
    static float32x4_t Load4(const uint16_t* p) { return vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(p))); }
    static void Store4(uint16_t* p, float32x4_t v) { vst1_u16(p, vreinterpret_u16_f16(vcvt_f16_f32(v))); }
    static float ToFloat(uint16_t h) { return KvFloat::HalfBitsToFloat(h); }
    static uint16_t FromFloat(float v) { return KvFloat::FloatToHalfBits(v); }
};

// Rows of four lanes become columns: out[k] lane i = in[i] lane k (ZIP on
// 32-bit lanes, then on 64-bit halves).
inline void Transpose4x4(const float32x4_t (&in)[4], float32x4_t (&out)[4]) {
    const uint32x4_t r0 = vreinterpretq_u32_f32(in[0]), r1 = vreinterpretq_u32_f32(in[1]);
    const uint32x4_t r2 = vreinterpretq_u32_f32(in[2]), r3 = vreinterpretq_u32_f32(in[3]);
    const uint64x2_t t0 = vreinterpretq_u64_u32(vzip1q_u32(r0, r1)); // columns 0, 1 of rows 0, 1
    const uint64x2_t t1 = vreinterpretq_u64_u32(vzip2q_u32(r0, r1)); // columns 2, 3
    const uint64x2_t t2 = vreinterpretq_u64_u32(vzip1q_u32(r2, r3));
    const uint64x2_t t3 = vreinterpretq_u64_u32(vzip2q_u32(r2, r3));
    out[0] = vreinterpretq_f32_u64(vzip1q_u64(t0, t2));
    out[1] = vreinterpretq_f32_u64(vzip2q_u64(t0, t2));
    out[2] = vreinterpretq_f32_u64(vzip1q_u64(t1, t3));
    out[3] = vreinterpretq_f32_u64(vzip2q_u64(t1, t3));
}

} // namespace any
} // namespace uarm
} // namespace kova
