// fp16 element-wise Max, Prod and Sum: front end. The arithmetic lives in
// Impl/FP16/ElementWise_fp16.cpp and is reached only after the creation
// context reports half-precision arithmetic.

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/ElementWiseFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/ElementWise.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"

namespace kova {
namespace uarm {

// The implementation takes uint16_t pointers made from Float16 pointers, so both types must have
// the same size.
static_assert(sizeof(KvFloat::Float16) == sizeof(uint16_t), "halves are read as their bits");

ArmCNNElementWise<KvFloat::Float16>::ArmCNNElementWise() = default;
ArmCNNElementWise<KvFloat::Float16>::~ArmCNNElementWise() = default;

void ArmCNNElementWise<KvFloat::Float16>::Destroy() {
    mpImpl.Reset();
    mActivation.Destroy();
}

bool ArmCNNElementWise<KvFloat::Float16>::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

bool ArmCNNElementWise<KvFloat::Float16>::Create(CreationContext& ctx, int elementWiseKind, int count, int inputCount,
                                                 bool hasCoeffs, const KvFloat::Float16* coeffs, int actKind,
                                                 KvFloat::Float16 alpha, KvFloat::Float16 beta, int weightCount,
                                                 const KvFloat::Float16* weights, int exact) {
    Destroy();
    // The feature check comes before any allocation. Destroy has already run, so a processor
    // without FP16 leaves the object not created.
    if ((ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) == 0) return false;
    const int kind = RemapActivationKind(actKind, exact);
    if (!any::ElementWiseFloatArgumentsServed(count, inputCount, kind, weightCount)) return false;
    // Coefficients and slopes reach the implementation as raw half bit patterns. Alpha and beta
    // likewise go as Bits().
    const uint16_t* coeffBits = reinterpret_cast<const uint16_t*>(coeffs);
    const uint16_t* weightBits = reinterpret_cast<const uint16_t*>(weights);
    // The implementation is made through the fp16 factory, and only after the feature check above.
    mpImpl.Reset(fp16::NewImplArmCNNElementWise());
    // The fused and unfused paths work as in the fp32 front end. A false return re-initialises
    // with ArmCNNActivationKindNone and adds a separate stage.
    if (mpImpl->Initialize(ctx, elementWiseKind, count, inputCount, hasCoeffs, coeffBits, kind, alpha.Bits(),
                           beta.Bits(), weightCount, weightBits)) {
        return true;
    }
    mpImpl->Initialize(ctx, elementWiseKind, count, inputCount, hasCoeffs, coeffBits, ArmCNNActivationKindNone,
                       alpha.Bits(), beta.Bits(), weightCount, weightBits);
    // The stage receives the original Float16 alpha, beta and weights rather than their bit
    // patterns.
    const bool succ = mActivation.Create(ctx, 1, count, kind, alpha, beta, weightCount, weights, 1);
    KV_CHECK(succ);
    return true;
}

bool ArmCNNElementWise<KvFloat::Float16>::Execute(ExecutionContext& ctx, int count, const KvFloat::Float16** inputs,
                                                  KvFloat::Float16* output) const {
    // The pointer array and the output are handed over as bits. Any activation stage then runs in
    // place over the count halves.
    mpImpl->Execute(count, reinterpret_cast<const uint16_t* const*>(inputs), reinterpret_cast<uint16_t*>(output));
    if (mActivation.IsCreated() && count > 0) return mActivation.Execute(ctx, 1, count, count, output, output);
    return true;
}

} // namespace uarm
} // namespace kova
