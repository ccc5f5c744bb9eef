#include "Tools/OnnxToKova/Converters/CvtOnnxNeuron.h"

#include <cstring>
#include <limits>

#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace onnxtokova {

CvtOnnxNeuronBase::CvtOnnxNeuronBase(const Context& context, dnn::EActivationKind kind, const std::string& opType)
    : CvtOnnxBase(context, opType, kNumFixedInputs), mAttributes(*context.mpNode) {
    mOperator.kind = dnn::OperatorKindActivation;
    Activation() = {kind, 0.0f, 0.0f};
}

void CvtOnnxNeuronBase::ReadConstants(const char* nameA, float defaultA, const char* nameB, float defaultB) {
    float a = defaultA;
    float b = defaultB;
    // A missing attribute keeps its default; it is never an error.
    if (nameA) (void)mAttributes.Get(a, nameA);
    if (nameB) (void)mAttributes.Get(b, nameB);
    Activation().constA = a;
    Activation().constB = b;
}

CvtOnnxRelu6::CvtOnnxRelu6(const Context& context) : CvtOnnxNeuronBase(context, dnn::ActivationKindReLUN, kOpType) {
    Activation().constA = 0.0f;
    Activation().constB = 6.0f;
}

bool CvtOnnxClip::ReadBound(const dnn::DnnReadOnlyOperand& operand, float& bound) const {
    const int kind = operand.tensorParams.dataKind;
    const size_t size = kind == StorageDataKindFloat16 ? sizeof(KvFloat::Float16) : sizeof(float);
    if (kind != StorageDataKindFloat32 && kind != StorageDataKindAny && kind != StorageDataKindFloat16) {
        KV_LOGE << mLabel << ": min param data type error";
        return false;
    }
    // Without a first value there is no bound to read.
    if (!operand.data.HasData() || operand.data.Size() < size) return false;
    if (kind == StorageDataKindFloat16) {
        uint16_t bits = 0;
        std::memcpy(&bits, operand.data.Data(), sizeof(bits));
        bound = KvFloat::Float16::FromBits(bits).ToFloat();
    } else {
        std::memcpy(&bound, operand.data.Data(), sizeof(bound));
    }
    return true;
}

bool CvtOnnxClip::ConvertParam() {
    float lower = std::numeric_limits<float>::lowest();
    float upper = std::numeric_limits<float>::max();
    if (mpOnnxModel->GetOpsetVersion() <= 10) {
        // Up to opset 10 the bounds are attributes, and both must be given.
        if (!mAttributes.Get(lower, "min").IsOk() || !mAttributes.Get(upper, "max").IsOk()) return false;
    } else {
        // A named bound that is not constant has already refused the node at
        // mapping, so a bound input without an operand is an empty name.
        const int count = mpNode->input_size();
        if (count >= 2) {
            const dnn::DnnReadOnlyOperand* min = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
            if (min && !ReadBound(*min, lower)) return false;
        }
        if (count >= 3) {
            const dnn::DnnReadOnlyOperand* max = mpOnnxModel->GetReadOnlyOperand(mpNode->input(2));
            if (max && !ReadBound(*max, upper)) return false;
        }
    }
    Activation().constA = lower;
    Activation().constB = upper;
    return true;
}

CvtOnnxPRelu::CvtOnnxPRelu(const Context& context) : CvtOnnxNeuronBase(context, dnn::ActivationKindPReLU, kOpType) {
    mOperator.inLayouts.assign(1, dnn::DnnPhyscLayout());
    mOperator.outLayouts.assign(1, dnn::DnnPhyscLayout());
    mOperator.physcLayout = dnn::DnnPhyscLayout();
}

bool CvtOnnxPRelu::ConvertParam() {
    if (mpNode->input_size() != 2) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 2, rather than: " << mpNode->input_size();
        return false;
    }
    const dnn::DnnReadOnlyOperand* slope = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    if (!slope) return false;
    const int kind = slope->tensorParams.dataKind;
    if (kind != StorageDataKindFloat32 && kind != StorageDataKindAny) {
        KV_LOGE << mLabel << ": Shape data type error";
        return false;
    }
    if (mVerbose) {
        const auto& shape = slope->tensorParams.logicShape;
        const bool channelShared = shape.Size() == 1 && shape[0] == 1;
        KV_LOGV << " ";
        KV_LOGV << "    channelShared = " << (channelShared ? "true" : "false");
    }
    // The operator applies one slope per channel (axis 1) or one for all.
    // ONNX broadcasts the slope against the input's trailing axes, so its
    // values are per channel only when the one extent above 1 lands on
    // axis 1: [C] on a rank-2 input, [C, 1, 1] or [1, C, 1, 1] on rank 4.
    const auto found = mpOnnxModel->mPReLUSlopeShapes.find(mpNode->input(1));
    if (found == mpOnnxModel->mPReLUSlopeShapes.end()) return true; // prepared elsewhere: already one-dimensional
    const dnn::DnnSizeLimitedArray<int, 8> original = found->second;
    int valuesAxis = -1; // position of the extent above 1 in the slope's shape
    for (int i = 0; i < original.Size(); ++i) {
        if (original[i] != 1) valuesAxis = i;
    }
    if (valuesAxis < 0) return true; // one slope for every element
    const std::string label = mLabel;
    return AfterShapes([label, original, valuesAxis](const dnn::DnnModel& model, dnn::DnnOperator& op, bool&) {
        if (op.inputs.empty() || !model.IsRWOperandIndexValid(op.inputs[0])) return false;
        const auto& input = model.readWriteOperands[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
        const int rank = input.Size();
        const int inputAxis = valuesAxis + rank - original.Size();
        if (original.Size() <= rank && inputAxis == 1 && input[1] == original[valuesAxis]) return true;
        std::string shape;
        for (int i = 0; i < original.Size(); ++i) shape += (i ? ", " : "") + std::to_string(original[i]);
        KV_LOGE << label << ": slope of shape [" << shape << "] is not one value per channel (axis 1) of an input of rank "
                << rank << "; only a single slope or one per channel is supported";
        return false;
    });
}

bool CvtOnnxPRelu::AddWeight() {
    const dnn::DnnReadOnlyOperand* slope = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    if (!slope) return false;
    mWeights.push_back(*slope);
    return true;
}

bool CvtOnnxElu::ConvertParam() {
    ReadConstants("alpha", 1.0f, nullptr, 1.0f);
    return true;
}

bool CvtOnnxHardSigmoid::ConvertParam() {
    ReadConstants("alpha", 0.2f, "beta", 0.5f);
    return true;
}

bool CvtOnnxHardSwish::ConvertParam() {
    ReadConstants("alpha", 1.0f / 6.0f, "beta", 0.5f);
    return true;
}

bool CvtOnnxLeakyRelu::ConvertParam() {
    ReadConstants("alpha", 0.01f, nullptr, 0.0f);
    return true;
}

// SELU scales both branches by constB: ONNX calls that factor "gamma".
bool CvtOnnxSelu::ConvertParam() {
    ReadConstants("alpha", 1.67326f, "gamma", 1.0507f);
    return true;
}

bool CvtOnnxSoftPlus::ConvertParam() {
    ReadConstants(nullptr, 1.0f, nullptr, 1.0f);
    return true;
}

bool CvtOnnxTanh::ConvertParam() {
    ReadConstants(nullptr, 1.0f, nullptr, 1.0f);
    return true;
}

bool CvtOnnxThresholdedRelu::ConvertParam() {
    ReadConstants("alpha", 1.0f, nullptr, 0.0f);
    return true;
}

} // namespace onnxtokova
} // namespace kova
