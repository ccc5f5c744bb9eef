#pragma once

// The layers the CoreML stand-in can run, in fp32, written from the layer
// semantics the offload relies on: loadConstantND, activation (linear and
// ReLU), addBroadcastable and multiplyBroadcastable (NumPy broadcasting).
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
bool RunStandInLayer(const CoreML::Specification::NeuralNetworkLayer& layer, StandInValues* values,
                     std::string* error);

// Element count of a shape (1 for rank 0); -1 for a negative size.
int64_t StandInElementCount(const std::vector<int64_t>& shape);

} // namespace test
} // namespace ucml
} // namespace kova
