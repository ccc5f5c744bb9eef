#pragma once

// Convolution converters (Conv, ConvTranspose). The operator kind depends on
// the rank of the filter initialiser (3, 4 or 5: one, two or three spatial
// axes), never on the data input, so construction leaves it unset (-1) and
// the parameter step chooses it. Filter and optional bias become weights;
// only the data input is a read-write input.

#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxConvBase : public CvtOnnxBase {
public:
    CvtOnnxConvBase(const Context& context, const std::string& opType, int numFixedInputs)
        : CvtOnnxBase(context, opType, numFixedInputs) {}

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    bool AddWeight() override;

protected:
    // The node's filter input when the count of inputs is 2 or 3 (logs the
    // count otherwise); null without an initialiser.
    const dnn::DnnReadOnlyOperand* Filter();

    // Set by ConvTranspose: its "output_padding" is folded into the pads.
    bool mTranspose = false;
};

class CvtOnnxConv : public CvtOnnxConvBase {
public:
    static constexpr const char* kOpType = "Conv";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxConv(const Context& context) : CvtOnnxConvBase(context, kOpType, kNumFixedInputs) {}
};

// The filter arrives as the model preparation leaves it: ONNX's
// (C, M / group, k...) rearranged to (M, C / group, k...), which is read
// exactly as a Conv filter.
class CvtOnnxConvTranspose : public CvtOnnxConvBase {
public:
    static constexpr const char* kOpType = "ConvTranspose";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxConvTranspose(const Context& context) : CvtOnnxConvBase(context, kOpType, kNumFixedInputs) {
        mTranspose = true;
    }

    bool ConvertParam() override;
};

} // namespace onnxtokova
} // namespace kova
