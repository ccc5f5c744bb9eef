/*
 * GRU, LSTM and RNN kernels. Compile loads W and R from weights 0 and 1, then each optional tensor
 * the operator holds as a weight in a fixed order, and builds the recurrent algorithm from the
 * copied params. Execute takes each optional operand either from the run-time inputs after X or
 * from the kernel's own tensor, then writes Y and whichever state outputs the operator has. Both
 * cursors only count positions, so the order of the flag checks must match the order of the
 * weights and inputs.
 */
#include "DNN/Device/CPU/Reference/Kernels/FP/KerRecurrent.h"

#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

namespace {

// Walks the operator's weights after W and R: each optional tensor is
// emptied, then loaded from the next position when the operator has it as a
// weight.
class WeightCursor {
public:
    explicit WeightCursor(const DnnKernelBase& kernel) : mKernel(kernel) {}
    bool Next(CPUTensor& tensor, bool isWeight, EStorageDataKind kind) {
        // The tensor is emptied first, so an operand that is not a weight on this compile keeps
        // nothing from an earlier compile and reaches the algorithm as an empty tensor.
        tensor.Destroy();
        // An operand that is not a weight takes no position, so later weights shift down. For
        // example, a GRU with no bias and a constant initial state reads that state from weight 2.
        return !isWeight || mKernel.LoadWeightTo(tensor, mPosition++, kind);
    }

private:
    const DnnKernelBase& mKernel;
    // Positions 0 and 1 belong to W and R, which are loaded before the cursor is created.
    uint64_t mPosition = 2;
};

// Walks the run-time inputs after X: an optional operand is the next input
// when the operator takes it as one, else the kernel's own tensor (loaded
// from a weight, or empty).
class InputCursor {
public:
    InputCursor(const DnnOperator& op, DnnWorkspace& workspace) : mOp(op), mWorkspace(workspace) {}
    const CPUTensor* Next(bool isInput, const CPUTensor& own) {
        if (!isInput) return &own;
        // The inputs have run out because the flags name more dynamic operands than the operator
        // has; the caller then fails the run.
        if (mPosition >= mOp.inputs.size()) return nullptr;
        return &mWorkspace.CpuTensorB(mOp.inputs[mPosition++]);
    }

private:
    const DnnOperator& mOp;
    DnnWorkspace& mWorkspace;
    size_t mPosition = 1;
};

// Y_h and Y_c are written only when the operator has those outputs.
CPUTensor* OptionalOutput(const DnnOperator& op, DnnWorkspace& workspace, size_t index, CPUTensor& absent) {
    // A missing output is sent to the caller's scratch tensor; LSTM passes the same scratch tensor
    // for both Y_h and Y_c when both are absent.
    return op.outputs.size() > index ? &workspace.CpuTensorB(op.outputs[index]) : &absent;
}

bool LoadWR(const DnnKernelBase& kernel, CPUTensor& w, CPUTensor& r, EStorageDataKind kind) {
    // R is tried only after W loads; both use the kernel's element type.
    return kernel.LoadWeightTo(w, 0, kind) && kernel.LoadWeightTo(r, 1, kind);
}

// The fields every recurrent operator and algorithm name alike.
template<typename AlgorithmParams, typename OpParams>
void CopyCommonParams(AlgorithmParams& params, const OpParams& p) {
    params.hiddenSize = p.hiddenSize;
    // The operator's integer flags become bools, and any nonzero value counts as set.
    params.hasBias = p.hasBias != 0;
    params.hasSequenceLens = p.hasSequenceLens != 0;
    params.hasInitialH = p.hasInitialH != 0;
    params.hasClip = p.hasClip != 0;
    params.clip = p.clip;
    params.direction = p.direction;
}

// GRU and RNN run alike: X, the sequence lengths and the initial hidden state
// (each a run-time input or the kernel's own), into Y and the optional Y_h.
template<typename Algorithm>
bool ExecuteOneState(const Algorithm& algorithm, const DnnOperator& op, DnnWorkspace& workspace, const CPUTensor& bias,
                     const CPUTensor& ownSequenceLens, bool sequenceLensIsInput, const CPUTensor& ownInitialH,
                     bool initialHIsInput) {
    const CPUTensor& x = workspace.CpuTensorB(op.inputs[0]);
    InputCursor in(op, workspace);
    const CPUTensor* seq = in.Next(sequenceLensIsInput, ownSequenceLens);
    const CPUTensor* h0 = in.Next(initialHIsInput, ownInitialH);
    // Checked before the algorithm runs, so a refused run computes nothing.
    if (seq == nullptr || h0 == nullptr) return false;
    CPUTensor absent;
    CPUTensor& y = workspace.CpuTensorB(op.outputs[0]);
    CPUTensor* yh = OptionalOutput(op, workspace, 1, absent);
    // The bias is always the kernel's own tensor, empty when the operator has none; it is never
    // taken from a run-time input.
    return algorithm.Execute(y, *yh, x, bias, *seq, *h0, workspace.CpuTempStorageManager());
}

} // namespace

// ------------------------------------------------------------------ GRU

template<typename T>
bool KerGru<T>::LoadParams(const DnnOpGruParams& p) {
    const EStorageDataKind kind = uref::NativeKind<T>();
    // W, R, the bias and the initial state use the element type, while the sequence lengths keep
    // whatever kind they are stored in.
    if (!LoadWR(*this, mW, mR, kind)) return false;
    WeightCursor next(*this);
    // The order is bias, sequence lengths, initial state, and the chain stops at the first failed
    // load.
    return next.Next(mBiasTensor, p.hasBias != 0, kind) &&
           next.Next(mSequenceLens, p.hasSequenceLens != 0 && p.dynamicSequenceLens == 0, StorageDataKindAny) &&
           next.Next(mInitialH, p.hasInitialH != 0 && p.dynamicInitialH == 0, kind);
}

template<typename T>
bool KerGru<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() >= 1 && op.outputs.size() >= 1);
    const DnnOpGruParams& p = op.params.GruParams;
    if (!LoadParams(p)) return false;
    uref::RefCnnGruParams params;
    // Four activation entries are copied for GRU. Create receives only W and R; the bias and the
    // optional operands reach the algorithm at Execute.
    for (int i = 0; i < 4; ++i) params.activations[i] = p.activations[i];
    CopyCommonParams(params, p);
    params.linearBeforeReset = p.linearBeforeReset != 0;
    return mGru.Create(params, mW, mR, false);
}

template<typename T>
bool KerGru<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const DnnOpGruParams& p = op.params.GruParams;
    // Each flag is set only when the operator has the operand and marks it dynamic, and that is
    // what sends the operand to the run-time inputs.
    return ExecuteOneState(mGru, op, workspace, mBiasTensor, mSequenceLens,
                           p.hasSequenceLens != 0 && p.dynamicSequenceLens != 0, mInitialH,
                           p.hasInitialH != 0 && p.dynamicInitialH != 0);
}

// ------------------------------------------------------------------ LSTM

template<typename T>
bool KerLstm<T>::LoadParams(const DnnOpLstmParams& p) {
    const EStorageDataKind kind = uref::NativeKind<T>();
    if (!LoadWR(*this, mW, mR, kind)) return false;
    WeightCursor next(*this);
    // LSTM puts the peephole before the bias and the initial cell state last. For example, with a
    // peephole, a bias and a constant initial H, P is weight 2, the bias 3 and H 4.
    return next.Next(mP, p.hasPeephole != 0, kind) && next.Next(mBiasTensor, p.hasBias != 0, kind) &&
           next.Next(mSequenceLens, p.hasSequenceLens != 0 && p.dynamicSequenceLens == 0, StorageDataKindAny) &&
           next.Next(mInitialH, p.hasInitialH != 0 && p.dynamicInitialH == 0, kind) &&
           next.Next(mInitialC, p.hasInitialC != 0 && p.dynamicInitialC == 0, kind);
}

template<typename T>
bool KerLstm<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() >= 1 && op.outputs.size() >= 1);
    const DnnOpLstmParams& p = op.params.LstmParams;
    if (!LoadParams(p)) return false;
    uref::RefCnnLstmParams params;
    for (int i = 0; i < 6; ++i) params.activations[i] = p.activations[i];
    CopyCommonParams(params, p);
    params.inputForget = p.useForget != 0;
    params.hasPeephole = p.hasPeephole != 0;
    params.hasInitialC = p.hasInitialC != 0;
    // The peephole tensor goes to Create together with W and R, and is empty when the operator has
    // none.
    return mLstm.Create(params, mW, mR, mP, false);
}

template<typename T>
bool KerLstm<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const DnnOpLstmParams& p = op.params.LstmParams;
    const CPUTensor& x = workspace.CpuTensorB(op.inputs[0]);
    InputCursor in(op, workspace);
    // Inputs after X come in the order sequence lengths, initial H, initial C; with only H and C
    // dynamic, they are inputs 1 and 2.
    const CPUTensor* seq = in.Next(p.hasSequenceLens != 0 && p.dynamicSequenceLens != 0, mSequenceLens);
    const CPUTensor* h0 = in.Next(p.hasInitialH != 0 && p.dynamicInitialH != 0, mInitialH);
    const CPUTensor* c0 = in.Next(p.hasInitialC != 0 && p.dynamicInitialC != 0, mInitialC);
    if (seq == nullptr || h0 == nullptr || c0 == nullptr) return false;
    CPUTensor absent;
    CPUTensor& y = workspace.CpuTensorB(op.outputs[0]);
    CPUTensor* yh = OptionalOutput(op, workspace, 1, absent);
    CPUTensor* yc = OptionalOutput(op, workspace, 2, absent);
    return mLstm.Execute(y, *yh, *yc, x, mBiasTensor, *seq, *h0, *c0, workspace.CpuTempStorageManager());
}

// ------------------------------------------------------------------ RNN

template<typename T>
bool KerRnn<T>::LoadParams(const DnnOpRnnParams& p) {
    const EStorageDataKind kind = uref::NativeKind<T>();
    if (!LoadWR(*this, mW, mR, kind)) return false;
    WeightCursor next(*this);
    return next.Next(mBiasTensor, p.hasBias != 0, kind) &&
           next.Next(mSequenceLens, p.hasSequenceLens != 0 && p.sequenceLensIsInput == 0, StorageDataKindAny) &&
           next.Next(mInitialH, p.hasInitialH != 0 && p.initialHIsInput == 0, kind);
}

template<typename T>
bool KerRnn<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() >= 1 && op.outputs.size() >= 1);
    const DnnOpRnnParams& p = op.params.RnnParams;
    if (!LoadParams(p)) return false;
    uref::RefCnnRnnParams params;
    params.activations[0] = p.forwardActivation;
    params.activations[1] = p.backwardActivation;
    CopyCommonParams(params, p);
    return mRnn.Create(params, mW, mR, false);
}

template<typename T>
bool KerRnn<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const DnnOpRnnParams& p = op.params.RnnParams;
    return ExecuteOneState(mRnn, op, workspace, mBiasTensor, mSequenceLens,
                           p.hasSequenceLens != 0 && p.sequenceLensIsInput != 0, mInitialH,
                           p.hasInitialH != 0 && p.initialHIsInput != 0);
}

template class KerGru<float>;
template class KerGru<KvFloat::Float16>;
template class KerLstm<float>;
template class KerLstm<KvFloat::Float16>;
template class KerRnn<float>;
template class KerRnn<KvFloat::Float16>;

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
