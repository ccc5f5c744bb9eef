// The int8 matrix-multiply intrinsics under test (SMMLA, USDOT), built for
// the i8mm extension. Only the intrinsics themselves belong here (see
// KvNeonIntegerExtensions.h).
#include "KvNeonIntegerExtensions.h"

namespace kova {
namespace neontest {
namespace integer {

int32x4_t MixedSignDot(int32x4_t acc, uint8x16_t a, int8x16_t b) {
    return vusdotq_s32(acc, a, b);
}
int32x4_t MixedSignDotLane3(int32x4_t acc, uint8x16_t a, int8x16_t b) {
    return vusdotq_laneq_s32(acc, a, b, 3);
}
int32x4_t MatMul(int32x4_t acc, int8x16_t a, int8x16_t b) {
    return vmmlaq_s32(acc, a, b);
}

} // namespace integer
} // namespace neontest
} // namespace kova
