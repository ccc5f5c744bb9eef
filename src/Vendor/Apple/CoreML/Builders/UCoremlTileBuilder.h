#pragma once

// The tile layer: the input repeated along each axis, the repetitions given
// in the parameters (`AddWeight`, from the operator's weight) or by a second
// input.

#include <cstdint>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

// Makes the layer a tile layer and returns its parameters; none without a
// layer.
CoreML::Specification::TileLayerParams* CreateTileLayer(CoreML::Specification::NeuralNetworkLayer* layer);

class CoremlTileBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // The layer needs one or two inputs, one input tensor per name.
    bool SetParams();
    // The repetitions: the first r of `count` s64 values at `data`, r being
    // the input's rank (`count` at least r), each above 0. Other data kinds
    // are refused ("[CoreML] Illegal data kind for TileLayer's weight").
    // Needs the tile layer of one input.
    bool AddWeight(int dataKind, const void* data, int64_t count);

private:
    CoreML::Specification::TileLayerParams* mpParams = nullptr;
};

} // namespace ucml
} // namespace kova
