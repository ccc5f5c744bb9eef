#pragma once

// Operators that create or pass on data: a kept Constant node becomes a
// Const operator whose weight is its tensor; ConstantOfShape a ConstOfShape
// operator filled with one value, its shape a weight when constant or a
// read-write input read at shape calculation; Dropout an inference-time
// Dropout operator with its ratio (the mask output is not produced).

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxConstant : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Constant";
    static constexpr int kNumFixedInputs = 0;

    explicit CvtOnnxConstant(const Context& context);

    bool SetInputOutput() override;
    bool ConvertParam() override;
    bool AddWeight() override;
};

class CvtOnnxConstantOfShape : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "ConstantOfShape";
    static constexpr int kNumFixedInputs = 0;

    explicit CvtOnnxConstantOfShape(const Context& context);

    bool SetInputOutput() override;
    bool ConvertParam() override;
    bool AddWeight() override;

private:
    // The fill value from the attribute "value" (fp32 zero without it).
    bool ReadValue();
};

class CvtOnnxDropout : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Dropout";
    static constexpr int kNumFixedInputs = 2147483647;

    explicit CvtOnnxDropout(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindDropout;
    }

    bool SetInputOutput() override;
    bool ConvertParam() override;
};

} // namespace onnxtokova
} // namespace kova
