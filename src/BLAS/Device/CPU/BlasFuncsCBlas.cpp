#include "BLAS/Device/CPU/BlasFuncsCpu.h"

#include <cblas.h>

namespace kova {
namespace blas {

// The fp32 product is the platform BLAS as it stands: it owns blocking,
// vectorisation and threading, and its argument checks are its own.
template<>
bool CpuGemm<float>(bool transA, bool transB, int M, int N, int K, float alpha, const float* pA, int lda,
                    const float* pB, int ldb, float beta, float* pC, int ldc) {
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, M, N, K, alpha,
                pA, lda, pB, ldb, beta, pC, ldc);
    return true;
}

} // namespace blas
} // namespace kova
