#pragma once

// The split layer: one input cut along an axis into its outputs, at the
// given split points or, without points, into equal parts.

#include <vector>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlSplitParams {
    int axis = 0;
    int extent = 0;               // the input's size along the axis
    std::vector<int> splitPoints; // rising positions, one fewer than the outputs
};

class CoremlSplitBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs one input ("[CoreML] Split with > 1 inputs is NOT
    // supported by CoreML"), two outputs or more with their tensors, and an
    // extent above 0. Points: one fewer than the outputs ("[CoreML] Illegal
    // number of splitPoints"), each above the one before (the first above
    // 0), the last below the extent ("[CoreML] Split op illegal
    // splitPoint"); the sizes are their differences.
    bool SetParams(const CoremlSplitParams& params);
};

} // namespace ucml
} // namespace kova
