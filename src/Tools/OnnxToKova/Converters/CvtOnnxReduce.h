#pragma once

// Reduction converters (ReduceSum, ReduceMean, ...): every class sets its
// reduceKind. One node becomes one Reduce operator carrying the whole axis
// list. The axes come from the "axes" attribute, or from a constant second
// input where the opset moved them there (ReduceSum from opset 13, the
// others from opset 18); a run-time axes tensor is refused at mapping.

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxReduceBase : public CvtOnnxBase {
public:
    static constexpr int kNumFixedInputs = 1;

    CvtOnnxReduceBase(const Context& context, const std::string& opType, int kind)
        : CvtOnnxBase(context, opType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindReduce;
        mOperator.params.ReduceParams.reduceKind = kind;
    }

    bool ConvertParam() override;
    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    bool AddWeight() override;

private:
    // The axes travel in a second input rather than in the attribute.
    bool AxesFromInput() const;
    // The axes of a constant second input, where the opset puts them there.
    bool ReadAxesInput();
};

#define KOVA_CVT_ONNX_REDUCE(Class, key, kind)                                                                         \
    class Class : public CvtOnnxReduceBase {                                                                           \
    public:                                                                                                            \
        static constexpr const char* kOpType = key;                                                                    \
        explicit Class(const Context& context) : CvtOnnxReduceBase(context, kOpType, dnn::kind) {}                     \
    };

KOVA_CVT_ONNX_REDUCE(CvtOnnxReduceL1, "ReduceL1", ReduceKindL1)
KOVA_CVT_ONNX_REDUCE(CvtOnnxReduceL2, "ReduceL2", ReduceKindL2)
KOVA_CVT_ONNX_REDUCE(CvtOnnxReduceLogSum, "ReduceLogSum", ReduceKindLogSum)
KOVA_CVT_ONNX_REDUCE(CvtOnnxReduceLogSumExp, "ReduceLogSumExp", ReduceKindLogSumExp)
KOVA_CVT_ONNX_REDUCE(CvtOnnxReduceMax, "ReduceMax", ReduceKindMax)
KOVA_CVT_ONNX_REDUCE(CvtOnnxReduceMean, "ReduceMean", ReduceKindMean)
KOVA_CVT_ONNX_REDUCE(CvtOnnxReduceMin, "ReduceMin", ReduceKindMin)
KOVA_CVT_ONNX_REDUCE(CvtOnnxReduceProd, "ReduceProd", ReduceKindProd)
KOVA_CVT_ONNX_REDUCE(CvtOnnxReduceSum, "ReduceSum", ReduceKindSum)
KOVA_CVT_ONNX_REDUCE(CvtOnnxReduceSumSquare, "ReduceSumSquare", ReduceKindSumSquare)

#undef KOVA_CVT_ONNX_REDUCE

} // namespace onnxtokova
} // namespace kova
