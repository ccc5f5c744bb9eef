#pragma once

// The reorganise layer for DepthToSpace: blocks of channels become square
// blocks of pixels, in DCR order (CoreML's depth-to-space) or CRD order
// (CoreML's pixel shuffle).

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlDepthToSpaceParams {
    int blockSize = 0;
    int mode = 0; // 0 DCR, any other CRD
};

class CoremlDepthToSpaceBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs exactly one input (and input tensor); the block size
    // must be above 1.
    bool SetParams(const CoremlDepthToSpaceParams& params);
};

} // namespace ucml
} // namespace kova
