#pragma once

// The softmax layer over one axis; log-softmax adds a log epilogue named
// "Log" that also takes beta as the log's input scale (log(beta * softmax)).
// Beta is not applied otherwise: only softmax with beta 1 reaches CoreML.

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlSoftmaxParams {
    int axis = 0;
    float beta = 1.0f;
    bool log = false;
};

class CoremlSoftmaxBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // False without a layer or when the log epilogue cannot be added.
    bool SetParams(const CoremlSoftmaxParams& params);
};

} // namespace ucml
} // namespace kova
