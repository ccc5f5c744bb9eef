#pragma once

// The layers the CoreML stand-in can run, in fp32, written from the layer
// semantics the offload relies on: loadConstantND; the activations (linear,
// ReLU, leaky, thresholded and parametric ReLU, tanh and scaled tanh,
// sigmoid, ELU, softsign, softplus and parametric softplus, their weights
// one value or one per channel of axis -3); the unary function (f(scale * x
// + shift), scale 0 read as 1, epsilon 0 as 1e-6 for the inverse and
// reciprocal square root), ceil, floor, erf and the trigonometric and
// hyperbolic layers; clip, clamped ReLU and GELU in its three modes; add,
// multiply and max of inputs of one shape (or one input and alpha); the
// broadcasting arithmetic, logic and comparison layers (NumPy broadcasting;
// comparisons of one input against alpha; results 1 or 0); where; softmax
// over an axis; arg-max and arg-min (first index, as float); getShape; the
// layers that move, pick, pad, resample or reduce values
// (CoremlStandInShapeLayers.h); and the compute layers
// (CoremlStandInComputeLayers.h).
// Add a layer kind with a row in the table of CoremlStandInLayers.cpp.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Vendor/Apple/CoreML/Format/CoremlFormat.pb.h"

namespace kova {
namespace ucml {
namespace test {

// A dense row-major fp32 value of the network.
struct StandInTensor {
    std::vector<int64_t> shape;
    std::vector<float> data;
};

// Values by name: the model inputs, then every layer output.
using StandInValues = std::map<std::string, StandInTensor>;

// One layer kind: reads the layer's inputs (in its input order) and makes one
// value per output name. False with a description when it cannot.
using StandInLayerFunction = bool (*)(const CoreML::Specification::NeuralNetworkLayer& layer,
                                      const std::vector<const StandInTensor*>& inputs,
                                      std::vector<StandInTensor>* outputs, std::string* error);

// Runs the layer on `values` and stores its outputs there. A layer kind
// outside the table fails with a description naming the layer.
bool RunStandInLayer(const CoreML::Specification::NeuralNetworkLayer& layer, StandInValues* values, std::string* error);

// Element count of a shape (1 for rank 0); -1 for a negative size.
int64_t StandInElementCount(const std::vector<int64_t>& shape);

} // namespace test
} // namespace ucml
} // namespace kova
