/*
 * Supplies the half-precision product as the portable loop nest and instantiates the pack for
 * Half, whose Execute therefore runs that loop nest.
 */
#include "BLAS/Device/CPU/BlasFuncsCpuGemm.h"
#include "BLAS/Device/CPU/BlasFuncsCpuPrepackB.h"

namespace kova {
namespace blas {

template<>
bool CpuGemm<Half>(bool transA, bool transB, int M, int N, int K, Half alpha, const Half* pA, int lda, const Half* pB,
                   int ldb, Half beta, Half* pC, int ldc) {
    return impl::GemmLoops<Half>(transA, transB, M, N, K, alpha, pA, lda, pB, ldb, beta, pC, ldc);
}

template class CpuGemmPrepackB<Half>;

} // namespace blas
} // namespace kova
