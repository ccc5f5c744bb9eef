#include "PP/ArmPP/ArmDIP/UArmDIPConversion.h"

#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPConvertToGray.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPConvertToRGB.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPGrayConversion.h"
#include "PP/ArmPP/ArmDIP/Impl/ImplArmDIPRGBConversion.h"

namespace kova {
namespace uarm {

namespace {

// Calls f with the format kind as a compile-time constant; a value outside
// 0..3 calls nothing.
template<typename F>
void WithFormatKind(EArmDIPImageFormatKind kind, const F& f) {
    switch (kind) {
    case ArmDIPImageFormatKindRGB: f(std::integral_constant<EArmDIPImageFormatKind, ArmDIPImageFormatKindRGB>()); break;
    case ArmDIPImageFormatKindRGBA: f(std::integral_constant<EArmDIPImageFormatKind, ArmDIPImageFormatKindRGBA>()); break;
    case ArmDIPImageFormatKindBGR: f(std::integral_constant<EArmDIPImageFormatKind, ArmDIPImageFormatKindBGR>()); break;
    case ArmDIPImageFormatKindBGRA: f(std::integral_constant<EArmDIPImageFormatKind, ArmDIPImageFormatKindBGRA>()); break;
    default: break;
    }
}

template<typename TSrc>
void ConvertRGB(EArmDIPImageFormatKind dstFormat, EArmDIPImageFormatKind srcFormat, float meanR, float meanG,
                float meanB, float scaleR, float scaleG, float scaleB, int width, int height, float* dst, int dstStride,
                const TSrc* src, int srcStride, int threadCount) {
    WithFormatKind(srcFormat, [&](auto srcKind) {
        constexpr EArmDIPImageFormatKind S = decltype(srcKind)::value;
        if (dstFormat == ArmDIPImageFormatKindRGB) {
            ImplArmDIPRGBConversion<ArmDIPImageFormatKindRGB, S>::Invoke(
                meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src, srcStride, threadCount);
        } else if (dstFormat == ArmDIPImageFormatKindBGR) {
            ImplArmDIPRGBConversion<ArmDIPImageFormatKindBGR, S>::Invoke(
                meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src, srcStride, threadCount);
        }
    });
}

template<typename TSrc>
void ConvertToRGB(EArmDIPImageFormatKind dstFormat, float meanR, float meanG, float meanB, float scaleR, float scaleG,
                  float scaleB, int width, int height, float* dst, int dstStride, const TSrc* src, int srcStride,
                  int threadCount) {
    WithFormatKind(dstFormat, [&](auto dstKind) {
        ImplArmDIPConvertToRGB<decltype(dstKind)::value>::Invoke(meanR, meanG, meanB, scaleR, scaleG, scaleB, width,
                                                                  height, dst, dstStride, src, srcStride, threadCount);
    });
}

} // namespace

void ArmDIPConvertRGB(ExecutionContext&, EArmDIPImageFormatKind dstFormat, EArmDIPImageFormatKind srcFormat,
                      float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                      int height, float* dst, int dstStride, const uint8_t* src, int srcStride, int threadCount) {
    ConvertRGB(dstFormat, srcFormat, meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src,
               srcStride, threadCount);
}

void ArmDIPConvertRGB(ExecutionContext&, EArmDIPImageFormatKind dstFormat, EArmDIPImageFormatKind srcFormat,
                      float meanR, float meanG, float meanB, float scaleR, float scaleG, float scaleB, int width,
                      int height, float* dst, int dstStride, const float* src, int srcStride, int threadCount) {
    ConvertRGB(dstFormat, srcFormat, meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src,
               srcStride, threadCount);
}

void ArmDIPConvertGray(ExecutionContext&, float mean, float scale, int width, int height, float* dst, int dstStride,
                       const uint8_t* src, int srcStride, int threadCount) {
    ImplArmDIPGrayConversion::Invoke(mean, scale, width, height, dst, dstStride, src, srcStride, threadCount);
}

void ArmDIPConvertGray(ExecutionContext&, float mean, float scale, int width, int height, float* dst, int dstStride,
                       const float* src, int srcStride, int threadCount) {
    ImplArmDIPGrayConversion::Invoke(mean, scale, width, height, dst, dstStride, src, srcStride, threadCount);
}

void ArmDIPConvertToGray(ExecutionContext&, EArmDIPImageFormatKind srcFormat, int width, int height, uint8_t* dst,
                         int dstStride, const uint8_t* src, int srcStride, int threadCount) {
    WithFormatKind(srcFormat, [&](auto srcKind) {
        ImplArmDIPConvertToGray<decltype(srcKind)::value>::Invoke(width, height, dst, dstStride, src, srcStride,
                                                                   threadCount);
    });
}

void ArmDIPConvertToGray(ExecutionContext&, EArmDIPImageFormatKind srcFormat, float mean, float scale, int width,
                         int height, float* dst, int dstStride, const uint8_t* src, int srcStride, int threadCount) {
    WithFormatKind(srcFormat, [&](auto srcKind) {
        using Impl = ImplArmDIPConvertToGray<decltype(srcKind)::value>;
        // A scale of exactly 1 saves the multiplication; a NaN scale takes
        // the fused form.
        if (scale == 1.f) {
            Impl::Invoke(mean, width, height, dst, dstStride, src, srcStride, threadCount);
        } else {
            Impl::Invoke(mean, scale, width, height, dst, dstStride, src, srcStride, threadCount);
        }
    });
}

void ArmDIPConvertToGray(ExecutionContext&, EArmDIPImageFormatKind srcFormat, int width, int height, uint8_t* dst,
                         int dstStride, const float* src, int srcStride, int threadCount) {
    WithFormatKind(srcFormat, [&](auto srcKind) {
        ImplArmDIPConvertToGray<decltype(srcKind)::value>::Invoke(width, height, dst, dstStride, src, srcStride,
                                                                   threadCount);
    });
}

void ArmDIPConvertToRGB(ExecutionContext&, EArmDIPImageFormatKind dstFormat, float meanR, float meanG, float meanB,
                        float scaleR, float scaleG, float scaleB, int width, int height, float* dst, int dstStride,
                        const uint8_t* src, int srcStride, int threadCount) {
    ConvertToRGB(dstFormat, meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src, srcStride,
                 threadCount);
}

void ArmDIPConvertToRGB(ExecutionContext&, EArmDIPImageFormatKind dstFormat, float meanR, float meanG, float meanB,
                        float scaleR, float scaleG, float scaleB, int width, int height, float* dst, int dstStride,
                        const float* src, int srcStride, int threadCount) {
    ConvertToRGB(dstFormat, meanR, meanG, meanB, scaleR, scaleG, scaleB, width, height, dst, dstStride, src, srcStride,
                 threadCount);
}

} // namespace uarm
} // namespace kova
