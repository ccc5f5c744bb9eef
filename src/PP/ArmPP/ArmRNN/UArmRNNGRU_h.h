#pragma once

// The fp16 front of the GRU layer (UArmRNNGRU_f.h for the semantics and
// layouts): every value array, the clip included, is widened to fp32, the fp32
// implementation runs, and Y and Y_h are narrowed back (round to nearest
// even). The work is plain fp32 between conversions, so it needs no half
// arithmetic from the processor.

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmRNN/UArmRNNGRU_f.h"

namespace kova {
namespace uarm {

template<>
class ArmRNNGRU<KvFloat::Float16> {
public:
    using Half = KvFloat::Float16;

    ArmRNNGRU();
    ~ArmRNNGRU();
    ArmRNNGRU(const ArmRNNGRU&) = delete;
    ArmRNNGRU& operator=(const ArmRNNGRU&) = delete;

    bool Create(CreationContext& context, int batchSize, int seqLength, const int* activationKinds,
                const Half* alphas, const Half* betas, const Half* W, const Half* R, const Half* bias,
                bool linearBeforeReset, bool hasClip, Half clip, int direction, int hiddenSize, int inputSize,
                int exact);
    bool Execute(ExecutionContext& context, int seqLength, int batchSize, const int* seqLens, const Half* initialH,
                 Half* Y, Half* Y_h, const Half* X) const;
    void Destroy();
    bool IsCreated() const { return static_cast<bool>(mPtr); }

    fp32::ImplArmRNNGRU* GetImplementation() const { return mPtr.Get(); }

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmRNNGRU, KvSmartPointer::DisposerDelete> mPtr;
};

} // namespace uarm
} // namespace kova
