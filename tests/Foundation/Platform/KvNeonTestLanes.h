#pragma once
// Lane access for the NEON tests: vectors to and from plain arrays, through
// the intrinsics themselves so the same code runs on both legs.
#include "Foundation/Platform/ARM/KvNeon.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kova {
namespace neontest {

inline uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

inline std::array<float, 4> Lanes(float32x4_t v) {
  std::array<float, 4> a;
  vst1q_f32(a.data(), v);
  return a;
}
inline std::array<float, 2> Lanes(float32x2_t v) {
  std::array<float, 2> a;
  vst1_f32(a.data(), v);
  return a;
}
inline std::array<int32_t, 4> Lanes(int32x4_t v) {
  std::array<int32_t, 4> a;
  vst1q_s32(a.data(), v);
  return a;
}
inline std::array<int32_t, 2> Lanes(int32x2_t v) {
  std::array<int32_t, 2> a;
  vst1_s32(a.data(), v);
  return a;
}
inline std::array<uint32_t, 4> Lanes(uint32x4_t v) {
  std::array<uint32_t, 4> a;
  vst1q_u32(a.data(), v);
  return a;
}
inline std::array<int16_t, 8> Lanes(int16x8_t v) {
  std::array<int16_t, 8> a;
  vst1q_s16(a.data(), v);
  return a;
}
inline std::array<int16_t, 4> Lanes(int16x4_t v) {
  std::array<int16_t, 4> a;
  vst1_s16(a.data(), v);
  return a;
}
inline std::array<uint16_t, 8> Lanes(uint16x8_t v) {
  std::array<uint16_t, 8> a;
  vst1q_u16(a.data(), v);
  return a;
}
inline std::array<int64_t, 2> Lanes(int64x2_t v) {
  std::array<int64_t, 2> a;
  vst1q_s64(a.data(), v);
  return a;
}
// Half vectors as their bits.
inline std::array<uint16_t, 8> HalfLanes(float16x8_t v) { return Lanes(vreinterpretq_u16_f16(v)); }
inline std::array<uint16_t, 4> HalfLanes(float16x4_t v) {
  std::array<uint16_t, 4> a;
  vst1_u16(a.data(), vreinterpret_u16_f16(v));
  return a;
}
inline float16x8_t HalfVector(const uint16_t* bits) { return vreinterpretq_f16_u16(vld1q_u16(bits)); }
inline float16x4_t HalfVector4(const uint16_t* bits) { return vreinterpret_f16_u16(vld1_u16(bits)); }

}  // namespace neontest
}  // namespace kova
