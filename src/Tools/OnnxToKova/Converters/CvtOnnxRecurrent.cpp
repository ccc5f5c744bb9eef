/*
 * Converts the ONNX recurrent nodes LSTM, GRU and RNN, which share one base told apart by its gate
 * count. SetInputOutput requires W and R, plus B and P when named, to be constants, and makes
 * run-time sequence_lens and initial states read-write inputs. ConvertParam reads direction,
 * hidden size, clip and activations, sets the has and dynamic flags, and fills mWeightInputs.
 * AddWeight then appends those constants in that order, adding input and recurrence biases
 * together except for the 3-gate kind. ConvertParam must run first, because AddWeight uses
 * mWeightInputs and the mDirections and mHiddenSize that ReadCommon stores.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxRecurrent.h"

#include <cstring>
#include <map>

#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace onnxtokova {

namespace {

// One table row: the Kova kind, and whether the function consumes the next activation_alpha or
// activation_beta value. With fixedConsts, both constants are written from the defaults; otherwise
// a default fills in only when its list has run out.
struct ActInfo {
    int activationKind;
    bool takesAlpha;
    bool takesBeta;
    bool fixedConsts;
    float defaultAlpha;
    float defaultBeta;
};

// ONNX's recurrent activation names. Built once, thread-safe (a function
// static), read-only afterwards.
const std::map<std::string, ActInfo>& ActivationTable() {
    // Affine and ScaledTanh reuse the Linear and Tanh kinds and read both constants from the
    // lists. Elu, Softplus and Tanh start from constants 1 and 1, and of these only Elu takes an
    // alpha that can replace its constA.
    static const std::map<std::string, ActInfo> table = {
        {"HardSigmoid", {dnn::ActivationKindHardSigmoid, true, true, false, 0.2f, 0.5f}},
        {"LeakyRelu", {dnn::ActivationKindLeakyReLU, true, false, false, 0.01f, 0.0f}},
        {"Affine", {dnn::ActivationKindLinear, true, true, false, 0.0f, 0.0f}},
        {"Relu", {dnn::ActivationKindReLU, false, false, false, 0.0f, 0.0f}},
        {"Elu", {dnn::ActivationKindSELU, true, false, true, 1.0f, 1.0f}},
        {"Sigmoid", {dnn::ActivationKindSigmoid, false, false, false, 0.0f, 0.0f}},
        {"Softplus", {dnn::ActivationKindSoftPlus, false, false, true, 1.0f, 1.0f}},
        {"Softsign", {dnn::ActivationKindSoftSign, false, false, false, 0.0f, 0.0f}},
        {"Tanh", {dnn::ActivationKindTanh, false, false, true, 1.0f, 1.0f}},
        {"ThresholdedRelu", {dnn::ActivationKindThrReLU, true, false, false, 1.0f, 0.0f}},
        {"ScaledTanh", {dnn::ActivationKindTanh, true, true, false, 0.0f, 0.0f}},
    };
    return table;
}

// These overloads let CombileBias add either element type in single precision.
float ToFloat(float v) {
    return v;
}
float ToFloat(KvFloat::Float16 v) {
    return KvFloat::Float16::FromBits(v.Bits()).ToFloat();
}

} // namespace

// alpha and beta are cursors shared across calls, and each function that takes a constant consumes
// the next value. For example, LeakyRelu, Sigmoid and HardSigmoid with alpha [0.1, 0.3] and beta
// [0.6] give 0.1 to LeakyRelu and 0.3 and 0.6 to HardSigmoid. With an empty beta list,
// HardSigmoid's constB would be 0.5.
bool SetActivation(dnn::DnnOpActivationParams& record, const std::string& name, const float*& alpha,
                   const float* alphaEnd, const float*& beta, const float* betaEnd) {
    const auto& table = ActivationTable();
    auto row = table.find(name);
    if (row == table.end()) {
        KV_LOGE << ": User defined activation is not valid !";
        return false;
    }
    const ActInfo& info = row->second;
    record.activationKind = info.activationKind;
    // The fixed constants are applied first, so a row that also takes alpha, such as Elu, can
    // still replace constA. A row that neither fixes nor takes a constant leaves that field as the
    // record held it.
    if (info.fixedConsts) {
        record.constA = info.defaultAlpha;
        record.constB = info.defaultBeta;
    }
    if (info.takesAlpha) record.constA = alpha != alphaEnd ? *alpha++ : info.defaultAlpha;
    if (info.takesBeta) record.constB = beta != betaEnd ? *beta++ : info.defaultBeta;
    return true;
}

template<typename T>
bool CombileBias(const dnn::DnnReadOnlyOperand* source, dnn::DnnReadOnlyOperand& target, int directions,
                 int perDirection) {
    if (!source || directions < 1 || perDirection < 1) return false;
    const size_t count = static_cast<size_t>(directions) * perDirection;
    // Per direction: perDirection input biases, then as many recurrence ones.
    const size_t needed = 2 * count * sizeof(T);
    // Short or absent data is refused, so the copy below stays within the source.
    if (!source->data.HasData() || source->data.Size() < needed) return false;
    std::vector<T> in(2 * count);
    std::memcpy(in.data(), source->data.Data(), needed);
    std::vector<T> out(count);
    // Each direction holds perDirection input biases followed by perDirection recurrence biases.
    // For example, with 2 directions and perDirection 8, in has 32 values and out[8 + i] = in[16 +
    // i] + in[24 + i].
    for (int d = 0; d < directions; ++d) {
        const T* b = in.data() + size_t(d) * 2 * perDirection;
        for (int i = 0; i < perDirection; ++i) {
            // The sum is taken in float and converted back, so fp16 biases are rounded once.
            out[size_t(d) * perDirection + i] = T(ToFloat(b[i]) + ToFloat(b[perDirection + i]));
        }
    }
    // Only the data kind, quantization flag, a 1-D shape of count values and freshly created
    // 64-byte-aligned storage are rewritten; target's other tensor fields stay as they were.
    target.tensorParams.dataKind = sizeof(T) == sizeof(float) ? StorageDataKindFloat32 : StorageDataKindFloat16;
    target.tensorParams.isQuantized = 0;
    const int size = static_cast<int>(count);
    target.tensorParams.logicShape.Set(1, &size);
    target.data = CPUStorage();
    if (!target.data.Create(count * sizeof(T), 64)) return false;
    std::memcpy(target.data.Data(), out.data(), count * sizeof(T));
    return true;
}

// Explicit instantiations for the two bias element types that AppendBias dispatches on.
template bool CombileBias<float>(const dnn::DnnReadOnlyOperand*, dnn::DnnReadOnlyOperand&, int, int);
template bool CombileBias<KvFloat::Float16>(const dnn::DnnReadOnlyOperand*, dnn::DnnReadOnlyOperand&, int, int);

// Attributes are parsed once, at construction. mMaxOutputs bounds the output count in
// SetInputOutput.
CvtOnnxRecurrentBase::CvtOnnxRecurrentBase(const Context& context, const std::string& opType, int gates,
                                           int activationsPerDirection, int maxOutputs)
    : CvtOnnxBase(context, opType, kNumFixedInputs), mAttributes(*context.mpNode), mName(opType), mGates(gates),
      mActivationsPerDirection(activationsPerDirection), mMaxOutputs(maxOutputs) {}

// Returns null when the index is past the node's inputs, the name is empty, or the name is not a
// read-only operand; each case logs the name.
const dnn::DnnReadOnlyOperand* CvtOnnxRecurrentBase::Constant(int k) const {
    const std::string name = k < mpNode->input_size() ? mpNode->input(k) : std::string();
    const dnn::DnnReadOnlyOperand* operand = name.empty() ? nullptr : mpOnnxModel->GetReadOnlyOperand(name);
    if (!operand) KV_LOGE << mLabel << ": Cannot find weight: " << name;
    return operand;
}

bool CvtOnnxRecurrentBase::SetInputOutput() {
    // LSTM: X W R B sequence_lens initial_h initial_c P; GRU, RNN: up to initial_h.
    const int maxNodeInputs = mGates == 4 ? 8 : 6;
    const int n = mpNode->input_size();
    if (n > maxNodeInputs) {
        KV_LOGE << mLabel << ": Number of input tensors MUST <= " << maxNodeInputs;
        return false;
    }
    if (n < 3 || mpNode->input(0).empty()) {
        KV_LOGE << mLabel << ": X, W and R are required";
        return false;
    }
    // W, R, B and P are weights of the operator: a run-time one cannot be
    // loaded by the kernels.
    for (int k : {1, 2, 3, 7}) {
        // W and R (indices 1 and 2) must always be constants, while B and P are checked only when
        // named. When at most 6 inputs are allowed, index 7 is never reached.
        if (k < n && (k <= 2 || IsNamed(k)) && !Constant(k)) return false;
    }
    std::vector<std::string> inputs = {mpNode->input(0)};
    mOptionalInputs.clear();
    const int lastOptional = mGates == 4 ? 6 : 5;
    // sequence_lens, initial_h and, for LSTM, initial_c follow X as read-write inputs only when
    // named and not constant. mOptionalInputs keeps their node indices in order, and constant ones
    // are loaded as weights instead.
    for (int k = 4; k <= lastOptional; ++k) {
        if (IsNamed(k) && !IsConstant(k)) {
            mOptionalInputs.push_back(k);
            inputs.push_back(mpNode->input(k));
        }
    }
    if (mpNode->output_size() > mMaxOutputs) {
        KV_LOGE << mLabel << ": Number of output tensors MUST <= " << mMaxOutputs;
        return false;
    }
    // The outputs are positional (Y, Y_h[, Y_c]) and ONNX lets any of them be
    // left out: trailing ones are dropped, one left out before a named one
    // gets an operand of its own that nothing reads.
    std::vector<std::string> outputs(mpNode->output().begin(), mpNode->output().end());
    while (!outputs.empty() && outputs.back().empty()) outputs.pop_back();
    if (outputs.empty()) {
        KV_LOGE << mLabel << ": no output is named";
        return false;
    }
    std::vector<size_t> leftOut;
    for (size_t k = 0; k < outputs.size(); ++k) {
        if (!outputs[k].empty()) continue;
        leftOut.push_back(k);
        // For example, outputs "" and "yh" become "yh" and "yh", so the base call finds a real
        // tensor for slot 0, and leftOut is {0}.
        outputs[k] = outputs.back(); // looked up, then replaced below
    }
    if (!SetInputOutputBase(true, inputs, outputs)) return false;
    // Each left-out slot then gets a fresh operand, such as yh_unusedOutput0, that replaces the
    // placeholder and takes X's data kind when X's index is valid.
    for (size_t k : leftOut) {
        dnn::DnnReadWriteOperand unused;
        const int x = mOperator.inputs.at(0);
        if (x >= 0 && static_cast<size_t>(x) < mpDnnModel->readWriteOperands.size()) {
            unused.tensorParams.dataKind = mpDnnModel->readWriteOperands[x].tensorParams.dataKind;
        }
        unused.name = outputs.back() + "_unusedOutput" + std::to_string(k);
        const int index = mpDnnModel->AddOperand(unused);
        if (index < 0) return false;
        mOperator.outputs[k] = index;
    }
    return true;
}

// Reads the attributes all three kinds share, stores mDirections and mHiddenSize for the bias
// step, and checks the weight sizes against them.
bool CvtOnnxRecurrentBase::ReadCommon(int& direction, int& hiddenSize, bool& hasClip, float& clip) {
    std::string text = "forward";
    if (mAttributes.At("direction") && !mAttributes.Get(text, "direction").IsOk()) return false;
    if (mVerbose) KV_LOGV << "    Direction  = " << text;
    if (text == "forward") {
        direction = dnn::RnnDirectionKindForward;
    } else if (text == "reverse") {
        direction = dnn::RnnDirectionKindBackward;
    } else if (text == "bidirectional") {
        direction = dnn::RnnDirectionKindBidirectional;
    } else {
        // Converting it as forward would run a different network.
        KV_LOGE << mLabel << ": Wrong direction of " << mName << ".";
        return false;
    }
    mDirections = direction == dnn::RnnDirectionKindBidirectional ? 2 : 1;

    if (!mAttributes.At("hidden_size")) {
        KV_LOGE << ": " << mName << " must have hidden size!";
        return false;
    }
    if (!mAttributes.Get(hiddenSize, "hidden_size").IsOk()) return false;
    if (mVerbose) KV_LOGV << "    hiddenSize  = " << hiddenSize;
    // Keeps gates x hidden x hidden and every bias size within int.
    if (hiddenSize < 1 || hiddenSize > (1 << 14)) {
        KV_LOGE << mLabel << ": hidden_size MUST be in [1, 16384], rather than: " << hiddenSize;
        return false;
    }
    mHiddenSize = hiddenSize;

    hasClip = false;
    clip = 0.0f;
    if (mAttributes.At("clip")) {
        if (!mAttributes.Get(clip, "clip").IsOk()) return false;
        if (mVerbose) KV_LOGV << "    clip  = " << clip;
        hasClip = true;
    }
    int layout = 0;
    if (mAttributes.At("layout") && !mAttributes.Get(layout, "layout").IsOk()) return false;
    if (layout != 0) {
        KV_LOGE << mLabel << ": Not support This Layout! ";
        return false;
    }

    // What the kernels read from the weights must be there.
    const int64_t rows = int64_t(mDirections) * mGates * hiddenSize;
    const dnn::DnnReadOnlyOperand* r = Constant(2);
    if (!r || r->tensorParams.ElementCount() != rows * hiddenSize) {
        KV_LOGE << mLabel << ": R MUST hold " << rows * hiddenSize << " values";
        return false;
    }
    const dnn::DnnReadOnlyOperand* w = Constant(1);
    if (!w || w->tensorParams.ElementCount() < rows || w->tensorParams.ElementCount() % rows != 0) {
        KV_LOGE << mLabel << ": W MUST hold a multiple of " << rows << " values";
        return false;
    }
    // B must also have its data present, since CombileBias reads it.
    if (IsNamed(3)) {
        const dnn::DnnReadOnlyOperand* b = Constant(3);
        if (!b || b->tensorParams.ElementCount() < 2 * rows || !b->HasEnoughData()) {
            KV_LOGE << mLabel << ": B MUST hold " << 2 * rows << " values";
            return false;
        }
    }
    if (mGates == 4 && IsNamed(7)) {
        const dnn::DnnReadOnlyOperand* p = Constant(7);
        if (!p || p->tensorParams.ElementCount() < int64_t(mDirections) * 3 * hiddenSize) {
            KV_LOGE << mLabel << ": P MUST hold " << int64_t(mDirections) * 3 * hiddenSize << " values";
            return false;
        }
    }
    return true;
}

// records holds two slots per function position in ONNX's order, mapped to the kind's slots. The
// first needed entries receive the listed functions, and for one direction the next entries copy
// them.
bool CvtOnnxRecurrentBase::ReadActivations(int direction, const std::vector<dnn::DnnOpActivationParams*>& records) {
    std::vector<std::string> names;
    std::vector<float> alpha, beta;
    if (!mAttributes.Get(names, "activations").IsOk()) return false;
    if (mAttributes.At("activation_alpha") && !mAttributes.Get(alpha, "activation_alpha").IsOk()) return false;
    if (mAttributes.At("activation_beta") && !mAttributes.Get(beta, "activation_beta").IsOk()) return false;
    // With 3 functions per direction, for example, a bidirectional node needs 6 names; names
    // beyond that are ignored.
    const size_t needed = size_t(mActivationsPerDirection) * (direction == dnn::RnnDirectionKindBidirectional ? 2 : 1);
    if (names.size() < needed) {
        KV_LOGE << mLabel << ": activations MUST name " << needed << " functions, rather than: " << names.size();
        return false;
    }
    // Both cursors advance only inside SetActivation, so constants are consumed in name order
    // across both directions.
    const float* a = alpha.data();
    const float* b = beta.data();
    for (size_t i = 0; i < needed; ++i) {
        if (!SetActivation(*records[i], names[i], a, alpha.data() + alpha.size(), b, beta.data() + beta.size())) {
            KV_LOGE << mLabel << ": unknown activation " << names[i];
            return false;
        }
    }
    // A one-direction layer lists its functions once. The reference kernels
    // read a reverse layer's functions from the second direction's records,
    // so those get the same functions (left empty they would run no
    // activation at all).
    if (direction != dnn::RnnDirectionKindBidirectional) {
        for (size_t i = 0; i < needed; ++i) *records[needed + i] = *records[i];
    }
    return true;
}

bool CvtOnnxRecurrentBase::AppendWeight(int k) {
    const dnn::DnnReadOnlyOperand* operand = Constant(k);
    if (!operand) return false;
    if (mVerbose) KV_LOGI << mName << "_input[" << k << "] = " << mpNode->input(k);
    mWeights.push_back(*operand);
    return true;
}

// B is appended first, and when combining, that last weight is rewritten in place. A data kind
// other than fp32 or fp16 fails only when combining.
bool CvtOnnxRecurrentBase::AppendBias(bool combine) {
    if (!AppendWeight(3)) return false;
    if (!combine) return true;
    const dnn::DnnReadOnlyOperand* source = Constant(3);
    const int perDirection = mGates * mHiddenSize;
    switch (source->tensorParams.dataKind) {
    case StorageDataKindFloat32: return CombileBias<float>(source, mWeights.back(), mDirections, perDirection);
    case StorageDataKindFloat16:
        return CombileBias<KvFloat::Float16>(source, mWeights.back(), mDirections, perDirection);
    default: return false;
    }
}

bool CvtOnnxRecurrentBase::AddWeight() {
    // Appends in the order ConvertParam chose; an empty list adds nothing.
    for (int k : mWeightInputs) {
        if (k == 3) {
            // GRU keeps its input and recurrence biases apart.
            if (!AppendBias(mGates != 3)) return false;
        } else if (!AppendWeight(k)) {
            return false;
        }
    }
    return true;
}

bool CvtOnnxLSTM::ConvertParam() {
    dnn::DnnOpLstmParams& p = mOperator.params.LstmParams;
    bool hasClip = false;
    if (!ReadCommon(p.direction, p.hiddenSize, hasClip, p.clip)) return false;
    p.hasClip = hasClip;
    int inputForget = 0;
    if (mAttributes.At("input_forget")) {
        if (!mAttributes.Get(inputForget, "input_forget").IsOk()) return false;
        if (mVerbose) KV_LOGV << "    useForget  = " << inputForget;
    }
    // Only the value 1 enables input_forget; any other value leaves it off.
    p.useForget = inputForget == 1;

    dnn::DnnOpActivationParams* a = p.activations;
    // ONNX's f, g and h go to slots 2, 0 and 4 for forward and 3, 1 and 5 for reverse. Without the
    // attribute, f gets Sigmoid and g and h get Tanh with constants 1 and 1.
    if (!mAttributes.At("activations")) {
        a[0] = a[1] = a[4] = a[5] = {dnn::ActivationKindTanh, 1.0f, 1.0f};
        a[2].activationKind = a[3].activationKind = dnn::ActivationKindSigmoid;
    } else if (!ReadActivations(p.direction, {&a[2], &a[0], &a[4], &a[3], &a[1], &a[5]})) {
        return false;
    }

    // A has flag tells whether the slot is named. A dynamic flag means named but not constant, the
    // inputs SetInputOutput made read-write.
    p.hasBias = IsNamed(3);
    p.hasSequenceLens = IsNamed(4);
    p.dynamicSequenceLens = IsNamed(4) && !IsConstant(4);
    p.hasInitialH = IsNamed(5);
    p.dynamicInitialH = IsNamed(5) && !IsConstant(5);
    p.hasInitialC = IsNamed(6);
    p.dynamicInitialC = IsNamed(6) && !IsConstant(6);
    p.hasPeephole = IsNamed(7);
    // The kernels load W, R, then P, then B and the constant optional inputs.
    mWeightInputs = {1, 2};
    if (p.hasPeephole) mWeightInputs.push_back(7);
    if (p.hasBias) mWeightInputs.push_back(3);
    for (int k = 4; k <= 6; ++k) {
        if (IsConstant(k)) mWeightInputs.push_back(k);
    }
    return true;
}

bool CvtOnnxGRU::ConvertParam() {
    dnn::DnnOpGruParams& p = mOperator.params.GruParams;
    bool hasClip = false;
    if (!ReadCommon(p.direction, p.hiddenSize, hasClip, p.clip)) return false;
    p.hasClip = hasClip;
    int linearBeforeReset = 0;
    if (mAttributes.At("linear_before_reset") && !mAttributes.Get(linearBeforeReset, "linear_before_reset").IsOk())
        return false;
    p.linearBeforeReset = linearBeforeReset != 0;

    dnn::DnnOpActivationParams* a = p.activations;
    // f goes to slots 0 and 1 and g to slots 2 and 3, forward then reverse. The defaults are
    // Sigmoid for f and Tanh with constants 1 and 1 for g.
    if (!mAttributes.At("activations")) {
        a[0].activationKind = a[1].activationKind = dnn::ActivationKindSigmoid;
        a[2] = a[3] = {dnn::ActivationKindTanh, 1.0f, 1.0f};
    } else if (!ReadActivations(p.direction, {&a[0], &a[2], &a[1], &a[3]})) {
        return false;
    }

    p.hasBias = IsNamed(3);
    p.hasSequenceLens = IsNamed(4);
    p.dynamicSequenceLens = IsNamed(4) && !IsConstant(4);
    p.hasInitialH = IsNamed(5);
    p.dynamicInitialH = IsNamed(5) && !IsConstant(5);
    // The same order as LSTM without P: W, R, B, then constant sequence_lens and initial_h.
    mWeightInputs = {1, 2};
    if (p.hasBias) mWeightInputs.push_back(3);
    for (int k = 4; k <= 5; ++k) {
        if (IsConstant(k)) mWeightInputs.push_back(k);
    }
    return true;
}

bool CvtOnnxRNN::ConvertParam() {
    dnn::DnnOpRnnParams& p = mOperator.params.RnnParams;
    bool hasClip = false;
    if (!ReadCommon(p.direction, p.hiddenSize, hasClip, p.clip)) return false;
    p.hasClip = hasClip;

    // One function per direction, forward then backward; both default to Tanh with constants 1 and
    // 1.
    if (!mAttributes.At("activations")) {
        p.forwardActivation = p.backwardActivation = {dnn::ActivationKindTanh, 1.0f, 1.0f};
    } else if (!ReadActivations(p.direction, {&p.forwardActivation, &p.backwardActivation})) {
        return false;
    }

    p.hasBias = IsNamed(3);
    p.hasSequenceLens = IsNamed(4);
    // The IsInput flags hold what the dynamic flags hold for LSTM and GRU: named but not constant.
    p.sequenceLensIsInput = IsNamed(4) && !IsConstant(4);
    p.hasInitialH = IsNamed(5);
    p.initialHIsInput = IsNamed(5) && !IsConstant(5);
    mWeightInputs = {1, 2};
    if (p.hasBias) mWeightInputs.push_back(3);
    for (int k = 4; k <= 5; ++k) {
        if (IsConstant(k)) mWeightInputs.push_back(k);
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
