#pragma once

// The static slice layer: per axis a begin, an end and a stride; a set mask
// makes CoreML ignore that begin (end) and take the axis from its start (to
// its end).

#include <cstdint>
#include <vector>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

struct CoremlSliceParams {
    std::vector<int64_t> beginIds;
    std::vector<uint8_t> beginMasks;
    std::vector<int64_t> endIds;
    std::vector<uint8_t> endMasks;
    std::vector<int64_t> strides;
};

class CoremlSliceBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // False, saying nothing, unless each list has one entry per axis of the
    // layer's first input tensor.
    bool SetParams(const CoremlSliceParams& params);
};

} // namespace ucml
} // namespace kova
