#pragma once

// The long short-term memory layer of the ARM back end (ONNX LSTM semantics,
// gates in the order i, o, f, c): one or two directions, per-entry sequence
// lengths, optional initial hidden and cell states, optional peepholes,
// optional coupling of the forget gate to the input gate (f = 1 - i),
// optional clipping of the pre-activations, and per-gate activations. Both
// element types drive one fp32 implementation (fp32::ImplArmRNNLSTM); the
// fp16 front (UArmRNNLSTM_h.h) widens on the way in and narrows on the way
// out.
//
// Layouts (row-major): X [seqLength, B, I]; W [D, 4H, I]; R [D, 4H, H];
// bias [D, 4H] (input and recurrence biases already summed); peephole
// [D, 3H] in the order i, o, f; initial states, Y_h and Y_c [D, B, H];
// Y [seqLength, D, B, H]; sequence lengths B int32 values. D is 2 for
// direction 2 (bidirectional), else 1 (0 forward, 1 backward).
// activationKinds, alphas and betas hold 3D entries: f (the i, o and f gates)
// of direction d at 3d, g (the cell input) at 3d + 1, h (applied to the cell
// state) at 3d + 2.
//
// Clipping limits the pre-activations of i, f, o, the cell input and the cell
// state fed to h; the stored cell state is never clipped.

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

namespace fp32 {
class ImplArmRNNLSTM;
}

template<typename T>
class ArmRNNLSTM;

template<>
class ArmRNNLSTM<float> {
public:
    ArmRNNLSTM();
    ~ArmRNNLSTM();
    ArmRNNLSTM(const ArmRNNLSTM&) = delete;
    ArmRNNLSTM& operator=(const ArmRNNLSTM&) = delete;

    // Packs its own copies of the weights; nothing passed is used afterwards.
    // bias and peephole may be null. batchSize and seqLength are sizing
    // hints. False (not created) when a matrix product cannot be created or
    // an activation kind has no recurrent kernel (3, 7, 8, 10, 12, 13, 14,
    // 15, 17 and 19 have one).
    bool Create(CreationContext& context, int batchSize, int seqLength, const int* activationKinds,
                const float* alphas, const float* betas, const float* W, const float* R, const float* bias,
                const float* peephole, bool useForget, bool hasClip, float clip, int direction, int hiddenSize,
                int inputSize, int exact);
    // seqLens, initialH, initialC, Y_h and Y_c may be null. False, with
    // nothing written, when a sequence length exceeds seqLength.
    bool Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens, const float* initialH,
                 const float* initialC, float* Y, float* Y_h, float* Y_c, const float* X) const;
    void Destroy();
    bool IsCreated() const { return static_cast<bool>(mPtr); }

    // The implementation (null while not created), for tests and benchmarks.
    fp32::ImplArmRNNLSTM* GetImplementation() const { return mPtr.Get(); }

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmRNNLSTM, KvSmartPointer::DisposerDelete> mPtr;
};

} // namespace uarm
} // namespace kova
