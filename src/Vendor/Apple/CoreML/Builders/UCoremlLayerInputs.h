#pragma once

// The inputs of a layer, for the builders whose layers take a fixed number.

#include <string>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

// The count of input names when the layer has one input tensor per name,
// else -1 (a layer whose two lists disagree is refused as malformed).
inline int CoremlLayerInputCount(const CoreML::Specification::NeuralNetworkLayer* layer) {
    if (layer == nullptr || layer->input_size() != layer->inputtensor_size()) return -1;
    return layer->input_size();
}

// The rank of the layer's first input tensor; -1 without one.
inline int CoremlFirstInputRank(const CoreML::Specification::NeuralNetworkLayer* layer) {
    if (layer == nullptr || layer->inputtensor_size() < 1) return -1;
    return static_cast<int>(layer->inputtensor(0).rank());
}

// A constant layer's output as the second input of the builder's input
// layer (indices, a right operand); only while that layer has exactly one
// input and one input tensor.
inline bool CoremlAddConstantInput(CoremlLayerBuilder& builder, const std::string& name, int rank, const int* sizes) {
    if (CoremlLayerInputCount(builder.InputLayer()) != 1) return false;
    return builder.AddInput(name, rank, sizes);
}

} // namespace ucml
} // namespace kova
