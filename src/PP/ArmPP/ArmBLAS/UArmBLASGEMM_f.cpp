// fp32 GEMM implementations: panel packing, the 4x16 macro kernel and the
// blocked drivers, compiled as one unit from their inline files.

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMPacking.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMMacroKernel.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMM_ST.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMM_MT.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/GEMV.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/GEVM.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/CBLAS_GEMM.h"

#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {

// No implementation here takes packed operands, so a request for an A tile iterator trips the
// check and returns false; the C tile iterator below is refused the same way.
bool fp32::ImplArmBLASGEMMBase::GetPackedATileIterator(int, ArmBLASPackedMatrixTileIterator&) const {
    KV_CHECK(false);
    return false;
}

bool fp32::ImplArmBLASGEMMBase::GetPackedCTileIterator(int, ArmBLASPackedMatrixTileIterator&) const {
    KV_CHECK(false);
    return false;
}

// Takes over the implementation and the activation stage together, so a staged kind stays paired
// with the product it follows.
ArmBLASGEMM<float, float>::ArmBLASGEMM(ArmBLASGEMM&& other) noexcept
    : mpImpl(std::move(other.mpImpl)), mActivation(std::move(other.mActivation)) {}

ArmBLASGEMM<float, float>& ArmBLASGEMM<float, float>::operator=(ArmBLASGEMM&& other) noexcept {
    if (this != &other) {
        // Releases this primitive's own implementation and stage first; the self-check above keeps
        // it from emptying the object it is moving from.
        Destroy();
        mpImpl = std::move(other.mpImpl);
        mActivation = std::move(other.mActivation);
    }
    return *this;
}

// Afterwards IsCreated is false; Create calls this first, so a failed Create leaves the primitive
// empty.
void ArmBLASGEMM<float, float>::Destroy() {
    mpImpl.Reset();
    mActivation.Destroy();
}

namespace {

// The platform BLAS pays on AMX only for products of some size.
bool LargeEnoughForAMX(int typicalM, int n, int k) {
    // Example: typicalM 4, n 16, k 16 meets no clause (4 < 8, k < 128, n < 64), so the product
    // stays off the platform BLAS; typicalM 8 with the same n and k passes the first clause.
    return (typicalM >= 8 && n >= 16 && k >= 16) || (n >= 8 && k >= 128) || (n >= 64 && k >= 64);
}

// The first test that matches wins, and a packed A or C rules out every choice but the two blocked
// drivers. n <= 7 is tested before typicalM == 1, so a single row with 5 outputs goes to the
// matrix-vector product.
fp32::IImplArmBLASGEMM* ChooseFloatGEMM(const CreationContext& context, int typicalM, int n, int k, bool packed,
                                        bool& bCopied) {
    const DeviceConfiguration& device = context.mDeviceConfig;
    if (n <= 7 && !packed) return new fp32::ImplArmBLASGEMV();
    if (typicalM == 1 && !packed) {
        // This bound keeps devices with at most 2 GiB of memory on the in-place variant.
        if (device.mMemSizeInBytes < (uint64_t(1) << 31) + 1) {
            // Small devices keep no second copy of B.
            bCopied = false;
            return new fp32::ImplArmBLASGEVM_b();
        }
        return new fp32::ImplArmBLASGEVM_pb();
    }
    if ((device.mCpuFeatures & CPUFeatureAMX) != 0 && !packed && LargeEnoughForAMX(typicalM, n, k))
        return new fp32::ImplArmBLASGEMM_CBLAS();
    // Work is estimated as 2·n·typicalM·k; for example m 64, n 256, k 256 gives 8,388,608. A
    // single configured thread always takes the single-threaded driver.
    if (device.mThreadCount != 1 &&
        WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(2.0 * double(n) * (double(typicalM) * double(k))))
        return new fp32::ImplArmBLASMultiThreadedGEMM();
    return new fp32::ImplArmBLASSingleThreadedGEMM();
}

} // namespace

bool ArmBLASGEMM<float, float>::Create(CreationContext& context, int typicalM, int n, int k, bool aPacked,
                                       bool cPacked, const float* b, int ldb, bool& bCopied, bool hasBias,
                                       const float* bias, int actKind, float alpha, float beta, int actWeightCount,
                                       const float* actWeights, int exactActivation) {
    Destroy();
    const int kind = RemapActivationKind(actKind, exactActivation);
    // Starts true; only the in-place vector-matrix choice clears it.
    bCopied = true;
    mpImpl.Reset(ChooseFloatGEMM(context, typicalM, n, k, aPacked || cPacked, bCopied));
    if (mpImpl->Initialize(context, typicalM, n, k, aPacked, cPacked, b, ldb, hasBias, bias, kind, alpha, beta,
                           actWeightCount, actWeights))
        return true;
    // The implementation cannot fuse the kind: the product without it, then
    // the activation stage over C.
    if (kind == 0 || !mpImpl->Initialize(context, typicalM, n, k, aPacked, cPacked, b, ldb, hasBias, bias, 0, alpha,
                                         beta, actWeightCount, actWeights)) {
        // Reached when kind 0 itself was refused, so there is no fallback, or when the retry
        // without fusion failed; the primitive is left empty.
        mpImpl.Reset();
        return false;
    }
    // The stage covers typicalM x n outputs with the kind the implementation declined.
    const bool succ =
        mActivation.Create(context, typicalM, n, kind, alpha, beta, actWeightCount, actWeights, /*exact=*/1);
    KV_CHECK(succ);
    return true;
}

bool ArmBLASGEMM<float, float>::Execute(ExecutionContext& context, int m, const float* a, int lda, float* c,
                                        int ldc) const {
    // Expects a created primitive. The product writes C first, then the stage rewrites its m x n
    // values in place, with n read back from the implementation.
    if (!mpImpl->Execute(context, m, a, lda, c, ldc)) return false;
    if (!mActivation.IsCreated()) return true;
    int n = 0, k = 0;
    mpImpl->GetParameters(n, k);
    return mActivation.Execute(context, m, n, ldc, c, c);
}

bool ArmBLASGEMM<float, float>::ReplaceB(const float* b, int ldb) {
    // Returns false only on an empty primitive, because the implementation's ReplaceB reports
    // nothing.
    if (!mpImpl) return false;
    mpImpl->ReplaceB(b, ldb);
    return true;
}

bool ArmBLASGEMM<float, float>::GetPackedATileIterator(int index, ArmBLASPackedMatrixTileIterator& it) const {
    return mpImpl->GetPackedATileIterator(index, it);
}

bool ArmBLASGEMM<float, float>::GetPackedCTileIterator(int index, ArmBLASPackedMatrixTileIterator& it) const {
    return mpImpl->GetPackedCTileIterator(index, it);
}

} // namespace uarm
} // namespace kova
