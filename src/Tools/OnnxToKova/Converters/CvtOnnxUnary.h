#pragma once

// Element-wise unary converters (Neg, Sqrt, trigonometry, ...): every class sets its unaryKind.
// The base fixes the operator kind; the classes and their conversion
// steps derive from it.

#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxUnaryBase : public CvtOnnxBase {
public:
    CvtOnnxUnaryBase(const Context& context, const std::string& opType, int numFixedInputs)
        : CvtOnnxBase(context, opType, numFixedInputs) {
        mOperator.kind = dnn::OperatorKindUnary;
    }
};

} // namespace onnxtokova
} // namespace kova
