#pragma once

// The broadcasting binary layers: arithmetic, logic and comparisons of two
// inputs of NumPy-broadcast shapes. The mean is an add with a linear (0.5, 0)
// epilogue ("_linear"). A right operand that is a weight comes as a
// constant layer, connected with `AddWeight`.

#include <string>

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace ucml {

class CoremlBinaryNDBuilder : public CoremlLayerBuilder {
public:
    using CoremlLayerBuilder::CoremlLayerBuilder;

    // False without a layer, when the mean's epilogue cannot be added, and
    // for the bit shifts and kinds outside the enumeration ("[CoreML] Binary
    // <kind> is NOT supported by CoreML").
    bool SetParams(int binaryKind);
    // The constant's output as the second input; only while the layer has
    // exactly one input (and one input tensor), false otherwise.
    bool AddWeight(const std::string& name, int rank, const int* sizes);
};

// Logs the refusal of a binary kind, for the broadcasting and scalar forms.
void LogUnsupportedBinary(int binaryKind);

} // namespace ucml
} // namespace kova
