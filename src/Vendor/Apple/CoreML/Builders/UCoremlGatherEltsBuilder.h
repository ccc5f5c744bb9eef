#pragma once

// The gather-along-axis layer (GatherElements): indices of the data's rank
// pick, element by element, the position along the axis. Constant indices
// come as a constant layer, connected with `AddWeight`.

#include <string>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

// Makes the layer a gather-along-axis layer and returns its parameters; none
// without a layer.
CoreML::Specification::GatherAlongAxisLayerParams*
CreateGatherEltsLayer(CoreML::Specification::NeuralNetworkLayer* layer);

class CoremlGatherEltsBuilder : public CoremlLayerBuilder {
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
