#pragma once

// Activation converters: an ONNX element-wise activation node becomes one
// Activation operator whose record names the function and its two constants.
// Every one maps exactly one read-write input (the data) and one output, so a
// constant extra input (Clip's bounds, PRelu's slope) is read by the
// converter, and a run-time one refuses the node.

#include "DNN/DnnOpParams.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

class CvtOnnxNeuronBase : public CvtOnnxBase {
public:
    static constexpr int kNumFixedInputs = 0;

    // Operator kind Activation, the given function with both constants 0.
    CvtOnnxNeuronBase(const Context& context, dnn::EActivationKind kind, const std::string& opType);

    bool SetInputOutput() override { return SetOneInputOneOutput(); }

protected:
    dnn::DnnOpActivationParams& Activation() { return mOperator.params.ActivationParams; }
    // Sets constA and constB; attributes the node lacks keep their defaults.
    void ReadConstants(const char* nameA, float defaultA, const char* nameB, float defaultB);

    OnnxAttribute mAttributes;
};

// A converter whose constants are fixed at construction.
#define KOVA_CVT_ONNX_PLAIN_ACTIVATION(Class, key, kind)                                                               \
    class Class : public CvtOnnxNeuronBase {                                                                           \
    public:                                                                                                            \
        static constexpr const char* kOpType = key;                                                                    \
        explicit Class(const Context& context) : CvtOnnxNeuronBase(context, dnn::kind, kOpType) {}                     \
    };

KOVA_CVT_ONNX_PLAIN_ACTIVATION(CvtOnnxAbs, "Abs", ActivationKindAbs)
KOVA_CVT_ONNX_PLAIN_ACTIVATION(CvtOnnxGELU, "GELU", ActivationKindGELU)
KOVA_CVT_ONNX_PLAIN_ACTIVATION(CvtOnnxHSigmoid, "HSigmoid", ActivationKindHSigmoid)
KOVA_CVT_ONNX_PLAIN_ACTIVATION(CvtOnnxHSwish, "HSwish", ActivationKindHSwish)
KOVA_CVT_ONNX_PLAIN_ACTIVATION(CvtOnnxRelu, "Relu", ActivationKindReLU)
KOVA_CVT_ONNX_PLAIN_ACTIVATION(CvtOnnxSigmoid, "Sigmoid", ActivationKindSigmoid)
// ONNX spells the operator "Softsign".
KOVA_CVT_ONNX_PLAIN_ACTIVATION(CvtOnnxSoftSign, "Softsign", ActivationKindSoftSign)

#undef KOVA_CVT_ONNX_PLAIN_ACTIVATION

// min(max(x, 0), 6) as ReLUN with a zero negative slope and the bound 6.
class CvtOnnxRelu6 : public CvtOnnxNeuronBase {
public:
    static constexpr const char* kOpType = "Relu6";
    explicit CvtOnnxRelu6(const Context& context);
};

// Bounds from the attributes "min" and "max" up to opset 10, from the
// constant second and third inputs after it.
class CvtOnnxClip : public CvtOnnxNeuronBase {
public:
    static constexpr const char* kOpType = "Clip";
    explicit CvtOnnxClip(const Context& context) : CvtOnnxNeuronBase(context, dnn::ActivationKindClip, kOpType) {}
    bool ConvertParam() override;

private:
    // False (with a message for a data kind other than fp32 or fp16) when
    // the constant input holds no usable first value.
    bool ReadBound(const dnn::DnnReadOnlyOperand& operand, float& bound) const;
};

// The slope, a constant second input, becomes the operator's weight.
class CvtOnnxPRelu : public CvtOnnxNeuronBase {
public:
    static constexpr const char* kOpType = "PRelu";
    explicit CvtOnnxPRelu(const Context& context);
    bool ConvertParam() override;
    bool AddWeight() override;
};

// The attribute activations: each turns its ONNX attributes into constA and
// constB (defaults as ONNX gives them, in single precision).
#define KOVA_CVT_ONNX_ATTRIBUTE_ACTIVATION(Class, key, kind)                                                           \
    class Class : public CvtOnnxNeuronBase {                                                                           \
    public:                                                                                                            \
        static constexpr const char* kOpType = key;                                                                    \
        explicit Class(const Context& context) : CvtOnnxNeuronBase(context, dnn::kind, kOpType) {}                     \
        bool ConvertParam() override;                                                                                  \
    };

KOVA_CVT_ONNX_ATTRIBUTE_ACTIVATION(CvtOnnxElu, "Elu", ActivationKindSELU)
KOVA_CVT_ONNX_ATTRIBUTE_ACTIVATION(CvtOnnxHardSigmoid, "HardSigmoid", ActivationKindHardSigmoid)
KOVA_CVT_ONNX_ATTRIBUTE_ACTIVATION(CvtOnnxHardSwish, "HardSwish", ActivationKindHardSwish)
KOVA_CVT_ONNX_ATTRIBUTE_ACTIVATION(CvtOnnxLeakyRelu, "LeakyRelu", ActivationKindLeakyReLU)
KOVA_CVT_ONNX_ATTRIBUTE_ACTIVATION(CvtOnnxSelu, "Selu", ActivationKindSELU)
KOVA_CVT_ONNX_ATTRIBUTE_ACTIVATION(CvtOnnxSoftPlus, "Softplus", ActivationKindSoftPlus)
KOVA_CVT_ONNX_ATTRIBUTE_ACTIVATION(CvtOnnxTanh, "Tanh", ActivationKindTanh)
KOVA_CVT_ONNX_ATTRIBUTE_ACTIVATION(CvtOnnxThresholdedRelu, "ThresholdedRelu", ActivationKindThrReLU)

#undef KOVA_CVT_ONNX_ATTRIBUTE_ACTIVATION

} // namespace onnxtokova
} // namespace kova
