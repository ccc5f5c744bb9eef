/*
 * Shared setup and per-chunk work for the blocked fp32 GEMM drivers. InitializeShared fixes the
 * block sizes, the padded bias and activation weights, the pack choices and the packed-B buffer.
 * PackBChunk then fills depth chunks of that buffer, and RunChunk multiplies one row, column and
 * depth chunk through the 4x16x4 macro kernel. A tile's depth chunks must run in increasing order:
 * the first starts from the bias, and the last applies the activation and unpacks C.
 */
#pragma once

// What the single- and multi-threaded blocked fp32 drivers share (inline file
// of UArmBLASGEMM_f.cpp).

#include <algorithm>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMBlocking.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMMacroKernel.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace uarm {
namespace fp32 {

bool ImplArmBLASBlockedGEMM::InitializeShared(CreationContext& context, int typicalM, int n, int k, bool hasBias,
                                              const float* bias, int actKind, float alpha, float beta,
                                              int actWeightCount, const float* actWeights) {
    const DeviceConfiguration& config = context.mDeviceConfig;
    mL2CacheBudget = config.mL2CacheBudget;
    // A zero alignment from the device configuration falls back to 64 bytes.
    mAlignment = config.mCacheLineAlignment != 0 ? config.mCacheLineAlignment : 64;
    mN = n;
    mK = k;
    mActKind = actKind;
    mpKernel.Reset(new ImplArmBLASGEMMMacroKernel<4, 16, 4>());
    if (!mpKernel->Initialize(actKind)) return false;
    mMb = mpKernel->GetMb();
    mNb = mpKernel->GetNb();
    mKb = mpKernel->GetKb();
    // Block counts round up: n = 100 with Nb = 16 gives 7 column blocks, and the last holds 4
    // valid columns.
    mNBlocks = (n + mNb - 1) / mNb;
    mKBlocks = (k + mKb - 1) / mKb;
    mKc = blocking::ChooseKc(mKBlocks, mMb, mNb, mKb, config.mL1CacheBudget);

    // The bias is padded with zeros to whole column blocks because each tile reads 16 bias values;
    // with no bias it stays all zero.
    mBias.assign(static_cast<size_t>(mNBlocks) * mNb, 0.0f);
    if (hasBias) std::copy(bias, bias + n, mBias.begin());
    mAlpha = alpha;
    mBeta = beta;
    // A per-column slope vector must have exactly n entries and is padded like the bias; a single
    // value is shared by every column.
    if (actWeightCount >= 2) {
        KV_CHECK(actWeightCount == n);
        mActWeights.assign(static_cast<size_t>(mNBlocks) * mNb, 0.0f);
        std::copy(actWeights, actWeights + n, mActWeights.begin());
    } else if (actWeightCount == 1) {
        mActWeights.assign(1, actWeights[0]);
    }

    // Packing pays off when it does on any core the work may land on.
    mPackA = false;
    mPackC = false;
    const CPUCoreSet cores = GetCPUCoreSet();
    for (ECPUMicroArch arch : cores.microArchs) {
        mPackA = mPackA || mpKernel->ShouldPackA(arch, typicalM, n, k);
        mPackC = mPackC || mpKernel->ShouldPackC(arch, typicalM, n, k);
    }
    // Sized for every padded depth and column block; PackBChunk fills it chunk by chunk.
    mPackedB.assign(static_cast<size_t>(mKBlocks) * mKb * mNBlocks * mNb, 0.0f);
    return true;
}

void ImplArmBLASBlockedGEMM::PackBChunk(int k0, int k1, const float* b, int ldb) {
    // Depth chunk k0 starts after k0 full depth-block rows of panels. The row count clips the last
    // chunk: K = 10, Kb = 4, k0 = 2, k1 = 3 packs min(2, 4) = 2 rows.
    mpKernel->PackB(mPackedB.data() + static_cast<size_t>(k0) * mKb * mNBlocks * mNb, k1 - k0, mNBlocks,
                    b + static_cast<ptrdiff_t>(k0) * mKb * ldb, std::min(mK - k0 * mKb, mKb * (k1 - k0)), mN, ldb);
}

void ImplArmBLASBlockedGEMM::WriteActivatedBias(int m, float* c, int ldc) const {
    blocking::WriteActivatedBias(m, mN, mBias.data(), mActKind, mAlpha, mBeta, static_cast<int>(mActWeights.size()),
                                 mActWeights.data(), c, ldc);
}

void ImplArmBLASBlockedGEMM::RunChunk(ECPUMicroArch arch, const float* aSource, int lda, bool aPacked, int m, int i0,
                                      int i1, int k0, int k1, int j0, int j1, float* tiles, float* c, int ldc,
                                      float* spill, int spillSize) const {
    // Valid rows of the row chunk: m = 10, Mb = 4, i0 = 2, i1 = 3 gives min(10, 12) - 8 = 2.
    const int rows = std::min(m, mMb * i1) - mMb * i0;
    // A column chunk that reaches past n goes through tiles, so that UnpackC writes only valid
    // columns to C.
    const bool cPacked = mPackC || mNb * j1 > mN;
    float* cChunk = c + static_cast<ptrdiff_t>(mMb) * i0 * ldc + mNb * j0;
    float* target = cPacked ? tiles : cChunk;
    const bool firstK = k0 == 0;
    const int weightCount = static_cast<int>(mActWeights.size());
    // Within a depth chunk, B is laid out panel by panel, and each column block's panel is k1 - k0
    // depth blocks long. The first depth chunk starts from the bias; later ones add to the target.
    mpKernel->Invoke(arch, aSource, lda, aPacked,
                     mPackedB.data() + static_cast<size_t>(mKb) * mNb * (mNBlocks * k0 + j0 * (k1 - k0)), target, ldc,
                     cPacked, i1 - i0, j1 - j0, k1 - k0, rows, firstK, firstK ? mBias.data() + mNb * j0 : nullptr,
                     k1 == mKBlocks && mActKind != 0, mAlpha, mBeta, weightCount,
                     weightCount >= 2 ? mActWeights.data() + mNb * j0 : mActWeights.data());
    // Tiles keep their partial sums between depth chunks and reach C only after the last one.
    if (k1 == mKBlocks && cPacked) {
        mpKernel->UnpackC(target, i1 - i0, j1 - j0, cChunk, rows, std::min(mN - mNb * j0, mNb * (j1 - j0)), ldc, spill,
                          spillSize);
    }
}

ArmBLASGEMMBlocking ImplArmBLASBlockedGEMM::ChunkLengthsAndPacking() const {
    ArmBLASGEMMBlocking plan;
    plan.mc = mMc;
    plan.nc = mNc;
    plan.kc = mKc;
    plan.packA = mPackA;
    plan.packC = mPackC;
    return plan;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
