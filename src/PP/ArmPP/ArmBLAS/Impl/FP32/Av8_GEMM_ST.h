#pragma once

// Single-threaded blocked fp32 driver (inline file of UArmBLASGEMM_f.cpp).
// Loop order: row chunk, depth chunk (A packed once per pair when needed),
// column chunk.

#include <algorithm>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMBlocking.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMMacroKernel.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace uarm {
namespace fp32 {

bool ImplArmBLASSingleThreadedGEMM::Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked,
                                               bool cPacked, const float* b, int ldb, bool hasBias, const float* bias,
                                               int actKind, float alpha, float beta, int actWeightCount,
                                               const float* actWeights) {
    KV_CHECK(!(aPacked || cPacked));
    const DeviceConfiguration& config = context.mDeviceConfig;
    mL2CacheBudget = config.mL2CacheBudget;
    mAlignment = config.mCacheLineAlignment != 0 ? config.mCacheLineAlignment : 64;
    mN = n;
    mK = k;
    mActKind = actKind;
    mpKernel.Reset(new ImplArmBLASGEMMMacroKernel<4, 16, 4>());
    if (!mpKernel->Initialize(actKind)) return false;
    mMb = mpKernel->GetMb();
    mNb = mpKernel->GetNb();
    mKb = mpKernel->GetKb();
    mNBlocks = (n + mNb - 1) / mNb;
    mKBlocks = (k + mKb - 1) / mKb;
    const int mBlocks = (std::max(typicalM, 0) + mMb - 1) / mMb;
    mKc = blocking::ChooseKc(mKBlocks, mMb, mNb, mKb, config.mL1CacheBudget);
    mNc = blocking::ChooseNc(mNBlocks, mKc, mMb, mNb, mKb, config.mL1CacheBudget);
    mMc = blocking::ChooseMc(mBlocks, mKc, mNc, mMb, mNb, mKb, mL2CacheBudget);

    mBias.assign(static_cast<size_t>(mNBlocks) * mNb, 0.0f);
    if (hasBias) std::copy(bias, bias + n, mBias.begin());
    mAlpha = alpha;
    mBeta = beta;
    if (actWeightCount >= 2) {
        KV_CHECK(actWeightCount == n);
        mActWeights.assign(static_cast<size_t>(mNBlocks) * mNb, 0.0f);
        std::copy(actWeights, actWeights + n, mActWeights.begin());
    } else if (actWeightCount == 1) {
        mActWeights.assign(1, actWeights[0]);
    }

    mPackA = false;
    mPackC = false;
    const CPUCoreSet cores = GetCPUCoreSet();
    for (ECPUMicroArch arch : cores.microArchs) {
        if (mpKernel->ShouldPackA(arch, typicalM, n, k)) {
            mPackA = true;
            break;
        }
    }
    for (ECPUMicroArch arch : cores.microArchs) {
        if (mpKernel->ShouldPackC(arch, typicalM, n, k)) {
            mPackC = true;
            break;
        }
    }

    mPackedB.assign(static_cast<size_t>(mKBlocks) * mKb * mNBlocks * mNb, 0.0f);
    const bool partialDepth = mKb * mKBlocks > k;
    for (int k0 = 0; k0 < mKBlocks;) {
        const int k1 = blocking::ChunkEnd(k0, mKc, mKBlocks, partialDepth, mPackA);
        mpKernel->PackB(mPackedB.data() + static_cast<size_t>(k0) * mKb * mNBlocks * mNb, k1 - k0, mNBlocks,
                        b + static_cast<ptrdiff_t>(k0) * mKb * ldb, std::min(k - k0 * mKb, mKb * (k1 - k0)), n, ldb);
        k0 = k1;
    }
    return true;
}

bool ImplArmBLASSingleThreadedGEMM::Execute(ExecutionContext& context, int m, const float* a, int lda, float* c,
                                            int ldc) const {
    if (m <= 0 || mN <= 0) return true;
    if (mKBlocks == 0) {
        blocking::WriteActivatedBias(m, mN, mBias.data(), mActKind, mAlpha, mBeta, static_cast<int>(mActWeights.size()),
                                     mActWeights.data(), c, ldc);
        return true;
    }
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const uint64_t g = mAlignment / 4;
    const uint64_t aFloats = blocking::RoundUp(uint64_t(mMb) * mMc * mKb * mKc, g);
    const uint64_t cFloats = blocking::RoundUp(uint64_t(mMb) * mMc * mNb * mNBlocks, g);
    const uint64_t spillFloats = blocking::RoundUp(uint64_t(mNb) * mNc, g);
    const size_t bytes = sizeof(float) * (aFloats + g + cFloats + g + spillFloats);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* scratch = static_cast<float*>(allocator.Allocate(bytes, alignment));
    float* aPanel = scratch;
    float* cTiles = scratch + aFloats + g;
    float* spill = cTiles + cFloats + g;

    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    const int mBlocks = (m + mMb - 1) / mMb;
    const bool partialDepth = mKb * mKBlocks > mK;
    const bool partialColumns = mNb * mNBlocks > mN;
    const int weightCount = static_cast<int>(mActWeights.size());
    for (int i0 = 0; i0 < mBlocks; i0 += mMc) {
        const int i1 = std::min(i0 + mMc, mBlocks);
        const int rows = std::min(m, mMb * i1) - mMb * i0;
        for (int k0 = 0; k0 < mKBlocks;) {
            const int k1 = blocking::ChunkEnd(k0, mKc, mKBlocks, partialDepth, mPackA);
            const float* aChunk = a + static_cast<ptrdiff_t>(mMb) * i0 * lda + mKb * k0;
            const bool aPacked = mPackA || mKb * k1 > mK;
            if (aPacked) {
                mpKernel->PackA(aPanel, i1 - i0, k1 - k0, aChunk, rows, std::min(mK - mKb * k0, mKb * (k1 - k0)), lda);
            }
            for (int j0 = 0; j0 < mNBlocks;) {
                const int j1 = blocking::ChunkEnd(j0, mNc, mNBlocks, partialColumns, mPackC);
                const bool cPacked = mPackC || mNb * j1 > mN;
                float* target = cPacked ? cTiles + static_cast<ptrdiff_t>(mNb) * j0 * (i1 - i0) * mMb
                                        : c + static_cast<ptrdiff_t>(mMb) * i0 * ldc + mNb * j0;
                const bool firstK = k0 == 0;
                mpKernel->Invoke(arch, aPacked ? aPanel : aChunk, lda, aPacked,
                                 mPackedB.data() + static_cast<size_t>(mKb) * mNb * (mNBlocks * k0 + j0 * (k1 - k0)),
                                 target, ldc, cPacked, i1 - i0, j1 - j0, k1 - k0, rows, firstK,
                                 firstK ? mBias.data() + mNb * j0 : nullptr, k1 == mKBlocks && mActKind != 0, mAlpha,
                                 mBeta, weightCount,
                                 weightCount >= 2 ? mActWeights.data() + mNb * j0 : mActWeights.data());
                if (k1 == mKBlocks && cPacked) {
                    mpKernel->UnpackC(target, i1 - i0, j1 - j0, c + static_cast<ptrdiff_t>(mMb) * i0 * ldc + mNb * j0,
                                      std::min(m - mMb * i0, mMb * (i1 - i0)), std::min(mN - mNb * j0, mNb * (j1 - j0)),
                                      ldc, spill, static_cast<int>(spillFloats));
                }
                j0 = j1;
            }
            k0 = k1;
        }
    }
    allocator.Deallocate(scratch, bytes, alignment);
    return true;
}

bool ImplArmBLASSingleThreadedGEMM::GetPackedATileIterator(int, ArmBLASPackedMatrixTileIterator&) const {
    KV_CHECK(false);
    return false;
}

bool ImplArmBLASSingleThreadedGEMM::GetPackedCTileIterator(int, ArmBLASPackedMatrixTileIterator&) const {
    KV_CHECK(false);
    return false;
}

ArmBLASGEMMBlocking ImplArmBLASSingleThreadedGEMM::GetBlocking() const {
    ArmBLASGEMMBlocking plan;
    plan.mc = mMc;
    plan.nc = mNc;
    plan.kc = mKc;
    plan.packA = mPackA;
    plan.packC = mPackC;
    plan.depthChunks = blocking::ChunkStarts(mKc, mKBlocks, mKb * mKBlocks > mK, mPackA);
    plan.columnChunks = blocking::ChunkStarts(mNc, mNBlocks, mNb * mNBlocks > mN, mPackC);
    return plan;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
