// The matrix products through the family tester: every transpose form, edge
// sizes and padded operands, for both element types, on guarded buffers.

#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "CpuGemmTester.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace kova {
namespace blas {
namespace cpu_gemm_family_test {

using test::CpuGemmTester;

// The cases shared by both element types: {transA, transB, M, N, K, alpha, beta, pads}.
struct FamilyCase {
    bool transA, transB;
    int M, N, K;
    float alpha, beta;
    int padA, padB, padC;
};

const FamilyCase kFamilyCases[] = {
    {false, false, 1, 1, 1, 1.f, 0.f, 0, 0, 0},    {false, true, 5, 7, 3, 1.f, 0.f, 0, 0, 0},
    {true, false, 5, 7, 3, 1.f, 1.f, 0, 0, 0},     {true, true, 5, 7, 3, -1.f, 0.5f, 0, 0, 0},
    {false, false, 9, 17, 11, 0.5f, 1.f, 2, 3, 1}, {false, true, 9, 17, 11, -2.f, 0.25f, 1, 0, 4},
    {true, false, 9, 17, 11, 1.5f, -1.f, 0, 5, 2}, {true, true, 9, 17, 11, 0.75f, 2.f, 3, 1, 0},
    {false, true, 3, 16, 20, 1.f, 0.f, 0, 2, 0},   {false, false, 1, 33, 64, 1.f, 0.f, 0, 0, 0},
    {false, true, 33, 1, 64, 1.f, 1.f, 0, 0, 0},   {false, false, 4, 4, 0, 1.f, 0.5f, 0, 0, 1},
    {false, true, 2, 3, 5, 0.f, 1.f, 0, 0, 0},
};

CpuGemmTester TesterOf(const FamilyCase& c) {
    return CpuGemmTester().M(c.M).N(c.N).K(c.K).TransA(c.transA).TransB(c.transB).Alpha(c.alpha).Beta(c.beta).Pads(
        c.padA, c.padB, c.padC);
}

TEST(CpuGemmFamily, Fp32MatchesDoubleLoop) {
    for (const FamilyCase& c : kFamilyCases) TesterOf(c).Test<float>(CpuGemm<float>);
}

TEST(CpuGemmFamily, Fp16MatchesDoubleLoopWithinHalfTolerance) {
    for (const FamilyCase& c : kFamilyCases) TesterOf(c).Test<Half>(CpuGemm<Half>);
}

// The tester fails a member that writes one element past the end of C.
bool GemmWritingPastC(bool transA, bool transB, int M, int N, int K, float alpha, const float* pA, int lda,
                      const float* pB, int ldb, float beta, float* pC, int ldc) {
    const bool ok = CpuGemm<float>(transA, transB, M, N, K, alpha, pA, lda, pB, ldb, beta, pC, ldc);
    pC[(M - 1) * ldc + N] = 0.f;
    return ok;
}

TEST(CpuGemmFamily, TesterCatchesAStrayWrite) {
    EXPECT_NONFATAL_FAILURE(CpuGemmTester().M(2).N(3).K(4).Test<float>(GemmWritingPastC), "C: guard byte");
}

} // namespace cpu_gemm_family_test
} // namespace blas
} // namespace kova
