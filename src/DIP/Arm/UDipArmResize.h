#pragma once

// The image library's resize kinds in the terms of the ARM image primitives.

#include "DIP/UDipImage.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace udip {
namespace arm {

// The two enumerations number the kinds the other way round: bilinear 0 -> 1,
// nearest 1 -> 0. Any other value is a broken invariant.
uarm::EArmDIPSampleKind ToArmDIPResizeKind(EResizeKind kind);

} // namespace arm
} // namespace udip
} // namespace kova
