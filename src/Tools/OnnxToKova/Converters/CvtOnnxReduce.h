#pragma once

// Reduction converters (ReduceSum, ReduceMean, ...): every class sets its reduceKind.
// The base fixes the operator kind; the classes and their conversion
// steps derive from it.

#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxReduceBase : public CvtOnnxBase {
public:
    CvtOnnxReduceBase(const Context& context, const std::string& opType, int numFixedInputs)
        : CvtOnnxBase(context, opType, numFixedInputs) {
        mOperator.kind = dnn::OperatorKindReduce;
    }
};

} // namespace onnxtokova
} // namespace kova
