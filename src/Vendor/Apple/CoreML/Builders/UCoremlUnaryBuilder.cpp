/*
 * Maps each unary kind onto a CoreML layer. Most kinds go to the unary-function layer through
 * SetFunction. Trigonometric, rounding and erf kinds set the layer of the same name. Negation and
 * expm1 reuse the linear builder. Each call sets exactly one of the layer's parameter messages.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlUnaryBuilder.h"

#include "DNN/DnnOpParams.h"
#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLinearBuilder.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

bool CoremlUnaryBuilder::SetFunction(int operation, float shift, float scale) {
    cml::UnaryFunctionLayerParams* function = mpLayer->mutable_unary();
    // The operation number is cast straight to CoreML's enumeration, so callers pass CoreML's own
    // constants.
    function->set_type(static_cast<cml::UnaryFunctionLayerParams_Operation>(operation));
    function->set_shift(shift);
    function->set_scale(scale);
    return true;
}

bool CoremlUnaryBuilder::SetParams(const CoremlUnaryParams& params) {
    if (mpLayer == nullptr) return false;
    // Only unary-function kinds use the scale; kinds mapped to named layers or to the linear
    // builder ignore it. The shift is 0 everywhere except log1p.
    const float scale = params.scale;
    switch (params.unaryKind) {
    case dnn::UnaryKindAbs: return SetFunction(cml::UnaryFunctionLayerParams_Operation_ABS, 0.0f, scale);
    case dnn::UnaryKindNeg: {
        CoremlLinearBuilder linear(mModelBuilder, mpLayer);
        // Negation is the linear layer -1 * x + 0, built on this same layer.
        return linear.SetParams(-1.0f, 0.0f);
    }
    case dnn::UnaryKindCeil: mpLayer->mutable_ceil(); return true;
    case dnn::UnaryKindFloor: mpLayer->mutable_floor(); return true;
    case dnn::UnaryKindErf: mpLayer->mutable_erf(); return true;
    case dnn::UnaryKindReciprocal: return SetFunction(cml::UnaryFunctionLayerParams_Operation_INVERSE, 0.0f, scale);
    case dnn::UnaryKindSqrt: return SetFunction(cml::UnaryFunctionLayerParams_Operation_SQRT, 0.0f, scale);
    case dnn::UnaryKindExp: return SetFunction(cml::UnaryFunctionLayerParams_Operation_EXP, 0.0f, scale);
    case dnn::UnaryKindLog: return SetFunction(cml::UnaryFunctionLayerParams_Operation_LOG, 0.0f, scale);
    case dnn::UnaryKindAcos: mpLayer->mutable_acos(); return true;
    case dnn::UnaryKindAcosh: mpLayer->mutable_acosh(); return true;
    case dnn::UnaryKindCos: mpLayer->mutable_cos(); return true;
    case dnn::UnaryKindCosh: mpLayer->mutable_cosh(); return true;
    case dnn::UnaryKindAsin: mpLayer->mutable_asin(); return true;
    case dnn::UnaryKindAsinh: mpLayer->mutable_asinh(); return true;
    case dnn::UnaryKindSin: mpLayer->mutable_sin(); return true;
    case dnn::UnaryKindSinh: mpLayer->mutable_sinh(); return true;
    case dnn::UnaryKindAtan: mpLayer->mutable_atan(); return true;
    case dnn::UnaryKindAtanh: mpLayer->mutable_atanh(); return true;
    case dnn::UnaryKindTan: mpLayer->mutable_tan(); return true;
    case dnn::UnaryKindTanh: mpLayer->mutable_tanh(); return true;
    case dnn::UnaryKindExpM1: {
        // This layer computes exp(scale * x) first, and the epilogue subtracts 1 from its result.
        // For example, x = 0 gives exp(0) - 1 = 0.
        SetFunction(cml::UnaryFunctionLayerParams_Operation_EXP, 0.0f, scale);
        cml::NeuralNetworkLayer* minusOne = AddNamedEpilogueLayer(-1, "_linear");
        if (minusOne == nullptr) return false;
        CoremlLinearBuilder linear(mModelBuilder, minusOne);
        return linear.SetParams(1.0f, -1.0f);
    }
    // A shift of 1 gives log(scale * x + 1), which equals log1p when the scale is 1. For example,
    // x = 0 gives log(1) = 0.
    case dnn::UnaryKindLog1P: return SetFunction(cml::UnaryFunctionLayerParams_Operation_LOG, 1.0f, scale);
    default: KV_LOGE << "[CoreML] Unary " << params.unaryKind << " is NOT supported by CoreML"; return false;
    }
}

} // namespace ucml
} // namespace kova
