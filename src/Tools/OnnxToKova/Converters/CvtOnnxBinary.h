#pragma once

// Element-wise binary converters (Add, Sub, comparisons, logic, BitShift):
// one Binary operator whose record names the operation. The first operand is
// always a read-write tensor; a constant second operand becomes the
// operator's weight, a run-time one its second read-write input.

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxBinaryBase : public CvtOnnxBase {
public:
    static constexpr int kNumFixedInputs = 1;

    CvtOnnxBinaryBase(const Context& context, const std::string& opType, int numFixedInputs)
        : CvtOnnxBase(context, opType, numFixedInputs) {
        mOperator.kind = dnn::OperatorKindBinary;
    }

    bool SetInputOutput() override;
    // Exactly two node inputs; the second becomes the weight when it was not
    // mapped as a read-write input.
    bool AddWeight() override;

protected:
    dnn::DnnOpBinaryParams& Binary() { return mOperator.params.BinaryParams; }
};

#define KOVA_CVT_ONNX_BINARY(Class, key, kind)                                                                         \
    class Class : public CvtOnnxBinaryBase {                                                                           \
    public:                                                                                                            \
        static constexpr const char* kOpType = key;                                                                    \
        explicit Class(const Context& context) : CvtOnnxBinaryBase(context, kOpType, kNumFixedInputs) {                \
            Binary().binaryKind = dnn::kind;                                                                           \
        }                                                                                                              \
    };

KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryAdd, "Add", BinaryKindAdd)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinarySub, "Sub", BinaryKindSub)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryMul, "Mul", BinaryKindMul)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryDiv, "Div", BinaryKindDiv)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryPow, "Pow", BinaryKindPow)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryMax, "Max", BinaryKindMax)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryMin, "Min", BinaryKindMin)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryMean, "Mean", BinaryKindMean)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryAnd, "And", BinaryKindAnd)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryOr, "Or", BinaryKindOr)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryXor, "Xor", BinaryKindXor)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryEqual, "Equal", BinaryKindEqual)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryGreater, "Greater", BinaryKindGreater)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryGreaterEqual, "GreaterOrEqual", BinaryKindGreaterEqual)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryLess, "Less", BinaryKindLess)
KOVA_CVT_ONNX_BINARY(CvtOnnxBinaryLessEqual, "LessOrEqual", BinaryKindLessEqual)

#undef KOVA_CVT_ONNX_BINARY

// BitShift: the shift amounts, ONNX's second input, reach the operator as
// the other binary operands do. The direction is "LEFT" or "RIGHT"; any other
// value refuses the node.
class CvtOnnxBitShift : public CvtOnnxBinaryBase {
public:
    static constexpr const char* kOpType = "BitShift";
    explicit CvtOnnxBitShift(const Context& context) : CvtOnnxBinaryBase(context, kOpType, kNumFixedInputs) {}
    bool ConvertParam() override;
};

} // namespace onnxtokova
} // namespace kova
