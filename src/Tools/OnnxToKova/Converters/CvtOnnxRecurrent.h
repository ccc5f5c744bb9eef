#pragma once

// Recurrent converters (LSTM, GRU, RNN): one node becomes one Lstm, Gru or
// Rnn operator. W and R (and LSTM's P) must be constants; B is combined
// where the kernel wants one bias per gate. Each optional input
// (sequence_lens, initial_h, initial_c) follows one rule: its has-flag means
// the node names it, its is-input flag that it is not a constant; a constant
// one becomes a weight, a run-time one a read-write input after X, so the
// operator gets exactly the inputs its flags announce. The weights reach the
// operator in the order the kernels load them: W, R, [P], [B],
// [sequence_lens], [initial_h], [initial_c].

#include <string>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

// Fills one activation record from ONNX's activation name ("Tanh",
// "ThresholdedRelu", ...); the alpha and beta cursors are shared by every
// call of one node and move only for the activations that take a constant.
// Unknown names log ": User defined activation is not valid !" and leave
// the record unchanged.
bool SetActivation(dnn::DnnOpActivationParams& record, const std::string& name, const float*& alpha,
                   const float* alphaEnd, const float*& beta, const float* betaEnd);

// Replaces `target` by the per-gate sum of input and recurrence biases of
// `source` (per direction: perDirection input biases, then perDirection
// recurrence biases): a rank-1 operand of perDirection x directions values
// of T (fp16 sums formed in fp32 and rounded once). False when the source
// holds fewer values than that needs.
template<typename T>
bool CombileBias(const dnn::DnnReadOnlyOperand* source, dnn::DnnReadOnlyOperand& target, int directions,
                 int perDirection);

class CvtOnnxRecurrentBase : public CvtOnnxBase {
public:
    static constexpr int kNumFixedInputs = 1;

    bool SetInputOutput() override;
    bool AddWeight() override;

protected:
    // `gates`: W's rows per hidden unit (4 LSTM, 3 GRU, 1 RNN);
    // `activationsPerDirection`: the names one direction reads.
    CvtOnnxRecurrentBase(const Context& context, const std::string& opType, int gates, int activationsPerDirection,
                         int maxOutputs);

    // Direction, hidden size, clip and layout, then the optional-input flags
    // and the activation names with their constants; false with a message
    // for what the operator cannot do.
    bool ReadCommon(int& direction, int& hiddenSize, bool& hasClip, float& clip);
    // The record of each activation name in list order, the cursors shared;
    // false when the node gives fewer names than its directions read, or a
    // name is unknown.
    bool ReadActivations(int direction, const std::vector<dnn::DnnOpActivationParams*>& records);
    // A constant operand for node input k, or null with a message.
    const dnn::DnnReadOnlyOperand* Constant(int k) const;
    bool IsNamed(int k) const { return k < mpNode->input_size() && !mpNode->input(k).empty(); }
    bool IsConstant(int k) const { return IsNamed(k) && mpOnnxModel->GetReadOnlyOperand(mpNode->input(k)); }
    // Adds node input k (a constant) as the next weight.
    bool AppendWeight(int k);
    // Appends B, combined per gate when `combine` is set.
    bool AppendBias(bool combine);

    OnnxAttribute mAttributes;
    std::string mName; // "LSTM", "GRU" or "RNN" in messages
    int mGates;
    int mActivationsPerDirection;
    int mMaxOutputs;
    int mDirections = 1;
    int mHiddenSize = 0;
    // Node input positions of the optional inputs that are not weights
    // (sequence_lens 4, initial_h 5, initial_c 6), in node order.
    std::vector<int> mOptionalInputs;
    // Node input positions taken as weights, in the kernels' order.
    std::vector<int> mWeightInputs;
};

class CvtOnnxLSTM : public CvtOnnxRecurrentBase {
public:
    static constexpr const char* kOpType = "LSTM";
    explicit CvtOnnxLSTM(const Context& context) : CvtOnnxRecurrentBase(context, kOpType, 4, 3, 3) {
        mOperator.kind = dnn::OperatorKindLstm;
    }
    bool ConvertParam() override;
};

class CvtOnnxGRU : public CvtOnnxRecurrentBase {
public:
    static constexpr const char* kOpType = "GRU";
    explicit CvtOnnxGRU(const Context& context) : CvtOnnxRecurrentBase(context, kOpType, 3, 2, 2) {
        mOperator.kind = dnn::OperatorKindGru;
    }
    bool ConvertParam() override;
};

class CvtOnnxRNN : public CvtOnnxRecurrentBase {
public:
    static constexpr const char* kOpType = "RNN";
    explicit CvtOnnxRNN(const Context& context) : CvtOnnxRecurrentBase(context, kOpType, 1, 1, 2) {
        mOperator.kind = dnn::OperatorKindRnn;
    }
    bool ConvertParam() override;
};

} // namespace onnxtokova
} // namespace kova
