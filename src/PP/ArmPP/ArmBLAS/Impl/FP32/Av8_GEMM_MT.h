/*
 * Runs a blocked fp32 matrix product across worker threads. Initialize picks chunk sizes from the
 * thread count and the L1 and L2 budgets, records where depth and column chunks start, and packs B
 * through ReplaceB. Execute carves one workspace allocation into packed A, per-thread C tiles and
 * per-thread spill rows. It packs A in one parallel pass and computes in a second. Each task walks
 * the depth chunks in ascending order into tiles owned by its thread.
 */
#pragma once

// Multi-threaded blocked fp32 driver (inline file of UArmBLASGEMM_f.cpp).
// Phase 1 packs all of A that needs packing (row chunk x depth chunk tasks);
// phase 2 computes row chunk x column chunk tasks, each worker accumulating
// into its own C tiles and spill row. Every element is summed in the same
// order as on one thread, so the result does not depend on the thread count.

#include <algorithm>

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMBlocked.h"

namespace kova {
namespace uarm {
namespace fp32 {

bool ImplArmBLASMultiThreadedGEMM::Initialize(CreationContext& context, int typicalM, int n, int k, bool aPacked,
                                              bool cPacked, const float* b, int ldb, bool hasBias, const float* bias,
                                              int actKind, float alpha, float beta, int actWeightCount,
                                              const float* actWeights) {
    KV_CHECK(!(aPacked || cPacked));
    if (!InitializeShared(context, typicalM, n, k, hasBias, bias, actKind, alpha, beta, actWeightCount, actWeights)) {
        return false;
    }
    const DeviceConfiguration& config = context.mDeviceConfig;
    mThreadCount = std::max(1, static_cast<int>(config.mThreadCount));
    const int mBlocks = (std::max(typicalM, 0) + mMb - 1) / mMb;
    // Large batches on one or two threads start with every column block in a chunk; otherwise they
    // start with half, rounded up, leaving more column chunks to share out.
    const int ncStart = typicalM >= 128 && mThreadCount <= 2 ? mNBlocks : (mNBlocks + 1) / 2;
    mNc = blocking::ChooseNc(ncStart, mKc, mMb, mNb, mKb, config.mL1CacheBudget);
    // Enough row chunks that every thread gets column chunks of its own.
    const int nBlocksForDivision = std::max(mNBlocks, 1);
    // Example: 4 threads, mNc 4 and 8 column blocks give rowSplit 2, so 10 row blocks start from
    // mcStart 5, which makes two row chunks.
    const int rowSplit = (mThreadCount * mNc + nBlocksForDivision - 1) / nBlocksForDivision;
    const int mcStart = (mBlocks + rowSplit - 1) / std::max(rowSplit, 1);
    mMc = blocking::ChooseMc(mcStart, mKc, mNc, mMb, mNb, mKb, mL2CacheBudget);

    mDepthChunks = blocking::ChunkStarts(mKc, mKBlocks, mKb * mKBlocks > k, mPackA);
    const int mChunks = (mBlocks + mMc - 1) / mMc;
    // Column chunks are widened by a whole multiple of mNc only when there are many column blocks
    // per thread. For example, 2 row chunks, 8 blocks, 4 threads and mNc 4 give 16 / 128 = 0, so
    // the multiple is clamped to 1.
    const int group = std::max(1, std::min(mChunks, 8) * mNBlocks / (8 * mThreadCount * mNc));
    mColumnChunks = blocking::ChunkStarts(mNc * group, mNBlocks, mNb * mNBlocks > n, mPackC);
    ReplaceB(b, ldb);
    return true;
}

void ImplArmBLASMultiThreadedGEMM::ReplaceB(const float* b, int ldb) {
    const int depthChunkCount = static_cast<int>(mDepthChunks.size());
    // Each depth chunk packs its own range of B, so the chunks can run in any order on any thread;
    // the last chunk ends at mKBlocks.
    KvParallel::ParallelFor(mThreadCount, KvParallel::ESchedulingKind(2), 1, 0, depthChunkCount, 1, [&](int index) {
        const int k0 = mDepthChunks[index];
        const int k1 = index + 1 < depthChunkCount ? mDepthChunks[index + 1] : mKBlocks;
        PackBChunk(k0, k1, b, ldb);
    });
}

bool ImplArmBLASMultiThreadedGEMM::Execute(ExecutionContext& context, int m, const float* a, int lda, float* c,
                                           int ldc) const {
    if (m <= 0 || mN <= 0) return true;
    if (mKBlocks == 0) {
        // With no depth blocks there is nothing to multiply, so C gets only the activated bias.
        WriteActivatedBias(m, c, ldc);
        return true;
    }
    KvMemory::StWorkspaceAllocator& allocator = context.mWsAllocator[0];
    const int mBlocks = (m + mMb - 1) / mMb;
    // The per-thread tile and spill sizes come from the width of the first column chunk; with a
    // single chunk, that width is mNc blocks.
    const int widest = mNb * (mColumnChunks.size() >= 2 ? mColumnChunks[1] - mColumnChunks[0] : mNc);
    const uint64_t g = mAlignment / 4;
    const uint64_t aFloats = blocking::RoundUp(uint64_t(mMb) * mBlocks * mKb * mKBlocks, g);
    const uint64_t tileFloats = uint64_t(widest) * mMb * mMc; // per thread
    const uint64_t cFloats = blocking::RoundUp(uint64_t(mThreadCount) * tileFloats, g);
    const uint64_t spillFloats = blocking::RoundUp(uint64_t(mThreadCount) * widest, g);
    // The layout is packed A, a gap of g floats, the C tiles, another gap, then the spill rows.
    // Each part's length is rounded up to g floats.
    const size_t bytes = sizeof(float) * (aFloats + g + cFloats + g + spillFloats);
    const size_t alignment = allocator.GetDefaultAlignment();
    float* scratch = static_cast<float*>(allocator.Allocate(bytes, alignment));
    if (scratch == nullptr) return false;
    float* packedA = scratch;
    float* cTiles = scratch + aFloats + g;
    float* spill = cTiles + cFloats + g;

    // Row chunk i spans blocks [i * mMc, min((i + 1) * mMc, mBlocks)): computed
    // rather than listed, so that a run touches no heap.
    const int rowChunkCount = mMc > 0 ? (mBlocks + mMc - 1) / mMc : 0;
    const int depthChunkCount = static_cast<int>(mDepthChunks.size());
    const int columnChunkCount = static_cast<int>(mColumnChunks.size());
    auto rowStart = [&](int index) { return index * mMc; };
    auto rowEnd = [&](int index) { return std::min((index + 1) * mMc, mBlocks); };
    auto depthEnd = [&](int index) { return index + 1 < depthChunkCount ? mDepthChunks[index + 1] : mKBlocks; };
    auto columnEnd = [&](int index) { return index + 1 < columnChunkCount ? mColumnChunks[index + 1] : mNBlocks; };
    // Row chunks before i0 take all mKBlocks depth blocks each. Inside a chunk, depth chunks
    // before k0 take (i1 − i0) · k0 blocks, so every (row, depth) pair owns its own contiguous
    // region.
    auto packedAOf = [&](int i0, int i1, int k0) {
        return packedA + static_cast<ptrdiff_t>(mMb) * mKb * (static_cast<ptrdiff_t>(mKBlocks) * i0 + (i1 - i0) * k0);
    };

    if (UsesPackedA(mKBlocks)) {
        KvParallel::ParallelFor(mThreadCount, KvParallel::ESchedulingKind(2), 1, 0, rowChunkCount, 1, 0,
                                depthChunkCount, 1, [&](int ri, int di) {
                                    const int i0 = rowStart(ri), i1 = rowEnd(ri);
                                    const int k0 = mDepthChunks[di], k1 = depthEnd(di);
                                    // Depth chunks that are read straight from A are not packed.
                                    if (!UsesPackedA(k1)) return;
                                    // The last row and depth chunks are clipped to m and mK, so
                                    // nothing past A's edge is read.
                                    mpKernel->PackA(packedAOf(i0, i1, k0), i1 - i0, k1 - k0,
                                                    a + static_cast<ptrdiff_t>(mMb) * i0 * lda + mKb * k0,
                                                    std::min(m - mMb * i0, mMb * (i1 - i0)),
                                                    std::min(mK - mKb * k0, mKb * (k1 - k0)), lda);
                                });
    }

    KvParallel::ParallelFor(
        mThreadCount, KvParallel::ESchedulingKind(2), 1, 0, rowChunkCount, 1, 0, columnChunkCount, 1,
        [&](int ri, int ci) {
            // The thread id selects disjoint tile and spill slices, so tasks running at the same
            // time never write the same scratch.
            const int tid = *KvParallel::impl::ParallelThreadID();
            float* myTiles = cTiles + tileFloats * tid;
            float* mySpill = spill + static_cast<ptrdiff_t>(widest) * tid;
            const int i0 = rowStart(ri), i1 = rowEnd(ri);
            const int j0 = mColumnChunks[ci], j1 = columnEnd(ci);
            const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
            // Depth chunks run in ascending order for each output region, which keeps the
            // summation order the same for any thread count.
            for (int di = 0; di < depthChunkCount; ++di) {
                const int k0 = mDepthChunks[di], k1 = depthEnd(di);
                const bool aPacked = UsesPackedA(k1);
                const float* aSource =
                    aPacked ? packedAOf(i0, i1, k0) : a + static_cast<ptrdiff_t>(mMb) * i0 * lda + mKb * k0;
                for (int t = j0; t < j1; t += mNc) {
                    // Sub-chunk t starts (t − j0) blocks into the thread's tiles, each block being
                    // (i1 − i0) · mMb · mNb floats.
                    RunChunk(arch, aSource, lda, aPacked, m, i0, i1, k0, k1, t, std::min(t + mNc, j1),
                             myTiles + static_cast<ptrdiff_t>(t - j0) * (i1 - i0) * mNb * mMb, c, ldc, mySpill, widest);
                }
            }
        });
    // Both parallel passes have returned by this point, so the scratch is no longer in use.
    allocator.Deallocate(scratch, bytes, alignment);
    return true;
}

ArmBLASGEMMBlocking ImplArmBLASMultiThreadedGEMM::GetBlocking() const {
    ArmBLASGEMMBlocking plan = ChunkLengthsAndPacking();
    // The chunk start lists are copied on top of the lengths and packing flags from the shared
    // helper.
    plan.depthChunks = mDepthChunks;
    plan.columnChunks = mColumnChunks;
    return plan;
}

} // namespace fp32
} // namespace uarm
} // namespace kova
