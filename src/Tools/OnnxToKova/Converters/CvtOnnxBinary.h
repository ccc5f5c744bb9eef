#pragma once

// Element-wise binary converters (Add, Sub, comparisons, logic): every class sets its binaryKind.
// The base fixes the operator kind; the classes and their conversion
// steps derive from it.

#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxBinaryBase : public CvtOnnxBase {
public:
    CvtOnnxBinaryBase(const Context& context, const std::string& opType, int numFixedInputs)
        : CvtOnnxBase(context, opType, numFixedInputs) {
        mOperator.kind = dnn::OperatorKindBinary;
    }
};

} // namespace onnxtokova
} // namespace kova
