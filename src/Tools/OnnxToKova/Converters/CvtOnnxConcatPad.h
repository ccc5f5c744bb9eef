#pragma once

// Concat and Pad converters. Pad bridges the two ONNX forms of the node:
// pads and fill value as attributes (up to opset 10) or as inputs. Constant
// pads and fill values are copied into the record; pads computed at run time
// stay a read-write input and make the operator's shape dynamic.

#include "DNN/DnnOpParams.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

// Every input, constants included, is a read-write input.
class CvtOnnxConcat : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Concat";
    static constexpr int kNumFixedInputs = 2147483647;
    explicit CvtOnnxConcat(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindConcat;
    }
    bool SetInputOutput() override;
    bool ConvertParam() override;
};

class CvtOnnxPad : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Pad";
    static constexpr int kNumFixedInputs = 1;
    explicit CvtOnnxPad(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindPad;
    }
    bool SetInputOutput() override { return SetInputOutputBase(true, {}, {}); }
    bool ConvertParam() override;

private:
    bool ReadBoundaryMode();
    bool ReadFillValue();
    bool ReadPads();
    // Splits 2m values into m leading and m trailing pads.
    bool StorePads(const long long* values, long long count);
    dnn::DnnOpPadParams& Params() { return mOperator.params.PadParams; }
};

} // namespace onnxtokova
} // namespace kova
