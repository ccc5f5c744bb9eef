#pragma once

// The image library's formats in the terms of the ARM image primitives.

#include "DIP/UDipImage.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace udip {
namespace arm {

// RGB, BGR, RGBA, BGRA to their ARM kinds (0, 2, 1, 3). Gray has no ARM kind
// (it goes to the gray primitives): it and any value outside 1..4 are broken
// invariants.
uarm::EArmDIPImageFormatKind ToArmDIPImageFormat(EImageFormat format);

} // namespace arm
} // namespace udip
} // namespace kova
