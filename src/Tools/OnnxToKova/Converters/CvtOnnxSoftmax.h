#pragma once

// Softmax and LogSoftmax: one Softmax operator over a single axis. Below
// opset 13 ONNX coerces the input to 2-D at the axis (axis 1 by default);
// that equals the single-axis form only when at most one dimension after
// the axis is above 1, so other nodes of those opsets are refused.

#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxSoftmaxBase : public CvtOnnxBase {
public:
    static constexpr int kNumFixedInputs = 2147483647;

    CvtOnnxSoftmaxBase(const Context& context, const std::string& opType, bool isLog);

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }

private:
    bool mIsLog;
};

class CvtOnnxSoftmax : public CvtOnnxSoftmaxBase {
public:
    static constexpr const char* kOpType = "Softmax";
    explicit CvtOnnxSoftmax(const Context& context) : CvtOnnxSoftmaxBase(context, kOpType, false) {}
};

class CvtOnnxLogSoftmax : public CvtOnnxSoftmaxBase {
public:
    static constexpr const char* kOpType = "LogSoftmax";
    explicit CvtOnnxLogSoftmax(const Context& context) : CvtOnnxSoftmaxBase(context, kOpType, true) {}
};

} // namespace onnxtokova
} // namespace kova
