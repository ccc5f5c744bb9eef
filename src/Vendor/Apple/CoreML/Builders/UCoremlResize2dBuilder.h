#pragma once

// The upsample layer for Resize2D: height and width scaled by the output
// size over the input size (fractional factors) or by the zoom factors
// (whole factors), nearest or bilinear. Bilinear samples align the corners
// with the flag, else sit at half-pixel centres.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlResize2dParams {
    int resizeKind = 0; // 0 nearest, 1 bilinear
    int inputHeight = 0;
    int inputWidth = 0;
    int outputHeight = 0;
    int outputWidth = 0;
    float zoomHeight = 0.0f;
    float zoomWidth = 0.0f;
    bool alignCorners = false;
    bool halfPixel = false; // not expressed by the layer
};

class CoremlResize2dBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs one input tensor per name and exactly one input
    // ("[CoreML] Resize2d ONLY supports one input in CoreML"). Output sizes
    // above 0 give the fractional factors; otherwise both zooms must be above
    // 0 ("[CoreML] Resize2d illegal params") and are truncated to whole
    // factors. Kinds other than nearest and bilinear are refused ("[CoreML]
    // Resize2d resizeKind is NOT supported by CoreML").
    bool SetParams(const CoremlResize2dParams& params);
};

} // namespace ucml
} // namespace kova
