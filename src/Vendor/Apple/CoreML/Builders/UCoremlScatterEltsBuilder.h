#pragma once

// The scatter-along-axis layer (ScatterElements): a copy of the data with
// the updates written (replacing, added or multiplied) at the positions the
// indices give along the axis. Data, indices and updates are the layer's
// three inputs, in that order.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlScatterEltsParams {
    int axis = 0;
    int reduction = 255; // 255 none, 8 sum, 7 product
    bool indicesIsInput = true;
    bool updatesIsInput = true;
};

// Makes the layer a scatter-along-axis layer and returns its parameters;
// none without a layer.
CoreML::Specification::ScatterAlongAxisLayerParams*
CreateScatterEltsLayer(CoreML::Specification::NeuralNetworkLayer* layer);

class CoremlScatterEltsBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // False, saying nothing, unless the record's two flags equal the
    // builder's (indices and updates are layer inputs), the layer has three
    // inputs (and input tensors) and the reduction is one of the three.
    bool SetParams(const CoremlScatterEltsParams& params);

private:
    bool mIndicesIsInput = true;
    bool mUpdatesIsInput = true;
};

} // namespace ucml
} // namespace kova
