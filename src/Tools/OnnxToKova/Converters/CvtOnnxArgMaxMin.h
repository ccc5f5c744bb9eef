#pragma once

// Arg-max and arg-min converters: each class sets the arg-max flag.
// The base fixes the operator kind; the classes and their conversion
// steps derive from it.

#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxArgMaxMin : public CvtOnnxBase {
public:
    CvtOnnxArgMaxMin(const Context& context, const std::string& opType, int numFixedInputs)
        : CvtOnnxBase(context, opType, numFixedInputs) {
        mOperator.kind = dnn::OperatorKindArgMaxMin;
    }
};

} // namespace onnxtokova
} // namespace kova
