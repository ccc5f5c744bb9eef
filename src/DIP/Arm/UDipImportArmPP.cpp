/*
 * Translates the four colour formats into the ARM DIP image kinds; gray and any other value fail
 * the check in the default branch.
 */
#include "DIP/Arm/UDipImportArmPP.h"

#include "Foundation/KvUtilities.h"

namespace kova {
namespace udip {
namespace arm {

uarm::EArmDIPImageFormatKind ToArmDIPImageFormat(EImageFormat format) {
    switch (format) {
    case ImageFormatRGB: return uarm::ArmDIPImageFormatKindRGB;
    case ImageFormatBGR: return uarm::ArmDIPImageFormatKindBGR;
    case ImageFormatRGBA: return uarm::ArmDIPImageFormatKindRGBA;
    case ImageFormatBGRA: return uarm::ArmDIPImageFormatKindBGRA;
    default: KV_CHECK(false);
    }
}

} // namespace arm
} // namespace udip
} // namespace kova
