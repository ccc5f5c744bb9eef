/*
 * Picks the broadcasting CoreML layer for a binary kind by setting one field of the layer. Mean is
 * built as an add followed by a linear epilogue scaling by 0.5, so its result comes from the
 * epilogue layer. AddWeight attaches a constant as the second input through the inherited
 * AddInput.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlBinaryNDBuilder.h"

#include "DNN/DnnOpParams.h"
#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLinearBuilder.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

void LogUnsupportedBinary(int binaryKind) {
    KV_LOGE << "[CoreML] Binary " << binaryKind << " is NOT supported by CoreML";
}

bool CoremlBinaryNDBuilder::SetParams(int binaryKind) {
    if (mpLayer == nullptr) return false;
    switch (binaryKind) {
    case dnn::BinaryKindAdd: mpLayer->mutable_addbroadcastable(); return true;
    case dnn::BinaryKindSub: mpLayer->mutable_subtractbroadcastable(); return true;
    case dnn::BinaryKindMul: mpLayer->mutable_multiplybroadcastable(); return true;
    case dnn::BinaryKindDiv: mpLayer->mutable_dividebroadcastable(); return true;
    case dnn::BinaryKindPow: mpLayer->mutable_powbroadcastable(); return true;
    case dnn::BinaryKindMax: mpLayer->mutable_maxbroadcastable(); return true;
    case dnn::BinaryKindMin: mpLayer->mutable_minbroadcastable(); return true;
    // Mean is (a + b) / 2: for a = 3 and b = 5, the add gives 8 and the linear epilogue gives 8 *
    // 0.5 + 0 = 4.
    case dnn::BinaryKindMean: {
        mpLayer->mutable_addbroadcastable();
        cml::NeuralNetworkLayer* half = AddNamedEpilogueLayer(-1, "_linear");
        // A null epilogue fails the whole kind, although the add field is already set on the layer
        // by then.
        if (half == nullptr) return false;
        CoremlLinearBuilder linear(mModelBuilder, half);
        return linear.SetParams(0.5f, 0.0f);
    }
    case dnn::BinaryKindAnd: mpLayer->mutable_logicaland(); return true;
    case dnn::BinaryKindOr: mpLayer->mutable_logicalor(); return true;
    case dnn::BinaryKindXor: mpLayer->mutable_logicalxor(); return true;
    case dnn::BinaryKindEqual: mpLayer->mutable_equal(); return true;
    case dnn::BinaryKindNotEqual: mpLayer->mutable_notequal(); return true;
    case dnn::BinaryKindGreater: mpLayer->mutable_greaterthan(); return true;
    case dnn::BinaryKindGreaterEqual: mpLayer->mutable_greaterequal(); return true;
    case dnn::BinaryKindLess: mpLayer->mutable_lessthan(); return true;
    case dnn::BinaryKindLessEqual: mpLayer->mutable_lessequal(); return true;
    default: LogUnsupportedBinary(binaryKind); return false;
    }
}

bool CoremlBinaryNDBuilder::AddWeight(const std::string& name, int rank, const int* sizes) {
    // Checks mpInputLayer rather than mpLayer: the second input can be added only while that layer
    // has just its first input and input tensor.
    if (mpInputLayer == nullptr || mpInputLayer->input_size() != 1 || mpInputLayer->inputtensor_size() != 1) {
        return false;
    }
    return AddInput(name, rank, sizes);
}

} // namespace ucml
} // namespace kova
