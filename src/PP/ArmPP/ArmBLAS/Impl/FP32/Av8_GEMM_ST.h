/*
 * Computes a blocked fp32 matrix product on one thread through one micro-kernel. Initialize sets
 * the shared state, picks the column chunk mNc against the L1 budget and the row chunk mMc against
 * the L2 budget, then packs B one depth chunk at a time. ReplaceB, Execute and GetBlocking each
 * find depth chunks with the same ChunkEnd arguments, so packed B, the execution loop and the
 * reported plan agree. Execute makes one scratch allocation, splits it into an A panel, C tiles
 * and a spill area, and hands each row, depth and column chunk to RunChunk.
 */
#pragma once

// Single-threaded blocked fp32 driver (inline file of UArmBLASGEMM_f.cpp).
// Loop order: row chunk, depth chunk (A packed once per pair when needed),
// column chunk.

#include <algorithm>

#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMBlocked.h"

namespace kova {
namespace uarm {
namespace fp32 {

bool ImplArmBLASSingleThreadedGEMM::Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked,
                                               bool cPacked, const float* b, int ldb, bool hasBias, const float* bias,
                                               int actKind, float alpha, float beta, int actWeightCount,
                                               const float* actWeights) {
    // Precondition: this driver takes neither a packed A nor a packed C layout.
    KV_CHECK(!(aPacked || cPacked));
    if (!InitializeShared(context, typicalM, n, k, hasBias, bias, actKind, alpha, beta, actWeightCount, actWeights)) {
        return false;
    }
    // Row blocks for the typical shape, rounded up, with a negative typicalM clamped to 0:
    // typicalM 10 and mMb 4 give 3.
    const int mBlocks = (std::max(typicalM, 0) + mMb - 1) / mMb;
    // mNc is chosen before mMc because ChooseMc takes it as input.
    mNc = blocking::ChooseNc(mNBlocks, mKc, mMb, mNb, mKb, context.mDeviceConfig.mL1CacheBudget);
    mMc = blocking::ChooseMc(mBlocks, mKc, mNc, mMb, mNb, mKb, mL2CacheBudget);
    // B is packed last because its depth chunks depend on the chunk lengths set above.
    ReplaceB(b, ldb);
    return true;
}

void ImplArmBLASSingleThreadedGEMM::ReplaceB(const float* b, int ldb) {
    // True when the last depth block runs past mK: mK 10, mKb 4 and mKBlocks 3 give 12 > 10.
    const bool partialDepth = mKb * mKBlocks > mK;
    for (int k0 = 0; k0 < mKBlocks;) {
        const int k1 = blocking::ChunkEnd(k0, mKc, mKBlocks, partialDepth, mPackA);
        PackBChunk(k0, k1, b, ldb);
        k0 = k1;
    }
}

bool ImplArmBLASSingleThreadedGEMM::Execute(ExecutionContext& context, int m, const float* a, int lda, float* c,
                                            int ldc) const {
    // With no rows or columns, C is untouched and the call succeeds.
    if (m <= 0 || mN <= 0) return true;
    // With zero depth blocks the product is empty, so C gets only the activated bias.
    if (mKBlocks == 0) {
        WriteActivatedBias(m, c, ldc);
        return true;
    }
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    // g is mAlignment counted in floats; each region is rounded up to a multiple of g and followed
    // by a gap of g floats.
    const uint64_t g = mAlignment / 4;
    const uint64_t aFloats = blocking::RoundUp(uint64_t(mMb) * mMc * mKb * mKc, g);
    const uint64_t cFloats = blocking::RoundUp(uint64_t(mMb) * mMc * mNb * mNBlocks, g);
    const uint64_t spillFloats = blocking::RoundUp(uint64_t(mNb) * mNc, g);
    const size_t bytes = sizeof(float) * (aFloats + g + cFloats + g + spillFloats);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* scratch = static_cast<float*>(allocator.Allocate(bytes, alignment));
    // A failed allocation returns false before any of C is written.
    if (scratch == nullptr) return false;
    float* aPanel = scratch;
    float* cTiles = scratch + aFloats + g;
    float* spill = cTiles + cFloats + g;

    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    // Row blocks come from the actual m, which can differ from the typicalM used to size mMc.
    const int mBlocks = (m + mMb - 1) / mMb;
    const bool partialDepth = mKb * mKBlocks > mK;
    const bool partialColumns = mNb * mNBlocks > mN;
    for (int i0 = 0; i0 < mBlocks; i0 += mMc) {
        const int i1 = std::min(i0 + mMc, mBlocks);
        // Real row count of the chunk, short in the last one: m 10, mMb 4, i0 2 and i1 3 give
        // min(10, 12) − 8 = 2.
        const int rows = std::min(m, mMb * i1) - mMb * i0;
        for (int k0 = 0; k0 < mKBlocks;) {
            const int k1 = blocking::ChunkEnd(k0, mKc, mKBlocks, partialDepth, mPackA);
            const float* aChunk = a + static_cast<ptrdiff_t>(mMb) * i0 * lda + mKb * k0;
            const bool aPacked = UsesPackedA(k1);
            if (aPacked) {
                // The depth passed is clipped to mK so that a partial last block reads no columns
                // of A past depth mK.
                mpKernel->PackA(aPanel, i1 - i0, k1 - k0, aChunk, rows, std::min(mK - mKb * k0, mKb * (k1 - k0)), lda);
            }
            for (int j0 = 0; j0 < mNBlocks;) {
                const int j1 = blocking::ChunkEnd(j0, mNc, mNBlocks, partialColumns, mPackC);
                // The C tiles of column block j0 begin after j0·mNb columns of the chunk's (i1 −
                // i0)·mMb rows.
                RunChunk(arch, aPacked ? aPanel : aChunk, lda, aPacked, m, i0, i1, k0, k1, j0, j1,
                         cTiles + static_cast<ptrdiff_t>(mNb) * j0 * (i1 - i0) * mMb, c, ldc, spill,
                         static_cast<int>(spillFloats));
                j0 = j1;
            }
            k0 = k1;
        }
    }
    // Scratch is released with the same size and alignment it was allocated with.
    allocator.Deallocate(scratch, bytes, alignment);
    return true;
}

ArmBLASGEMMBlocking ImplArmBLASSingleThreadedGEMM::GetBlocking() const {
    ArmBLASGEMMBlocking plan = ChunkLengthsAndPacking();
    plan.depthChunks = blocking::ChunkStarts(mKc, mKBlocks, mKb * mKBlocks > mK, mPackA);
    plan.columnChunks = blocking::ChunkStarts(mNc, mNBlocks, mNb * mNBlocks > mN, mPackC);
    return plan;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
