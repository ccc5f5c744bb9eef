#pragma once

// The Expand operator's layer: the input broadcast to a shape, given in the
// parameters (`AddWeight`, from the operator's shape weight) or by a second
// input.

#include <cstdint>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

// Makes the layer a static broadcast layer and returns its parameters; none
// without a layer.
CoreML::Specification::BroadcastToStaticLayerParams*
CreateExpandLayer(CoreML::Specification::NeuralNetworkLayer* layer);

class CoremlExpandBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs one input tensor per name: two inputs make a dynamic
    // broadcast, one a static one (whose shape AddWeight gives); any other
    // count fails.
    bool SetParams();
    // The target shape from `count` s64 or s32 values at `data`, appended in
    // turn; the first value below 1 ends it with false. Other data kinds are
    // refused ("[CoreML] Illegal data kind for ExpandLayer's weight"). Needs
    // the static layer of one input.
    bool AddWeight(int dataKind, const void* data, int64_t count);

private:
    CoreML::Specification::BroadcastToStaticLayerParams* mpParams = nullptr;
};

} // namespace ucml
} // namespace kova
