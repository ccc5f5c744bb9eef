#pragma once

// ArgMax and ArgMin: one ArgMaxMin operator each, told apart by isArgMax.

#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxArgMaxMin : public CvtOnnxBase {
public:
    static constexpr int kNumFixedInputs = 2147483647;

    CvtOnnxArgMaxMin(const Context& context, const std::string& opType, bool isMax)
        : CvtOnnxBase(context, opType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindArgMaxMin;
        mOperator.params.ArgMaxMinParams.isArgMax = isMax ? 1 : 0;
    }

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
};

class CvtOnnxArgMax : public CvtOnnxArgMaxMin {
public:
    static constexpr const char* kOpType = "ArgMax";
    explicit CvtOnnxArgMax(const Context& context) : CvtOnnxArgMaxMin(context, kOpType, true) {}
};

class CvtOnnxArgMin : public CvtOnnxArgMaxMin {
public:
    static constexpr const char* kOpType = "ArgMin";
    explicit CvtOnnxArgMin(const Context& context) : CvtOnnxArgMaxMin(context, kOpType, false) {}
};

// Refuses (with the node's label) an axis outside [-8, 8), the largest rank.
bool CheckAxisInRank(const std::string& label, int axis);

} // namespace onnxtokova
} // namespace kova
