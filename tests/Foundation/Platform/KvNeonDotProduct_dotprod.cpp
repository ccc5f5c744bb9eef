// The dot-product intrinsics under test, built for the dot-product extension.
// Only the intrinsics themselves belong here (see KvNeonIntegerExtensions.h).
#include "KvNeonIntegerExtensions.h"

namespace kova {
namespace neontest {
namespace integer {

int32x4_t Dot(int32x4_t acc, int8x16_t a, int8x16_t b) {
    return vdotq_s32(acc, a, b);
}
int32x2_t Dot(int32x2_t acc, int8x8_t a, int8x8_t b) {
    return vdot_s32(acc, a, b);
}
uint32x4_t Dot(uint32x4_t acc, uint8x16_t a, uint8x16_t b) {
    return vdotq_u32(acc, a, b);
}
int32x4_t DotLaneq(int32x4_t acc, int8x16_t a, int8x16_t b, int lane) {
    switch (lane) {
    case 0: return vdotq_laneq_s32(acc, a, b, 0);
    case 1: return vdotq_laneq_s32(acc, a, b, 1);
    case 2: return vdotq_laneq_s32(acc, a, b, 2);
    default: return vdotq_laneq_s32(acc, a, b, 3);
    }
}
int32x4_t DotLane(int32x4_t acc, int8x16_t a, int8x8_t b, int lane) {
    return lane == 0 ? vdotq_lane_s32(acc, a, b, 0) : vdotq_lane_s32(acc, a, b, 1);
}

} // namespace integer
} // namespace neontest
} // namespace kova
