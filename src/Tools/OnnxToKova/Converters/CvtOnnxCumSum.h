#pragma once

// CumSum: one CumSum operator; the axis is a constant s32/s64 second input
// read into the record, or a run-time tensor mapped as the second input.

#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxCumSum : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "CumSum";
    static constexpr int kNumFixedInputs = 1;

    explicit CvtOnnxCumSum(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindCumSum;
    }

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetInputOutputBase(true, {}, {}); }
};

} // namespace onnxtokova
} // namespace kova
