// Structured loads (LD2, LD3, LD4): lane j of register i is element
// N * j + i of memory, Arm's de-interleave. The host forms are the header's
// own (SIMDe's are read as uninitialised by g++); on arm64 the same checks
// run on the instructions.
#include "KvNeonTestLanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace kova {
namespace neontest {
namespace kv_neon_structure_load_test {

// Memory of distinct elements (each its own index plus an offset that sets
// the top bit of the narrow types), so a lane taken from the wrong place
// shows.
template<class Elem, int kCount>
void FillDistinct(Elem (&memory)[kCount]) {
    for (int k = 0; k < kCount; ++k) {
        if constexpr (sizeof(Elem) == 1) {
            memory[k] = Elem(0x80 + k);
        } else {
            memory[k] = Elem(k * 257 + 3);
        }
    }
}

template<int N, class Elem, class Multi>
void ExpectDeinterleaved(const Elem* memory, const Multi& got, const char* name) {
    constexpr int kLanes = int(sizeof(Multi) / sizeof(Elem)) / N;
    static_assert(sizeof(Multi) == sizeof(Elem) * N * kLanes, "N registers of whole lanes");
    Elem lanes[N][kLanes];
    std::memcpy(lanes, &got, sizeof lanes); // register i's lane j at [i][j], as vst1 stores it
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < kLanes; ++j) {
            EXPECT_EQ(memory[N * j + i], lanes[i][j]) << name << " register " << i << " lane " << j;
        }
    }
}

// One row per form: the load and the element type it reads. The memory is
// one element longer than the load, at an odd offset, so an aligned or
// over-long read would show under the sanitizers.
#define KV_CHECK_LOAD(load, n, elem)                                                                                   \
    do {                                                                                                               \
        constexpr int kElems = int(sizeof(load(static_cast<const elem*>(nullptr)))) / int(sizeof(elem));               \
        elem memory[kElems + 1];                                                                                       \
        FillDistinct(memory);                                                                                          \
        ExpectDeinterleaved<n>(memory + 1, load(memory + 1), #load);                                                   \
    } while (0)

TEST(KvNeonStructureLoad, QuadFormsDeinterleaveAsArm) {
    KV_CHECK_LOAD(vld2q_s8, 2, int8_t);
    KV_CHECK_LOAD(vld2q_u8, 2, uint8_t);
    KV_CHECK_LOAD(vld2q_s16, 2, int16_t);
    KV_CHECK_LOAD(vld2q_u16, 2, uint16_t);
    KV_CHECK_LOAD(vld2q_s32, 2, int32_t);
    KV_CHECK_LOAD(vld2q_u32, 2, uint32_t);
    KV_CHECK_LOAD(vld2q_f32, 2, float32_t);
    KV_CHECK_LOAD(vld3q_s8, 3, int8_t);
    KV_CHECK_LOAD(vld3q_u8, 3, uint8_t);
    KV_CHECK_LOAD(vld3q_s16, 3, int16_t);
    KV_CHECK_LOAD(vld3q_u16, 3, uint16_t);
    KV_CHECK_LOAD(vld3q_s32, 3, int32_t);
    KV_CHECK_LOAD(vld3q_u32, 3, uint32_t);
    KV_CHECK_LOAD(vld3q_f32, 3, float32_t);
    KV_CHECK_LOAD(vld4q_s8, 4, int8_t);
    KV_CHECK_LOAD(vld4q_u8, 4, uint8_t);
    KV_CHECK_LOAD(vld4q_s16, 4, int16_t);
    KV_CHECK_LOAD(vld4q_u16, 4, uint16_t);
    KV_CHECK_LOAD(vld4q_s32, 4, int32_t);
    KV_CHECK_LOAD(vld4q_u32, 4, uint32_t);
    KV_CHECK_LOAD(vld4q_f32, 4, float32_t);
}

TEST(KvNeonStructureLoad, DoublewordFormsDeinterleaveAsArm) {
    KV_CHECK_LOAD(vld2_s8, 2, int8_t);
    KV_CHECK_LOAD(vld2_u8, 2, uint8_t);
    KV_CHECK_LOAD(vld2_s16, 2, int16_t);
    KV_CHECK_LOAD(vld2_u16, 2, uint16_t);
    KV_CHECK_LOAD(vld2_s32, 2, int32_t);
    KV_CHECK_LOAD(vld2_u32, 2, uint32_t);
    KV_CHECK_LOAD(vld2_f32, 2, float32_t);
    KV_CHECK_LOAD(vld3_s8, 3, int8_t);
    KV_CHECK_LOAD(vld3_u8, 3, uint8_t);
    KV_CHECK_LOAD(vld3_s16, 3, int16_t);
    KV_CHECK_LOAD(vld3_u16, 3, uint16_t);
    KV_CHECK_LOAD(vld3_s32, 3, int32_t);
    KV_CHECK_LOAD(vld3_u32, 3, uint32_t);
    KV_CHECK_LOAD(vld3_f32, 3, float32_t);
    KV_CHECK_LOAD(vld4_s8, 4, int8_t);
    KV_CHECK_LOAD(vld4_u8, 4, uint8_t);
    KV_CHECK_LOAD(vld4_s16, 4, int16_t);
    KV_CHECK_LOAD(vld4_u16, 4, uint16_t);
    KV_CHECK_LOAD(vld4_s32, 4, int32_t);
    KV_CHECK_LOAD(vld4_u32, 4, uint32_t);
    KV_CHECK_LOAD(vld4_f32, 4, float32_t);
}

#undef KV_CHECK_LOAD

} // namespace kv_neon_structure_load_test
} // namespace neontest
} // namespace kova
