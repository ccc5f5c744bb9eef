#pragma once

// The transpose layer: output axis k is input axis order[k].

#include <vector>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlPermuteBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs exactly one input tensor. Each value must be below its
    // rank ("[CoreML] Permute op order MUST in [0, input dim)"); an empty
    // order reverses the axes.
    bool SetParams(const std::vector<int>& order);
};

} // namespace ucml
} // namespace kova
