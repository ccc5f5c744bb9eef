/*
 * Fills an upsample layer from Resize2D parameters. The scaling factors come from the output sizes
 * when both are set, else from the zooms. The resize kind then picks the interpolation mode.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlResize2dBuilder.h"

#include "DNN/DnnOpParams.h"
#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

bool CoremlResize2dBuilder::SetParams(const CoremlResize2dParams& params) {
    const int inputs = CoremlLayerInputCount(mpLayer);
    if (inputs < 0) return false;
    if (inputs != 1) {
        KV_LOGE << "[CoreML] Resize2d ONLY supports one input in CoreML";
        return false;
    }
    cml::UpsampleLayerParams* upsample = mpLayer->mutable_upsample();
    // Both output sizes must be positive to take this branch. Factors are written height first;
    // for example, input 10x20 resized to output 25x30 gives fractional factors 2.5 and 1.5.
    if (params.outputHeight > 0 && params.outputWidth > 0) {
        upsample->add_fractionalscalingfactor(static_cast<float>(params.outputHeight) /
                                              static_cast<float>(params.inputHeight));
        upsample->add_fractionalscalingfactor(static_cast<float>(params.outputWidth) /
                                              static_cast<float>(params.inputWidth));
    } else {
        if (!(params.zoomHeight > 0.0f && params.zoomWidth > 0.0f)) {
            KV_LOGE << "[CoreML] Resize2d illegal params";
            return false;
        }
        // The cast drops the fraction, so a zoom of 2.7 is written as a whole factor of 2.
        upsample->add_scalingfactor(static_cast<uint64_t>(params.zoomHeight));
        upsample->add_scalingfactor(static_cast<uint64_t>(params.zoomWidth));
    }
    switch (params.resizeKind) {
    case dnn::ResizeKindNearest: upsample->set_mode(cml::UpsampleLayerParams_InterpolationMode_NN); return true;
    case dnn::ResizeKindBilinear:
        upsample->set_mode(cml::UpsampleLayerParams_InterpolationMode_BILINEAR);
        // Only bilinear sets the linear upsample mode; nearest leaves it at its default.
        upsample->set_linearupsamplemode(params.alignCorners
                                             ? cml::UpsampleLayerParams_LinearUpsampleMode_ALIGN_CORNERS_TRUE
                                             : cml::UpsampleLayerParams_LinearUpsampleMode_ALIGN_CORNERS_FALSE);
        return true;
    default: KV_LOGE << "[CoreML] Resize2d resizeKind is NOT supported by CoreML"; return false;
    }
}

} // namespace ucml
} // namespace kova
