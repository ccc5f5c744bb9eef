#pragma once

// Gray images (byte or float) to packed float colour images of any of the
// four kinds, each colour g * scale - mean with its own pair; alpha 0.

#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPCommon.h"
#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"

namespace kova {
namespace uarm {

template<EArmDIPImageFormatKind DstKind>
class ImplArmDIPConvertToRGB {
public:
    // T: uint8_t or float.
    template<typename T>
    static void Invoke(float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                       int height, float* dst, int dstStride, const T* src, int srcStride, int threadCount) {
        dip::NormaliseColourRows<DstKind, dip::GraySource>(
            dip::ColourNormalisation(meanR, meanG, meanB, scaleR, scaleG, scaleB), width, height, dst, dstStride,
            src, srcStride, threadCount);
    }
};

} // namespace uarm
} // namespace kova
