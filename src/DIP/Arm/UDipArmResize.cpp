#include "DIP/Arm/UDipArmResize.h"

#include "Foundation/KvUtilities.h"

namespace kova {
namespace udip {
namespace arm {

uarm::EArmDIPSampleKind ToArmDIPResizeKind(EResizeKind kind) {
    switch (kind) {
    case ResizeKindBilinear: return uarm::ArmDIPSampleKindBilinear;
    case ResizeKindNearest: return uarm::ArmDIPSampleKindNearest;
    default: KV_CHECK(false);
    }
}

} // namespace arm
} // namespace udip
} // namespace kova
