#pragma once

// The gated recurrent unit layer of the ARM back end (ONNX GRU semantics,
// gates in the order z, r, h): one or two directions, per-entry sequence
// lengths, an optional initial state, optional clipping of the
// pre-activations, the reset gate before or after the recurrence product, and
// per-gate activations. Both element types drive one fp32 implementation
// (fp32::ImplArmRNNGRU); the fp16 front (UArmRNNGRU_h.h) widens on the way in
// and narrows on the way out.
//
// Layouts (row-major): X [seqLength, B, I]; W [D, 3H, I]; R [D, 3H, H];
// bias [D, 6H] (per direction the input biases of z, r, h, then the
// recurrence biases of z, r, h); initial state and Y_h [D, B, H];
// Y [seqLength, D, B, H]; sequence lengths B int32 values. D is 2 for
// direction 2 (bidirectional), else 1 (0 forward, 1 backward).
// activationKinds, alphas and betas hold 2D entries: f (the z and r gates)
// of direction d at 2d, g (the candidate state) at 2d + 1.

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

namespace fp32 {
class ImplArmRNNGRU;
}

template<typename T>
class ArmRNNGRU;

template<>
class ArmRNNGRU<float> {
public:
    ArmRNNGRU();
    ~ArmRNNGRU();
    ArmRNNGRU(const ArmRNNGRU&) = delete;
    ArmRNNGRU& operator=(const ArmRNNGRU&) = delete;

    // Packs its own copies of the weights; nothing passed is used afterwards.
    // batchSize and seqLength are sizing hints. False (not created) when a
    // matrix product cannot be created or an activation kind has no
    // recurrent kernel (3, 7, 8, 10, 12, 13, 14, 15, 17 and 19 have one).
    bool Create(CreationContext& context, int batchSize, int seqLength, const int* activationKinds,
                const float* alphas, const float* betas, const float* W, const float* R, const float* bias,
                bool linearBeforeReset, bool hasClip, float clip, int direction, int hiddenSize, int inputSize,
                int exact);
    // seqLens, initialH and Y_h may be null. False, with nothing written,
    // when a sequence length exceeds seqLength.
    bool Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens, const float* initialH,
                 float* Y, float* Y_h, const float* X) const;
    void Destroy();
    bool IsCreated() const { return static_cast<bool>(mPtr); }

    // The implementation (null while not created), for tests and benchmarks.
    fp32::ImplArmRNNGRU* GetImplementation() const { return mPtr.Get(); }

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmRNNGRU, KvSmartPointer::DisposerDelete> mPtr;
};

} // namespace uarm
} // namespace kova
