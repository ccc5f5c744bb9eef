#pragma once
// The dot-product and int8 matrix-multiply intrinsics the integer tests
// check, each behind an out-of-line function of KvNeonDotProduct_dotprod.cpp
// or KvNeonMatMul_i8mm.cpp, the sources of these tests built for those
// extensions (see KvNeonHalfArithmetic.h for why the tests themselves are
// not). Call them only after KV_SKIP_WITHOUT_FEATURE(CPUFeatureDotProd) or
// KV_SKIP_WITHOUT_FEATURE(CPUFeatureI8MM).
#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace neontest {
namespace integer {

int32x4_t Dot(int32x4_t acc, int8x16_t a, int8x16_t b);    // vdotq_s32
int32x2_t Dot(int32x2_t acc, int8x8_t a, int8x8_t b);      // vdot_s32
uint32x4_t Dot(uint32x4_t acc, uint8x16_t a, uint8x16_t b); // vdotq_u32
// vdotq_laneq_s32 with lane 0 to 3, vdotq_lane_s32 with lane 0 or 1.
int32x4_t DotLaneq(int32x4_t acc, int8x16_t a, int8x16_t b, int lane);
int32x4_t DotLane(int32x4_t acc, int8x16_t a, int8x8_t b, int lane);

int32x4_t MixedSignDot(int32x4_t acc, uint8x16_t a, int8x16_t b);      // vusdotq_s32
int32x4_t MixedSignDotLane3(int32x4_t acc, uint8x16_t a, int8x16_t b); // vusdotq_laneq_s32(acc, a, b, 3)
int32x4_t MatMul(int32x4_t acc, int8x16_t a, int8x16_t b);             // vmmlaq_s32

} // namespace integer
} // namespace neontest
} // namespace kova
