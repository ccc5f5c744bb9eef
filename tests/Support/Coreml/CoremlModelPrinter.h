#pragma once

// Prints a CoreML model specification read through its accessors, one line
// per item, so tests compare what a saved model says rather than its bytes:
//   version 4
//   input x FLOAT32 [1, 3] enumerated [1, 3] [2, 3]
//   output y FLOAT32 [1, 3]
//   mapping 1
//   layer <name> <kind> in <name>:<rank>[sizes] ... out <name>:<rank>[sizes] ...
// with the layer's kind and parameters: "linear 2 1", "relu", "clip 0 6",
// "unary EXP shift 0 scale 1", "sum alpha 0" (the add layer; "add" is the
// broadcasting one), "softmax -1", "constant [2, 3] {1, 2, ...}"; the compute
// layers with their sizes and weight counts ("convolution out 8
// kernel-channels 4 groups 1 kernel [3, 3] stride [1, 1] dilation [1, 1]
// valid [1, 1] [1, 1] bias 1 values 288 8", "inner-product 512 -> 10 bias 0
// values 5120 0", "batchnorm 32 eps 1e-05 mean-var 0 instance 0 values 32 32
// 32 32", "squeeze [-1, -2]").

#include <string>

#include "Vendor/Apple/CoreML/Format/CoremlFormat.pb.h"

namespace kova {
namespace ucml {
namespace test {

std::string PrintCoremlModel(const CoreML::Specification::Model& model);
std::string PrintCoremlFeature(const CoreML::Specification::FeatureDescription& feature);
std::string PrintCoremlLayer(const CoreML::Specification::NeuralNetworkLayer& layer);

} // namespace test
} // namespace ucml
} // namespace kova
