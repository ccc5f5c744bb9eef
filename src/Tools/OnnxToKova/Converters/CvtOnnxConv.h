#pragma once

// Convolution converters (Conv, ConvTranspose). The operator kind depends on
// the node's kernel rank, so construction leaves it unset (-1) and the
// parameter step chooses it.

#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxConvBase : public CvtOnnxBase {
public:
    CvtOnnxConvBase(const Context& context, const std::string& opType, int numFixedInputs)
        : CvtOnnxBase(context, opType, numFixedInputs) {}
};

} // namespace onnxtokova
} // namespace kova
