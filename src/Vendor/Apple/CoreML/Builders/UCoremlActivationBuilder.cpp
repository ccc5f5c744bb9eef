/*
 * Fills in a CoreML layer for one kova activation kind. Where CoreML has a matching activation it
 * is used directly; otherwise the activation is built from a linear layer followed by clip or
 * multiply epilogue layers, which are added through the two helpers. The steps are chained with
 * `&&`, so a failed step stops the ones after it. Unsupported kinds and rejected parameters return
 * false.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"

#include "DNN/DnnOpParams.h"
#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlClipBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLinearBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlUnaryBuilder.h"
#include "Vendor/Apple/CoreML/UCoremlPlatform.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

bool CoremlActivationBuilder::AddClipEpilogue(float lower, float upper) {
    cml::NeuralNetworkLayer* clip = AddNamedEpilogueLayer(-1, "_clip");
    if (clip == nullptr) return false;
    CoremlClipBuilder builder(mModelBuilder, clip);
    return builder.SetParams(lower, upper);
}

// Only sets the layer kind to multiply; which tensors it multiplies depends on AddEpilogueLayer,
// called here with 0.
bool CoremlActivationBuilder::AddMultiplyByInputEpilogue() {
    cml::NeuralNetworkLayer* multiply = AddEpilogueLayer(0);
    if (multiply == nullptr) return false;
    multiply->mutable_multiply();
    return true;
}

// slopeKind, slopes and slopeCount are read only by the PReLU case.
bool CoremlActivationBuilder::SetParams(const CoremlActivationParams& params, int slopeKind, const void* slopes,
                                        int64_t slopeCount) {
    if (mpLayer == nullptr) return false;
    const float alpha = params.alpha;
    const float beta = params.beta;
    // Built for every kind, but only the cases that call it write through it.
    CoremlLinearBuilder linear(mModelBuilder, mpLayer);
    switch (params.activationKind) {
    case dnn::ActivationKindNone: return linear.SetParams(1.0f, 0.0f);
    case dnn::ActivationKindAbs: {
        // These cases give the layer a suffix matching the kind they write before the sub-builder
        // fills it.
        mpLayer->set_name(mpLayer->name() + "_unary");
        CoremlUnaryBuilder unary(mModelBuilder, mpLayer);
        return unary.SetParams({dnn::UnaryKindAbs, 1.0f});
    }
    case dnn::ActivationKindClip: {
        mpLayer->set_name(mpLayer->name() + "_clip");
        CoremlClipBuilder clip(mModelBuilder, mpLayer);
        return clip.SetParams(alpha, beta);
    }
    // Computes alpha·x + beta, then clips it. For example, alpha 0.2, beta 0.5 and x = 1 give 0.7,
    // which lies inside [0, 1] and passes through unchanged; HardSwish then adds the multiply
    // epilogue.
    case dnn::ActivationKindHardSigmoid: return linear.SetParams(alpha, beta) && AddClipEpilogue(0.0f, 1.0f);
    case dnn::ActivationKindHardSwish:
        return linear.SetParams(alpha, beta) && AddClipEpilogue(0.0f, 1.0f) && AddMultiplyByInputEpilogue();
    // x / 6 + 0.5 clipped to [0, 1] is ReLU6(x + 3) / 6; 1/6 in single precision.
    case dnn::ActivationKindHSigmoid: return linear.SetParams(0.16666667f, 0.5f) && AddClipEpilogue(0.0f, 1.0f);
    // Like HSigmoid plus the multiply epilogue. For x = 3, 3/6 + 0.5 = 1 sits at the clip's upper
    // edge.
    case dnn::ActivationKindHSwish:
        return linear.SetParams(0.16666667f, 0.5f) && AddClipEpilogue(0.0f, 1.0f) && AddMultiplyByInputEpilogue();
    case dnn::ActivationKindLeakyReLU:
        mpLayer->mutable_activation()->mutable_leakyrelu()->set_alpha(alpha);
        return true;
    case dnn::ActivationKindLinear: return linear.SetParams(alpha, beta);
    case dnn::ActivationKindPReLU:
        return SetWeight(mpLayer->mutable_activation()->mutable_prelu()->mutable_alpha(), slopeKind, slopes,
                         slopeCount);
    case dnn::ActivationKindReLU: mpLayer->mutable_activation()->mutable_relu(); return true;
    case dnn::ActivationKindReLUN: {
        // Negative bounds are rejected. With alpha 0 a plain clip to [0, beta] does the job; any
        // other alpha needs a clamped ReLU, which is available only from system major version
        // ClampedReLUSystemMajor on.
        if (beta < 0.0f || alpha < 0.0f) return false;
        if (alpha == 0.0f) {
            mpLayer->set_name(mpLayer->name() + "_clip");
            CoremlClipBuilder clip(mModelBuilder, mpLayer);
            return clip.SetParams(0.0f, beta);
        }
        if (!SystemVersionAtLeast(Platform().SystemVersion(), ClampedReLUSystemMajor, 0)) return false;
        cml::ClampedReLULayerParams* clamped = mpLayer->mutable_clampedrelu();
        clamped->set_alpha(alpha);
        clamped->set_beta(beta);
        return true;
    }
    case dnn::ActivationKindSELU: {
        mpLayer->mutable_activation()->mutable_elu()->set_alpha(alpha);
        // The ELU carries alpha. A separate scaling layer is added only when beta is not 1; for
        // example, beta 1.0507 appends a linear layer computing 1.0507·y.
        if (beta == 1.0f) return true;
        cml::NeuralNetworkLayer* scale = AddNamedEpilogueLayer(-1, "_linear");
        if (scale == nullptr) return false;
        CoremlLinearBuilder scaling(mModelBuilder, scale);
        return scaling.SetParams(beta, 0.0f);
    }
    case dnn::ActivationKindSigmoid: mpLayer->mutable_activation()->mutable_sigmoid(); return true;
    case dnn::ActivationKindSoftPlus: {
        // Plain softplus is used only when both parameters are 1; otherwise both go into the
        // parametric form as one-element float weights.
        if (alpha == 1.0f && beta == 1.0f) {
            mpLayer->mutable_activation()->mutable_softplus();
            return true;
        }
        cml::ActivationParametricSoftplus* softplus = mpLayer->mutable_activation()->mutable_parametricsoftplus();
        return SetWeight(softplus->mutable_alpha(), StorageDataKindFloat32, &alpha, 1) &&
               SetWeight(softplus->mutable_beta(), StorageDataKindFloat32, &beta, 1);
    }
    case dnn::ActivationKindSoftSign: mpLayer->mutable_activation()->mutable_softsign(); return true;
    case dnn::ActivationKindSwish:
        // Only alpha 1 is supported: a sigmoid followed by the multiply epilogue.
        if (alpha != 1.0f) return false;
        mpLayer->mutable_activation()->mutable_sigmoid();
        return AddMultiplyByInputEpilogue();
    case dnn::ActivationKindTanh: {
        // Both parameters 1 gives plain tanh; any other values give the scaled form.
        if (alpha == 1.0f && beta == 1.0f) {
            mpLayer->mutable_activation()->mutable_tanh();
            return true;
        }
        cml::ActivationScaledTanh* scaled = mpLayer->mutable_activation()->mutable_scaledtanh();
        scaled->set_alpha(alpha);
        scaled->set_beta(beta);
        return true;
    }
    // Writes a greater-than comparison layer against alpha rather than an activation.
    case dnn::ActivationKindThreshold: mpLayer->mutable_greaterthan()->set_alpha(alpha); return true;
    case dnn::ActivationKindThrReLU:
        mpLayer->mutable_activation()->mutable_thresholdedrelu()->set_alpha(alpha);
        return true;
    case dnn::ActivationKindGELU:
        // geluMode is cast straight to the CoreML enum, so its numbering must match
        // GeluLayerParams_GeluMode.
        mpLayer->mutable_gelu()->set_mode(static_cast<cml::GeluLayerParams_GeluMode>(params.geluMode));
        return true;
    default: KV_LOGE << "[CoreML] Activation " << params.activationKind << " is NOT supported by CoreML"; return false;
    }
}

} // namespace ucml
} // namespace kova
