#include "DNN/Device/CPU/ARM/Kernels/FP/KerRecurrent.h"

#include <climits>

#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace dnn {
namespace ArmB {

namespace {

int DirectionsOf(int direction) {
    return direction == 2 ? 2 : 1;
}

// X's compile-time extents [seqLength, batch, inputSize]: rank 3, each at
// least 1, the rows of all steps countable in int (the input product's M).
bool CompiledExtents(const DnnOperandsRef& operands, const DnnOperator& op, int& seqLength, int& batch,
                     int& inputSize) {
    const auto& shape = operands.RWOperand(op.inputs[0]).tensorParams.logicShape;
    if (shape.Size() != 3 || shape[0] < 1 || shape[1] < 1 || shape[2] < 1) return false;
    if (int64_t(shape[0]) * shape[1] > INT_MAX) return false;
    seqLength = shape[0];
    batch = shape[1];
    inputSize = shape[2];
    return true;
}

// The cells take the gate columns of both directions (D G H) and the input
// size as int.
bool CellSizesFit(int D, int gates, int H, int inputSize) {
    return H >= 1 && int64_t(D) * gates * H <= INT_MAX && inputSize >= 1;
}

// A weight holds exactly the values the cell packs: a model whose weights
// disagree with the hidden or input size is refused, not read past.
bool HoldsValues(const CPUTensor& t, EStorageDataKind kind, int64_t count) {
    return uref::IsDenseVectorOf(t, kind, count);
}

// One optional run-time operand: whether the operator has it, whether it is
// a run-time input (else the kernel's own tensor), and that tensor.
struct OptionalOperand {
    bool present;
    bool isInput;
    const CPUTensor* own;
};

// What one run hands a cell, every tensor checked against what the cell
// reads or writes.
template<typename T>
struct CellRun {
    int seqLength = 0;
    int batch = 0;
    const T* x = nullptr;
    const int* lens = nullptr;
    const T* h0 = nullptr;
    const T* c0 = nullptr;
    T* y = nullptr;
    T* yh = nullptr;
    T* yc = nullptr;
};

// An output the operator lacks (index beyond its outputs) or whose tensor is
// not created: null. Otherwise it must hold `count` values of T's kind.
template<typename T>
bool OptionalOutput(const DnnOperator& op, DnnWorkspace& workspace, size_t index, int64_t count, T*& data) {
    data = nullptr;
    if (op.outputs.size() <= index) return true;
    CPUTensor& t = workspace.CpuTensorB(op.outputs[index]);
    if (!t.IsCreated()) return true;
    if (!HoldsValues(t, uref::NativeKind<T>(), count)) return false;
    data = t.DataAs<T>();
    return true;
}

// Reads the run's sizes from X and takes the optional inputs in the order
// sequence lengths, initial h, initial c (cells without a cell state pass
// `initialC` absent). False, before anything runs, for a tensor that does not
// hold what the cell would read or write.
template<typename T>
bool GatherRun(const DnnOperator& op, DnnWorkspace& workspace, int D, int H, int compiledInputSize, bool withCell,
               const OptionalOperand& lengths, const OptionalOperand& initialH, const OptionalOperand& initialC,
               CellRun<T>& run) {
    constexpr EStorageDataKind kind = uref::NativeKind<T>();
    const CPUTensor& x = workspace.CpuTensorB(op.inputs[0]);
    if (x.Rank() != 3) return false;
    run.seqLength = x.Shape()[0];
    run.batch = x.Shape()[1];
    // The input product was made for the compiled input size (its lda and K).
    if (x.Shape()[2] != compiledInputSize) return false;
    const int64_t steps = int64_t(run.seqLength) * run.batch;
    if (steps > INT_MAX || !HoldsValues(x, kind, steps * compiledInputSize)) return false;
    run.x = x.DataAs<const T>();

    const int64_t stateCount = int64_t(D) * run.batch * H;
    CPUTensor& y = workspace.CpuTensorB(op.outputs[0]);
    if (!HoldsValues(y, kind, int64_t(run.seqLength) * stateCount)) return false;
    run.y = y.DataAs<T>();
    if (!OptionalOutput(op, workspace, 1, stateCount, run.yh)) return false;
    if (withCell && !OptionalOutput(op, workspace, 2, stateCount, run.yc)) return false;

    size_t next = 1;
    auto take = [&](const OptionalOperand& operand) -> const CPUTensor* {
        if (!operand.present) return nullptr;
        if (!operand.isInput) return operand.own;
        if (next >= op.inputs.size()) return nullptr;
        return &workspace.CpuTensorB(op.inputs[next++]);
    };
    // Lengths the operator has but that hold no data run every entry the
    // whole sequence (as the reference kernel does).
    if (lengths.present) {
        const CPUTensor* t = take(lengths);
        if (t == nullptr) return false;
        if (t->IsCreated()) {
            if (!HoldsValues(*t, StorageDataKindInt32, run.batch)) return false;
            run.lens = t->DataAs<const int32_t>();
        }
    }
    auto state = [&](const OptionalOperand& operand, const T*& data) {
        data = nullptr;
        if (!operand.present) return true;
        const CPUTensor* t = take(operand);
        if (t == nullptr || !HoldsValues(*t, kind, stateCount)) return false;
        data = t->DataAs<const T>();
        return true;
    };
    if (!state(initialH, run.h0)) return false;
    return !withCell || state(initialC, run.c0);
}

} // namespace

// ------------------------------------------------------------------ GRU

template<typename T>
bool KerGru<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    const DnnOpGruParams& p = op.params.GruParams;
    int seqLength = 0, batch = 0, inputSize = 0;
    if (!CompiledExtents(operands, op, seqLength, batch, inputSize)) return false;
    const int D = DirectionsOf(p.direction), H = p.hiddenSize;
    if (!CellSizesFit(D, 3, H, inputSize)) return false;
    constexpr EStorageDataKind kind = uref::NativeKind<T>();
    const int64_t columns = int64_t(D) * 3 * H;
    if (!HoldsValues(this->mW, kind, columns * inputSize) || !HoldsValues(this->mR, kind, columns * H)) return false;
    if (p.hasBias && !HoldsValues(this->mBiasTensor, kind, 2 * columns)) return false;

    // Per direction f, then g; the operator keeps f of both directions, then
    // g of both.
    int kinds[4];
    T alphas[4], betas[4];
    for (int d = 0; d < 2; ++d) {
        const DnnOpActivationParams* records[2] = {&p.activations[d], &p.activations[2 + d]};
        for (int s = 0; s < 2; ++s) {
            kinds[2 * d + s] = records[s]->activationKind;
            alphas[2 * d + s] = T(records[s]->constA);
            betas[2 * d + s] = T(records[s]->constB);
        }
    }
    mInputSize = inputSize;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    return mGru.Create(context, batch, seqLength, kinds, alphas, betas, this->mW.template DataAs<T>(),
                       this->mR.template DataAs<T>(), p.hasBias ? this->mBiasTensor.template DataAs<T>() : nullptr,
                       p.linearBeforeReset != 0, p.hasClip != 0, T(p.clip), p.direction, H, inputSize, 1);
}

template<typename T>
bool KerGru<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    const DnnOpGruParams& p = op.params.GruParams;
    CellRun<T> run;
    const OptionalOperand lengths{p.hasSequenceLens != 0, p.dynamicSequenceLens != 0, &this->mSequenceLens};
    const OptionalOperand initialH{p.hasInitialH != 0, p.dynamicInitialH != 0, &this->mInitialH};
    if (!GatherRun(op, workspace, DirectionsOf(p.direction), p.hiddenSize, mInputSize, false, lengths, initialH,
                   OptionalOperand{false, false, nullptr}, run))
        return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    return NotePrimitive(*this, mGru.Execute(context, run.seqLength, run.batch, run.lens, run.h0, run.y, run.yh, run.x));
}

// ------------------------------------------------------------------ LSTM

template<typename T>
bool KerLstm<T>::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    if (!Base::Compile(operands, options)) return false;
    const DnnOperator& op = this->Operator();
    const DnnOpLstmParams& p = op.params.LstmParams;
    int seqLength = 0, batch = 0, inputSize = 0;
    if (!CompiledExtents(operands, op, seqLength, batch, inputSize)) return false;
    const int D = DirectionsOf(p.direction), H = p.hiddenSize;
    if (!CellSizesFit(D, 4, H, inputSize)) return false;
    constexpr EStorageDataKind kind = uref::NativeKind<T>();
    const int64_t columns = int64_t(D) * 4 * H;
    if (!HoldsValues(this->mW, kind, columns * inputSize) || !HoldsValues(this->mR, kind, columns * H)) return false;
    if (p.hasBias && !HoldsValues(this->mBiasTensor, kind, columns)) return false;
    if (p.hasPeephole && !HoldsValues(this->mP, kind, int64_t(D) * 3 * H)) return false;

    // Per direction f, g, h; the operator keeps g of both directions, then
    // f of both, then h of both.
    int kinds[6];
    T alphas[6], betas[6];
    for (int d = 0; d < 2; ++d) {
        const DnnOpActivationParams* records[3] = {&p.activations[2 + d], &p.activations[d], &p.activations[4 + d]};
        for (int s = 0; s < 3; ++s) {
            kinds[3 * d + s] = records[s]->activationKind;
            alphas[3 * d + s] = T(records[s]->constA);
            betas[3 * d + s] = T(records[s]->constB);
        }
    }
    mInputSize = inputSize;
    uarm::CreationContext context = uarm::GetCreationContext(*this);
    return mLstm.Create(context, batch, seqLength, kinds, alphas, betas, this->mW.template DataAs<T>(),
                        this->mR.template DataAs<T>(), p.hasBias ? this->mBiasTensor.template DataAs<T>() : nullptr,
                        p.hasPeephole ? this->mP.template DataAs<T>() : nullptr, p.useForget != 0, p.hasClip != 0,
                        T(p.clip), p.direction, H, inputSize, 1);
}

template<typename T>
bool KerLstm<T>::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = this->Operator();
    const DnnOpLstmParams& p = op.params.LstmParams;
    CellRun<T> run;
    const OptionalOperand lengths{p.hasSequenceLens != 0, p.dynamicSequenceLens != 0, &this->mSequenceLens};
    const OptionalOperand initialH{p.hasInitialH != 0, p.dynamicInitialH != 0, &this->mInitialH};
    const OptionalOperand initialC{p.hasInitialC != 0, p.dynamicInitialC != 0, &this->mInitialC};
    if (!GatherRun(op, workspace, DirectionsOf(p.direction), p.hiddenSize, mInputSize, true, lengths, initialH,
                   initialC, run))
        return false;
    uarm::ExecutionContext context = uarm::GetExecutionContext(workspace);
    return NotePrimitive(*this, mLstm.Execute(context, run.seqLength, run.batch, run.lens, run.h0, run.c0, run.y,
                                              run.yh, run.yc, run.x));
}

template class KerGru<float>;
template class KerGru<KvFloat::Float16>;
template class KerLstm<float>;
template class KerLstm<KvFloat::Float16>;

} // namespace ArmB
} // namespace dnn
} // namespace kova
