#include "BLAS/Device/CPU/BlasFuncsCpu.h"

#include <cblas.h>

#include <algorithm>
#include <cstdint>

#include "Foundation/KvParallel.h"

namespace kova {
namespace blas {

namespace {

thread_local int tGemmThreads = 1;

// The platform BLAS would otherwise run every product on a pool of its own,
// as many threads as the machine has cores, whatever the caller's thread
// setting; here it computes on the thread that calls it, and the product
// below spreads rows over the caller's threads itself.
void KeepPlatformBlasOnTheCallingThread() {
    static const bool once = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)once;
}

// Rows of C each thread takes at least, and the work (multiply-adds) below
// which one thread does the whole product.
constexpr int kMinRowsPerThread = 16;
constexpr int64_t kMinParallelWork = int64_t(1) << 18;

void Sgemm(bool transA, bool transB, int M, int N, int K, float alpha, const float* pA, int lda, const float* pB,
           int ldb, float beta, float* pC, int ldc) {
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, M, N, K, alpha,
                pA, lda, pB, ldb, beta, pC, ldc);
}

} // namespace

CpuGemmThreadScope::CpuGemmThreadScope(int threads) : mSaved(tGemmThreads) {
    tGemmThreads = threads < 1 ? 1 : threads;
}

CpuGemmThreadScope::~CpuGemmThreadScope() {
    tGemmThreads = mSaved;
}

int CpuGemmThreadCount() {
    return tGemmThreads;
}

// The fp32 product is the platform BLAS; its argument checks are its own.
// Rows of C are split over the calling thread's share of threads (never
// inside a parallel loop, whose threads are already busy).
template<>
bool CpuGemm<float>(bool transA, bool transB, int M, int N, int K, float alpha, const float* pA, int lda,
                    const float* pB, int ldb, float beta, float* pC, int ldc) {
    KeepPlatformBlasOnTheCallingThread();
    const int threads = KvParallel::impl::EffectiveThreadCount(tGemmThreads);
    const int slices = std::min(threads, M / kMinRowsPerThread);
    const bool insideLoop = *KvParallel::impl::ParallelThreadID() >= 0;
    if (slices < 2 || insideLoop || int64_t(M) * N * K < kMinParallelWork) {
        Sgemm(transA, transB, M, N, K, alpha, pA, lda, pB, ldb, beta, pC, ldc);
        return true;
    }
    const int rows = (M + slices - 1) / slices;
    KvParallel::ParallelFor(slices, KvParallel::SchedulingKindGrain, 1, 0, slices, 1, [&](int slice) {
        const int first = slice * rows;
        const int count = std::min(rows, M - first);
        if (count <= 0) return;
        // Row `first` of op(A): a row of A, or a column of A when transposed.
        const float* pARows = transA ? pA + first : pA + int64_t(first) * lda;
        Sgemm(transA, transB, count, N, K, alpha, pARows, lda, pB, ldb, beta, pC + int64_t(first) * ldc, ldc);
    });
    return true;
}

} // namespace blas
} // namespace kova
