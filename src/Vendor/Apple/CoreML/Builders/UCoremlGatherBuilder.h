#pragma once

// The gather layer: slices of the first input picked along an axis by the
// indices of the second (output rank: data rank + indices rank - 1).
// Constant indices come as a constant layer, connected with `AddWeight`.

#include <string>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

// Makes the layer a gather layer and returns its parameters; none without a
// layer.
CoreML::Specification::GatherLayerParams* CreateGatherLayer(CoreML::Specification::NeuralNetworkLayer* layer);

class CoremlGatherBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs one or two inputs, one input tensor per name.
    bool SetParams(int axis);
    // The constant's output as the second input; only while the layer has
    // exactly one input (and one input tensor).
    bool AddWeight(const std::string& name, int rank, const int* sizes);
};

} // namespace ucml
} // namespace kova
