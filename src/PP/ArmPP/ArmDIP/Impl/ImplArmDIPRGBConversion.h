#pragma once

// Colour images (RGB, RGBA, BGR, BGRA; byte or float) to normalised packed
// three-float RGB or BGR: each colour x * scale - mean with its own pair.

#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPCommon.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

template<EArmDIPImageFormatKind DstKind, EArmDIPImageFormatKind SrcKind>
class ImplArmDIPRGBConversion {
    static_assert(DstKind == ArmDIPImageFormatKindRGB || DstKind == ArmDIPImageFormatKindBGR,
                  "the destination has three floats per pixel");

public:
    // T: uint8_t or float.
    template<typename T>
    static void Invoke(float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                       int height, float* dst, int dstStride, const T* src, int srcStride, int threadCount) {
        dip::NormaliseColourRows<DstKind, dip::ColourSource<SrcKind>>(
            dip::ColourNormalisation(meanR, meanG, meanB, scaleR, scaleG, scaleB), width, height, dst, dstStride,
            src, srcStride, threadCount);
    }
};

} // namespace uarm
} // namespace kova
