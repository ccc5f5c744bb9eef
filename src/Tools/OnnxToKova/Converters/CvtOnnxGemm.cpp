#include "Tools/OnnxToKova/Converters/CvtOnnxGemm.h"

#include "DNN/KvDnnOperatorKind.h"

namespace kova {
namespace onnxtokova {

CvtOnnxGemm::CvtOnnxGemm(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindFullyConnected;
    mOperator.params.FullyConnectedParams.activation = {dnn::ActivationKindNone, 0.0f, 0.0f};
}

CvtOnnxMatMul::CvtOnnxMatMul(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindMatMul;
    mOperator.params.MatMulParams.activation = {dnn::ActivationKindNone, 0.0f, 0.0f};
}

} // namespace onnxtokova
} // namespace kova
