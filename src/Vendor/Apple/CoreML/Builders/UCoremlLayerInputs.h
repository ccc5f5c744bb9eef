#pragma once

// How many inputs a layer has, for the builders whose layers take a fixed
// number: the count of input names when the layer has one input tensor per
// name, else -1 (a layer whose two lists disagree is refused as malformed).

#include "Vendor/Apple/CoreML/Format/CoremlFormat.pb.h"

namespace kova {
namespace ucml {

inline int CoremlLayerInputCount(const CoreML::Specification::NeuralNetworkLayer* layer) {
    if (layer == nullptr || layer->input_size() != layer->inputtensor_size()) return -1;
    return layer->input_size();
}

// The rank of the layer's first input tensor; -1 without one.
inline int CoremlFirstInputRank(const CoreML::Specification::NeuralNetworkLayer* layer) {
    if (layer == nullptr || layer->inputtensor_size() < 1) return -1;
    return static_cast<int>(layer->inputtensor(0).rank());
}

} // namespace ucml
} // namespace kova
