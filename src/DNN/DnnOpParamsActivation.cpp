// One activation record evaluated on one value; the recurrent layers apply
// their gate, candidate and output activations through it.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvUtilities.h"

#include <cmath>

namespace kova {
namespace dnn {

// One value through the record's activation, in single precision with the C
// library's functions. max and min follow IEEE maxNum/minNum (a NaN operand
// yields the other operand); "fused" forms round a * b + c once.
float DnnOpActivationParams::ApplyActivation(float x, float slope) const {
    const float alpha = constA;
    const float beta = constB;
    switch (activationKind) {
    case ActivationKindNone: return x;
    case ActivationKindAbs: return std::fabs(x);
    case ActivationKindClip: return std::fmin(std::fmax(x, alpha), beta);
    case ActivationKindHardSigmoid: return std::fmin(std::fmax(std::fma(alpha, x, beta), 0.f), 1.f);
    case ActivationKindHardSwish: return std::fmin(std::fmax(std::fma(alpha, x, beta), 0.f), 1.f) * x;
    case ActivationKindHSigmoid: return std::fmin(std::fmax(x + 3.f, 0.f), 6.f) * 0.16666667f;
    case ActivationKindHSwish: return (x * 0.16666667f) * std::fmin(std::fmax(x + 3.f, 0.f), 6.f);
    case ActivationKindLeakyReLU: return x >= 0.f ? x : alpha * x;
    case ActivationKindLinear: return std::fma(alpha, x, beta);
    case ActivationKindPReLU: return x >= 0.f ? x : slope * x;
    case ActivationKindReLU: return std::fmax(x, 0.f);
    case ActivationKindReLUN: return x >= 0.f ? std::fmin(x, beta) : alpha * x;
    case ActivationKindSELU: return x >= 0.f ? beta * x : beta * (alpha * std::expm1(x));
    case ActivationKindSigmoid: return 1.f / (std::exp(-x) + 1.f);
    case ActivationKindSoftPlus: return std::log(std::exp(beta * x) + 1.f) * alpha;
    case ActivationKindSoftSign: return x / (std::fabs(x) + 1.f);
    case ActivationKindSwish: return x / (std::exp(alpha * (-x)) + 1.f);
    case ActivationKindTanh: return alpha * std::tanh(beta * x);
    case ActivationKindThreshold: return x <= alpha ? 0.f : 1.f;
    case ActivationKindThrReLU: return x <= alpha ? 0.f : x;
    case ActivationKindGELU: return std::fma(std::erf(x * 0.70710677f), 0.5f * x, 0.5f * x);
    default:
        // Validation keeps the kind in range: any other value is a broken record.
        KV_CHECK(false);
        return x;
    }
}

} // namespace dnn
} // namespace kova
