#pragma once

// The reorganise layer for SpaceToDepth: square blocks of pixels become
// channels (the inverse of DepthToSpace in DCR order).

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlSpaceToDepthBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs exactly one input (and input tensor); the block size
    // must be above 1.
    bool SetParams(int blockSize);
};

} // namespace ucml
} // namespace kova
