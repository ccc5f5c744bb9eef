#pragma once
// Lane access for the NEON tests: vectors as plain arrays of their lanes, the
// same on both legs.
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"

#include <gtest/gtest.h>

#if KOVA_NEON_NATIVE && defined(__linux__)
#include <sys/auxv.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

namespace kova {
namespace neontest {

// Whether the processor runs an extension's instructions (uarm feature bits;
// i8mm, which the library never detects, from the kernel's HWCAP2). Always
// true on the host, where SIMDe stands in for every extension.
inline bool ProcessorHas(int32_t feature) {
#if KOVA_NEON_NATIVE
    if (feature == uarm::CPUFeatureI8MM) {
#if defined(__linux__)
        return (getauxval(AT_HWCAP2) & (1ul << 13)) != 0; // HWCAP2_I8MM
#else
        return false;
#endif
    }
    return (uarm::GetCPUFeatures() & feature) != 0;
#else
    return feature != 0;
#endif
}

// Skips a test of an extension the processor lacks (e.g. under
// qemu-aarch64 -cpu cortex-a57, a plain ARMv8.0-A core).
#define KV_SKIP_WITHOUT_FEATURE(feature)                                                                               \
    do {                                                                                                               \
        if (!::kova::neontest::ProcessorHas(::kova::uarm::feature)) {                                                  \
            GTEST_SKIP() << "the processor lacks " #feature;                                                           \
        }                                                                                                              \
    } while (0)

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

// A vector's lanes in order (lane i is at memory offset i, as vst1 stores).
template<class Lane, class Vector>
inline std::array<Lane, sizeof(Vector) / sizeof(Lane)> LanesAs(const Vector& v) {
    std::array<Lane, sizeof(Vector) / sizeof(Lane)> lanes;
    static_assert(sizeof(lanes) == sizeof(Vector), "lane type does not tile the vector");
    std::memcpy(lanes.data(), &v, sizeof(Vector));
    return lanes;
}
// A vector from lanes in memory order.
template<class Vector, class Lane>
inline Vector VectorOf(const Lane* lanes) {
    Vector v;
    std::memcpy(&v, lanes, sizeof(Vector));
    return v;
}
inline std::array<float, 4> Lanes(float32x4_t v) {
    return LanesAs<float>(v);
}
inline std::array<float, 2> Lanes(float32x2_t v) {
    return LanesAs<float>(v);
}
inline std::array<int32_t, 4> Lanes(int32x4_t v) {
    return LanesAs<int32_t>(v);
}
inline std::array<int32_t, 2> Lanes(int32x2_t v) {
    return LanesAs<int32_t>(v);
}
inline std::array<uint32_t, 4> Lanes(uint32x4_t v) {
    return LanesAs<uint32_t>(v);
}
inline std::array<uint32_t, 2> Lanes(uint32x2_t v) {
    return LanesAs<uint32_t>(v);
}
inline std::array<int16_t, 8> Lanes(int16x8_t v) {
    return LanesAs<int16_t>(v);
}
inline std::array<int16_t, 4> Lanes(int16x4_t v) {
    return LanesAs<int16_t>(v);
}
inline std::array<uint16_t, 8> Lanes(uint16x8_t v) {
    return LanesAs<uint16_t>(v);
}
inline std::array<int64_t, 2> Lanes(int64x2_t v) {
    return LanesAs<int64_t>(v);
}
// Half vectors as their bits.
inline std::array<uint16_t, 8> HalfLanes(float16x8_t v) {
    return LanesAs<uint16_t>(v);
}
inline std::array<uint16_t, 4> HalfLanes(float16x4_t v) {
    return LanesAs<uint16_t>(v);
}
inline float16x8_t HalfVector(const uint16_t* bits) {
    return vreinterpretq_f16_u16(vld1q_u16(bits));
}
inline float16x4_t HalfVector4(const uint16_t* bits) {
    return vreinterpret_f16_u16(vld1_u16(bits));
}

} // namespace neontest
} // namespace kova
