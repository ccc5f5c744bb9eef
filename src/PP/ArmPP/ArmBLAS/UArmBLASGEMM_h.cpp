// fp16 matrix products, the baseline part: the epilogue table, the panel
// packers, the macro kernel's set-up and the native driver (from its inline
// file). Only function addresses and data movement here: the products and
// the epilogue blocks are in UArmBLASGEMM_h_fp16.cpp.

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"

#include "PP/ArmPP/ArmBLAS/Impl/FP16/GEMM.h"

namespace kova {
namespace uarm {
namespace fp16 {

// Kind 0 leaves the epilogue default-constructed. ReLU (10) is only flagged, to be applied during
// accumulation. Each kind listed below gets the block activation kernel of that kind. Any other
// kind fails the check and gets the default epilogue back.
GEMMEpilogue_h SelectGEMMEpilogue_h(int actKind) {
    GEMMEpilogue_h epilogue;
    switch (actKind) {
    case 0: break;
    case 10: epilogue.reluFusedInAccumulation = true; break;
#define KOVA_EPILOGUE_BLOCK(kind)                                                                                      \
    case kind: epilogue.block = &ImplArmCNNActivationKernel_Block<kind>::Invoke; break;
        KOVA_EPILOGUE_BLOCK(1)
        KOVA_EPILOGUE_BLOCK(2)
        KOVA_EPILOGUE_BLOCK(3)
        KOVA_EPILOGUE_BLOCK(4)
        KOVA_EPILOGUE_BLOCK(5)
        KOVA_EPILOGUE_BLOCK(6)
        KOVA_EPILOGUE_BLOCK(7)
        KOVA_EPILOGUE_BLOCK(8)
        KOVA_EPILOGUE_BLOCK(9)
        KOVA_EPILOGUE_BLOCK(11)
        KOVA_EPILOGUE_BLOCK(12)
        KOVA_EPILOGUE_BLOCK(13)
        KOVA_EPILOGUE_BLOCK(14)
        KOVA_EPILOGUE_BLOCK(15)
        KOVA_EPILOGUE_BLOCK(16)
        KOVA_EPILOGUE_BLOCK(17)
        KOVA_EPILOGUE_BLOCK(18)
        KOVA_EPILOGUE_BLOCK(19)
        KOVA_EPILOGUE_BLOCK(20)
        KOVA_EPILOGUE_BLOCK(44)
        KOVA_EPILOGUE_BLOCK(45)
        KOVA_EPILOGUE_BLOCK(46)
        KOVA_EPILOGUE_BLOCK(48)
        KOVA_EPILOGUE_BLOCK(49)
        KOVA_EPILOGUE_BLOCK(52)
#undef KOVA_EPILOGUE_BLOCK
    default: KV_CHECK(false); break;
    }
    return epilogue;
}

} // namespace fp16
} // namespace uarm
} // namespace kova

// The matrix-vector product's set-up, the platform-BLAS product and the
// front end: data movement, conversions and the choice of implementation.

#include <algorithm>
#include <cstring>

#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmBLAS/Impl/GEMVPacking.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"

namespace kova {
namespace uarm {
namespace fp16 {

bool ImplArmBLASGEMV::Initialize(CreationContext& context, int typicalM, int n, int k, const Half* b, int ldb,
                                 bool hasBias, const Half* bias, int actKind, Half, Half, int, const Half*) {
    // The estimate is 4·typicalM·n·k; for example one row with n 4 and k 1024 gives 16,384.
    ChooseArmBLASMemoryBoundThreads(context, 4.0 * double(typicalM) * (double(n) * double(k)), mThreadCount,
                                    mHeterogeneous);
    mK = k;
    mN = n;
    // Negative n or k are clamped to zero, so such a shape leaves both buffers empty and the
    // packer receives zero extents.
    mPackedB.assign(static_cast<size_t>(std::max(n, 0)) * std::max(k, 0), Half());
    PackGEMVColumns<Half, 8>(mPackedB.data(), b, ldb, std::max(n, 0), std::max(k, 0));
    // Without a bias, the n values stay zero.
    mBias.assign(static_cast<size_t>(std::max(n, 0)), Half());
    if (hasBias && n > 0) std::memcpy(mBias.data(), bias, sizeof(Half) * static_cast<size_t>(n));
    // Everything is packed before this answer, so a nonzero kind is refused only after the work is
    // done; Create then repeats all of it with kind 0 and adds the activation stage.
    return actKind == 0;
}

bool ImplArmBLASGEMV::ReplaceB(ExecutionContext&, const Half* b, int ldb) {
    // Reuses the buffer sized by Initialize, so b must have the same n x k shape; the context is
    // not read.
    PackGEMVColumns<Half, 8>(mPackedB.data(), b, ldb, std::max(mN, 0), std::max(mK, 0));
    return true;
}

bool ImplArmBLASGEMM_CBLAS::Initialize(CreationContext& context, int, int n, int k, const Half* b, int ldb,
                                       bool hasBias, const Half* bias, int actKind, Half, Half, int, const Half*) {
    mThreadCount = static_cast<int>(context.mDeviceConfig.mThreadCount);
    // Only kind 0, or ReLU with a bias, is accepted; the refusal happens before any member other
    // than the thread count is set.
    if ((actKind != 0 && actKind != 10) || (actKind == 10 && !hasBias)) return false;
    mHasBias = hasBias;
    mN = n;
    mK = k;
    // Cleared so that a second Initialize, as after a refused kind, keeps nothing from the first
    // one.
    mBias.clear();
    mEpilogue = nullptr;
    // Without a bias, or with n at 0, no epilogue is set and Execute narrows C by plain
    // conversion.
    if (hasBias && n > 0) {
        mBias.assign(bias, bias + n);
        mEpilogue = actKind == 10 ? &ImplArmBLASGEMM_CBLAS::InvokeCastAddBiasImpl<10>
                                  : &ImplArmBLASGEMM_CBLAS::InvokeCastAddBiasImpl<0>;
    }
    // B widened once; the conversions use the creation context's allocators.
    fp32::FloatVector wide(static_cast<size_t>(n) * static_cast<size_t>(k), 0.0f);
    // A fresh execution context that carries only the creation context's workspace allocators.
    ExecutionContext conversion;
    conversion.mWsAllocator = context.mWsAllocator;
    PackWidenedB(conversion, b, ldb, wide.data());
    return true;
}

// Widens fp16 B into the dense k x n buffer wide: one conversion when rows are contiguous (ldb ==
// n), one per row otherwise. It then prepacks the result with leading dimension n.
void ImplArmBLASGEMM_CBLAS::PackWidenedB(ExecutionContext& conversion, const Half* b, int ldb, float* wide) {
    mLdb = ldb;
    const int n = mN, k = mK;
    if (n > 0 && k > 0) {
        if (ldb == n) {
            ArmCNNConvert(conversion, wide, b, n * k, mThreadCount);
        } else {
            for (int d = 0; d < k; ++d)
                ArmCNNConvert(conversion, wide + static_cast<size_t>(d) * n, b + static_cast<size_t>(d) * ldb, n,
                              mThreadCount);
        }
    }
    // An empty shape passes null instead of the buffer.
    mPackedB.Create(false, k, n, 1.0f, n > 0 && k > 0 ? wide : nullptr, n);
}

bool ImplArmBLASGEMM_CBLAS::ReplaceB(ExecutionContext& context, const Half* b, int ldb) {
    // Scratch for the widened B comes from the execution workspace; if it cannot be allocated, the
    // call returns false and the old B stays in place.
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const size_t alignment = allocator.GetDefaultAlignment();
    const size_t bytes = sizeof(float) * static_cast<size_t>(std::max(mN, 0)) * std::max(mK, 0);
    float* wide = static_cast<float*>(allocator.Allocate(bytes, alignment));
    if (wide == nullptr) return false;
    PackWidenedB(context, b, ldb, wide);
    allocator.Deallocate(wide, bytes, alignment);
    return true;
}

bool ImplArmBLASGEMM_CBLAS::Execute(ExecutionContext& context, int m, const Half* a, int lda, Half* c,
                                    int ldc) const {
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const size_t alignment = allocator.GetDefaultAlignment();
    // Both scratch buffers are dense: a32 is m x mK and c32 is m x mN, with sizes clamped at zero.
    const size_t aBytes = sizeof(float) * static_cast<size_t>(std::max(m, 0)) * std::max(mK, 0);
    const size_t cBytes = sizeof(float) * static_cast<size_t>(std::max(m, 0)) * std::max(mN, 0);
    float* a32 = static_cast<float*>(allocator.Allocate(aBytes, alignment));
    float* c32 = static_cast<float*>(allocator.Allocate(cBytes, alignment));
    // If either allocation fails, both are freed and the call returns false before C is touched.
    if (a32 == nullptr || c32 == nullptr) {
        allocator.Deallocate(c32, cBytes, alignment);
        allocator.Deallocate(a32, aBytes, alignment);
        return false;
    }
    if (m > 0 && mK > 0) {
        // Contiguous rows convert in one call; for example m 3 with mK 64 converts 192 values at
        // once.
        if (lda == mK) {
            ArmCNNConvert(context, a32, a, m * mK, mThreadCount);
        } else {
            for (int i = 0; i < m; ++i)
                ArmCNNConvert(context, a32 + static_cast<size_t>(i) * mK, a + static_cast<size_t>(i) * lda, mK,
                              mThreadCount);
        }
    }
    bool done;
    {
        // One platform call per product: its threading is the platform's.
        blas::CpuGemmThreadScope oneCall(1);
        // Beta 0 makes c32 hold only the product; its leading dimension is mN because it is dense.
        done = mPackedB.Execute(false, m, mN, a32, mK, 0.0f, c32, mN);
    }
    // C is narrowed only after a successful product with at least one row.
    if (done && m > 0) {
        // The epilogue chosen at Initialize takes c32, the bias and ldc, and writes C in place of
        // the plain conversion.
        if (mEpilogue != nullptr) {
            (this->*mEpilogue)(m, mN, ldc, mBias.data(), c32, c);
        } else if (ldc == mN) {
            ArmCNNConvert(context, c, c32, m * mN, mThreadCount);
        } else {
            for (int i = 0; i < m; ++i)
                ArmCNNConvert(context, c + static_cast<size_t>(i) * ldc, c32 + static_cast<size_t>(i) * mN, mN,
                              mThreadCount);
        }
    }
    allocator.Deallocate(c32, cBytes, alignment);
    allocator.Deallocate(a32, aBytes, alignment);
    return done;
}

} // namespace fp16

using HalfGemm = ArmBLASGEMM<KvFloat::Float16, KvFloat::Float16>;

HalfGemm::ArmBLASGEMM(ArmBLASGEMM&& other) noexcept
    : mpImpl(std::move(other.mpImpl)), mActivation(std::move(other.mActivation)) {}

HalfGemm& HalfGemm::operator=(ArmBLASGEMM&& other) noexcept {
    if (this != &other) {
        Destroy();
        mpImpl = std::move(other.mpImpl);
        mActivation = std::move(other.mActivation);
    }
    return *this;
}

void HalfGemm::Destroy() {
    mpImpl.Reset();
    mActivation.Destroy();
}

namespace {

// There is no vector-matrix variant here. n <= 7 goes to the matrix-vector product. The platform
// BLAS needs typicalM >= 4, AMX, and either k >= 512 or both k and n at least 32. For example
// typicalM 16, n 64, k 16 stays native, while n 32, k 32 or n 16, k 1024 go to the platform BLAS.
fp16::IImplArmBLASGEMM* ChooseHalfGEMM(const CreationContext& context, int typicalM, int n, int k) {
    if (n <= 7) return new fp16::ImplArmBLASGEMV();
    const bool amx = (context.mDeviceConfig.mCpuFeatures & CPUFeatureAMX) != 0;
    if (typicalM < 4 || !amx || (k <= 511 && (k < 32 || n < 32))) return new fp16::ImplArmBLASGEMM();
    return new fp16::ImplArmBLASGEMM_CBLAS();
}

} // namespace

bool HalfGemm::Create(CreationContext& context, int typicalM, int n, int k, const fp16::Half* b, int ldb, bool hasBias,
                      const fp16::Half* bias, int actKind, fp16::Half alpha, fp16::Half beta, int actWeightCount,
                      const fp16::Half* actWeights, int exactActivation) {
    // Destroy runs first, so any failure below leaves the primitive empty.
    Destroy();
    const int kind = RemapActivationKind(actKind, exactActivation);
    mpImpl.Reset(ChooseHalfGEMM(context, typicalM, n, k));
    if (mpImpl->Initialize(context, typicalM, n, k, b, ldb, hasBias, bias, kind, alpha, beta, actWeightCount,
                           actWeights))
        return true;
    // A refused kind 0, or a failed retry without fusion, leaves nothing to fall back to.
    if (kind == 0 || !mpImpl->Initialize(context, typicalM, n, k, b, ldb, hasBias, bias, 0, alpha, beta,
                                         actWeightCount, actWeights)) {
        mpImpl.Reset();
        return false;
    }
    const bool succ =
        mActivation.Create(context, typicalM, n, kind, alpha, beta, actWeightCount, actWeights, /*exact=*/1);
    KV_CHECK(succ);
    return true;
}

bool HalfGemm::ReplaceB(ExecutionContext& context, const fp16::Half* b, int ldb) {
    // Returns false on an empty primitive or when the implementation reports failure, as the
    // platform-BLAS product does when its scratch cannot be allocated.
    return mpImpl && mpImpl->ReplaceB(context, b, ldb);
}

bool HalfGemm::Execute(ExecutionContext& context, int m, const fp16::Half* a, int lda, fp16::Half* c, int ldc) const {
    // Expects a created primitive; after the product, the stage rewrites the m x n values of C in
    // place.
    if (!mpImpl->Execute(context, m, a, lda, c, ldc)) return false;
    if (!mActivation.IsCreated()) return true;
    int n = 0, k = 0;
    mpImpl->GetParameters(n, k);
    return mActivation.Execute(context, m, n, ldc, c, c);
}

} // namespace uarm
} // namespace kova
