#pragma once

// Element-wise one-input converters: the unary functions (Neg, Sqrt,
// trigonometry, ...), each setting its unaryKind; Cast, which reads its
// target from "to"; and Where, the three-input selection. Every input is a
// read-write tensor: a constant input maps only to the output of a Const
// operator the model preparation kept.

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxUnaryBase : public CvtOnnxBase {
public:
    static constexpr int kNumFixedInputs = 2147483647;

    CvtOnnxUnaryBase(const Context& context, const std::string& opType, int numFixedInputs)
        : CvtOnnxBase(context, opType, numFixedInputs) {
        mOperator.kind = dnn::OperatorKindUnary;
    }

    bool SetInputOutput() override { return SetOneInputOneOutput(); }
};

#define KOVA_CVT_ONNX_UNARY(key, kind)                                                                                 \
    class CvtOnnxUnary##key : public CvtOnnxUnaryBase {                                                                \
    public:                                                                                                            \
        static constexpr const char* kOpType = #key;                                                                   \
        explicit CvtOnnxUnary##key(const Context& context) : CvtOnnxUnaryBase(context, kOpType, kNumFixedInputs) {     \
            mOperator.params.UnaryParams.unaryKind = dnn::kind;                                                        \
        }                                                                                                              \
    };

KOVA_CVT_ONNX_UNARY(Neg, UnaryKindNeg)
KOVA_CVT_ONNX_UNARY(Ceil, UnaryKindCeil)
KOVA_CVT_ONNX_UNARY(Floor, UnaryKindFloor)
KOVA_CVT_ONNX_UNARY(Reciprocal, UnaryKindReciprocal)
KOVA_CVT_ONNX_UNARY(Sqrt, UnaryKindSqrt)
KOVA_CVT_ONNX_UNARY(Exp, UnaryKindExp)
KOVA_CVT_ONNX_UNARY(ExpM1, UnaryKindExpM1)
KOVA_CVT_ONNX_UNARY(Log, UnaryKindLog)
// The simplification renames ONNX's "Log1p" to this key.
KOVA_CVT_ONNX_UNARY(Log1P, UnaryKindLog1P)
KOVA_CVT_ONNX_UNARY(Erf, UnaryKindErf)
KOVA_CVT_ONNX_UNARY(Acos, UnaryKindAcos)
KOVA_CVT_ONNX_UNARY(Acosh, UnaryKindAcosh)
KOVA_CVT_ONNX_UNARY(Asin, UnaryKindAsin)
KOVA_CVT_ONNX_UNARY(Asinh, UnaryKindAsinh)
KOVA_CVT_ONNX_UNARY(Sin, UnaryKindSin)
KOVA_CVT_ONNX_UNARY(Sinh, UnaryKindSinh)
KOVA_CVT_ONNX_UNARY(Atan, UnaryKindAtan)
KOVA_CVT_ONNX_UNARY(Atanh, UnaryKindAtanh)
KOVA_CVT_ONNX_UNARY(Tan, UnaryKindTan)
KOVA_CVT_ONNX_UNARY(Not, UnaryKindNot)
KOVA_CVT_ONNX_UNARY(Cos, UnaryKindCos)

#undef KOVA_CVT_ONNX_UNARY

// The target kind from the ONNX element type in "to". BOOL is refused: the
// Cast operator narrows to u8 by keeping low-order bits and truncating
// floats, which would turn 0.5 or 256 into false.
class CvtOnnxCast : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Cast";
    static constexpr int kNumFixedInputs = 2147483647;

    explicit CvtOnnxCast(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindCast;
    }

    bool SetInputOutput() override { return SetOneInputOneOutput(); }
    bool ConvertParam() override;

    // The Cast target of an ONNX element type; false for a type without one.
    static bool TargetOf(int onnxType, int& dataKind);
};

// Condition, X and Y, in node order, all read-write.
class CvtOnnxWhere : public CvtOnnxBase {
public:
    static constexpr const char* kOpType = "Where";
    static constexpr int kNumFixedInputs = 2147483647;

    explicit CvtOnnxWhere(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
        mOperator.kind = dnn::OperatorKindWhere;
    }

    bool SetInputOutput() override;
};

} // namespace onnxtokova
} // namespace kova
