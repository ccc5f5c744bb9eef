#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "Foundation/KvParallel.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestRandom.h"

#include <cblas.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// The pack's allocation-failure test asks for more memory than exists; under
// the address sanitizer that must come back as null rather than abort.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace kova {
namespace blas {
namespace cpu_gemm_test {

using half = KvFloat::NativeFloat16;

struct GemmCase {
    bool transA, transB;
    int M, N, K;
    float alpha, beta;
    int padA, padB, padC; // extra elements per stored row (leading dimension - width)
};

// Stored operand sizes for a case: rows x leading dimension.
struct Layout {
    int rowsA, lda, rowsB, ldb, ldc;
};

Layout LayoutOf(const GemmCase& c) {
    Layout l;
    l.rowsA = c.transA ? c.K : c.M;
    l.lda = (c.transA ? c.M : c.K) + c.padA;
    l.rowsB = c.transB ? c.N : c.K;
    l.ldb = (c.transB ? c.K : c.N) + c.padB;
    l.ldc = c.N + c.padC;
    return l;
}

template<typename T>
std::vector<T> RandomVector(size_t n, std::mt19937& rng, float lo = -1.f, float hi = 1.f) {
    kova::test::UniformFloat dist(lo, hi);
    std::vector<T> v(n);
    for (auto& x : v) x = T(dist(rng));
    return v;
}

const GemmCase kCases[] = {
    {false, false, 5, 7, 3, 1.f, 0.f, 0, 0, 0},    {false, true, 5, 7, 3, 1.f, 0.f, 0, 0, 0},
    {true, false, 5, 7, 3, 1.f, 0.f, 0, 0, 0},     {true, true, 5, 7, 3, 1.f, 0.f, 0, 0, 0},
    {false, false, 9, 17, 11, 0.5f, 1.f, 2, 3, 1}, {false, true, 9, 17, 11, -2.f, 0.25f, 1, 0, 4},
    {true, false, 9, 17, 11, 1.5f, -1.f, 0, 5, 2}, {true, true, 9, 17, 11, 0.75f, 2.f, 3, 1, 0},
    {false, true, 1, 1, 1, 1.f, 0.f, 0, 0, 0},     {false, false, 1, 33, 64, 1.f, 0.f, 0, 0, 0},
    {false, true, 33, 1, 64, 1.f, 1.f, 0, 0, 0},   {false, true, 3, 16, 20, 1.f, 0.f, 0, 2, 0},
};

// fp32 goes to the platform BLAS: compare with a double-precision loop.
TEST(CpuGemmFloat, MatchesDoubleLoopForEveryTransposeForm) {
    std::mt19937 rng(7);
    for (const GemmCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "transA " << c.transA << " transB " << c.transB << " M " << c.M << " N "
                                        << c.N << " K " << c.K);
        const Layout l = LayoutOf(c);
        auto A = RandomVector<float>((size_t)l.rowsA * l.lda, rng);
        auto B = RandomVector<float>((size_t)l.rowsB * l.ldb, rng);
        auto C = RandomVector<float>((size_t)c.M * l.ldc, rng);
        std::vector<double> expect(C.begin(), C.end());
        for (int i = 0; i < c.M; ++i)
            for (int j = 0; j < c.N; ++j) {
                double s = 0;
                for (int k = 0; k < c.K; ++k) {
                    double a = c.transA ? A[(size_t)k * l.lda + i] : A[(size_t)i * l.lda + k];
                    double b = c.transB ? B[(size_t)j * l.ldb + k] : B[(size_t)k * l.ldb + j];
                    s += a * b;
                }
                expect[(size_t)i * l.ldc + j] = c.alpha * s + c.beta * (double)C[(size_t)i * l.ldc + j];
            }
        const std::vector<float> before = C;
        ASSERT_TRUE(CpuGemm<float>(c.transA, c.transB, c.M, c.N, c.K, c.alpha, A.data(), l.lda, B.data(), l.ldb, c.beta,
                                   C.data(), l.ldc));
        for (int i = 0; i < c.M; ++i)
            for (int j = 0; j < l.ldc; ++j) {
                size_t at = (size_t)i * l.ldc + j;
                if (j >= c.N)
                    EXPECT_EQ(C[at], before[at]) << "padding of C written at " << i << "," << j;
                else
                    EXPECT_NEAR(C[at], expect[at], 1e-5 * (c.K + 2)) << i << "," << j;
            }
    }
}

TEST(CpuGemmFloat, LargeProductMatchesDoubleLoop) {
    // Big enough for the BLAS to block and thread.
    const int M = 130, N = 97, K = 301;
    std::mt19937 rng(11);
    auto A = RandomVector<float>((size_t)M * K, rng);
    auto B = RandomVector<float>((size_t)K * N, rng);
    std::vector<float> C((size_t)M * N, 0.f);
    ASSERT_TRUE(CpuGemm<float>(false, false, M, N, K, 1.f, A.data(), K, B.data(), N, 0.f, C.data(), N));
    for (int i = 0; i < M; i += 7)
        for (int j = 0; j < N; ++j) {
            double s = 0;
            for (int k = 0; k < K; ++k) s += (double)A[(size_t)i * K + k] * B[(size_t)k * N + j];
            EXPECT_NEAR(C[(size_t)i * N + j], s, 1e-4);
        }
}

// With a run's thread count the rows of C are split over threads (each
// slice its own BLAS call): every transpose form, leading dimensions wider
// than the rows, and a row count the slices do not divide still match the
// double loop, and C's padding stays untouched. The platform BLAS itself
// keeps to one thread whatever the count.
TEST(CpuGemmFloat, ThreadedProductMatchesDoubleLoop) {
    const KvParallel::impl::ParallelThreadIDScope outsideLoops(-1);
    const int savedMax = KvParallel::GetMaxParallelThreadCount();
    KvParallel::SetMaxParallelThreadCount(4);
    const GemmCase cases[] = {
        {false, false, 67, 40, 130, 1.f, 0.f, 0, 0, 0},
        {true, false, 67, 40, 130, 0.5f, 1.f, 3, 0, 2},
        {false, true, 67, 40, 130, 1.f, -1.f, 1, 2, 0},
        {true, true, 67, 40, 130, -1.5f, 0.25f, 2, 1, 3},
    };
    std::mt19937 rng(5);
    for (const int threads : {2, 3, 4}) {
        const CpuGemmThreadScope scope(threads);
        EXPECT_EQ(CpuGemmThreadCount(), threads);
        for (const GemmCase& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "threads " << threads << " transA " << c.transA << " transB " << c.transB);
            const Layout l = LayoutOf(c);
            auto A = RandomVector<float>((size_t)l.rowsA * l.lda, rng);
            auto B = RandomVector<float>((size_t)l.rowsB * l.ldb, rng);
            auto C = RandomVector<float>((size_t)c.M * l.ldc, rng);
            const std::vector<float> before = C;
            ASSERT_TRUE(CpuGemm<float>(c.transA, c.transB, c.M, c.N, c.K, c.alpha, A.data(), l.lda, B.data(), l.ldb,
                                       c.beta, C.data(), l.ldc));
            for (int i = 0; i < c.M; ++i)
                for (int j = 0; j < l.ldc; ++j) {
                    const size_t at = (size_t)i * l.ldc + j;
                    if (j >= c.N) {
                        EXPECT_EQ(C[at], before[at]) << "padding of C written at " << i << "," << j;
                        continue;
                    }
                    double s = 0;
                    for (int k = 0; k < c.K; ++k) {
                        const double a = c.transA ? A[(size_t)k * l.lda + i] : A[(size_t)i * l.lda + k];
                        const double b = c.transB ? B[(size_t)j * l.ldb + k] : B[(size_t)k * l.ldb + j];
                        s += a * b;
                    }
                    EXPECT_NEAR(C[at], c.alpha * s + c.beta * (double)before[at], 1e-5 * (c.K + 2)) << i << "," << j;
                }
        }
        EXPECT_EQ(openblas_get_num_threads(), 1);
    }
    EXPECT_EQ(CpuGemmThreadCount(), 1);
    KvParallel::SetMaxParallelThreadCount(savedMax);
}

// An independent scalar model of the half-precision product: every operation
// is done in float and rounded to half at once. The dot-product forms (transB
// set) sum each column from zero; the update forms use C as the accumulator,
// adding one alpha-scaled term per k in ascending order.
float R(float x) {
    return (float)(half)x;
}

std::vector<half> HalfReference(const GemmCase& c, const Layout& l, const std::vector<half>& A,
                                const std::vector<half>& B, std::vector<half> C) {
    const float alpha = R(c.alpha), beta = R(c.beta);
    auto a = [&](int i, int k) { return (float)(c.transA ? A[(size_t)k * l.lda + i] : A[(size_t)i * l.lda + k]); };
    auto b = [&](int k, int j) { return (float)(c.transB ? B[(size_t)j * l.ldb + k] : B[(size_t)k * l.ldb + j]); };
    auto at = [&](int i, int j) -> half& { return C[(size_t)i * l.ldc + j]; };
    for (int i = 0; i < c.M; ++i)
        for (int j = 0; j < c.N; ++j) at(i, j) = beta == 0.f ? half(0) : half(R((float)at(i, j) * beta));
    if (alpha == 0.f) return C;
    for (int i = 0; i < c.M; ++i)
        for (int j = 0; j < c.N; ++j) {
            float acc = (float)at(i, j);
            if (c.transB) {
                float s = 0.f;
                for (int k = 0; k < c.K; ++k) s = R(s + R(a(i, k) * b(k, j)));
                acc = R(acc + R(s * alpha));
            } else {
                for (int k = 0; k < c.K; ++k) {
                    const float t = R(a(i, k) * alpha);
                    if (t != 0.f) acc = R(acc + R(b(k, j) * t));
                }
            }
            at(i, j) = half(acc);
        }
    return C;
}

bool SameBits(half x, half y) {
    uint16_t a, b;
    std::memcpy(&a, &x, 2);
    std::memcpy(&b, &y, 2);
    return a == b;
}

TEST(CpuGemmHalf, MatchesPerOperationRoundingModel) {
    std::mt19937 rng(3);
    for (const GemmCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "transA " << c.transA << " transB " << c.transB << " M " << c.M << " N "
                                        << c.N << " K " << c.K);
        const Layout l = LayoutOf(c);
        // Values up to 4 make rounding visible in nearly every sum.
        auto A = RandomVector<half>((size_t)l.rowsA * l.lda, rng, -4.f, 4.f);
        auto B = RandomVector<half>((size_t)l.rowsB * l.ldb, rng, -4.f, 4.f);
        auto C = RandomVector<half>((size_t)c.M * l.ldc, rng, -4.f, 4.f);
        const std::vector<half> expect = HalfReference(c, l, A, B, C);
        ASSERT_TRUE(CpuGemm<half>(c.transA, c.transB, c.M, c.N, c.K, half(c.alpha), A.data(), l.lda, B.data(), l.ldb,
                                  half(c.beta), C.data(), l.ldc));
        int mismatches = 0;
        for (size_t e = 0; e < C.size(); ++e)
            if (!SameBits(C[e], expect[e]) && mismatches++ < 5)
                ADD_FAILURE() << "element " << e << ": " << (float)C[e] << " vs " << (float)expect[e];
    }
}

TEST(CpuGemmHalf, BetaZeroOverwritesNaN) {
    const half A[2] = {half(1), half(2)}, B[2] = {half(3), half(4)};
    half C[1] = {half(std::numeric_limits<float>::quiet_NaN())};
    ASSERT_TRUE(CpuGemm<half>(false, false, 1, 1, 2, half(1), A, 2, B, 1, half(0), C, 1));
    EXPECT_EQ((float)C[0], 11.f);
}

TEST(CpuGemmHalf, AlphaZeroOnlyScalesC) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const half A[4] = {half(nan), half(nan), half(nan), half(nan)};
    const half B[4] = {half(nan), half(nan), half(nan), half(nan)};
    for (bool transB : {false, true}) {
        half C[4] = {half(1), half(-2), half(3), half(0.5f)};
        ASSERT_TRUE(CpuGemm<half>(false, transB, 2, 2, 2, half(0), A, 2, B, 2, half(2), C, 2));
        EXPECT_EQ((float)C[0], 2.f);
        EXPECT_EQ((float)C[1], -4.f);
        EXPECT_EQ((float)C[2], 6.f);
        EXPECT_EQ((float)C[3], 1.f);
    }
}

TEST(CpuGemmHalf, ZeroOfAHidesInfinityOfB) {
    const float inf = std::numeric_limits<float>::infinity();
    // Row 0 of op(A) is (0, 1): its zero must keep row 0 of B (infinite) out.
    // 1e-5 * 1e-3 underflows to zero in half precision and is skipped too.
    const half A[2] = {half(0), half(1)};
    const half B[4] = {half(inf), half(-inf), half(2), half(3)};
    for (bool transA : {false, true}) {
        half C[2] = {half(0), half(0)};
        ASSERT_TRUE(CpuGemm<half>(transA, false, 1, 2, 2, half(1), A, transA ? 1 : 2, B, 2, half(0), C, 2));
        EXPECT_EQ((float)C[0], 2.f);
        EXPECT_EQ((float)C[1], 3.f);
    }
    const half tiny[2] = {half(1e-5f), half(1)};
    half C[2] = {half(0), half(0)};
    ASSERT_TRUE(CpuGemm<half>(false, false, 1, 2, 2, half(1e-3f), tiny, 2, B, 2, half(0), C, 2));
    EXPECT_TRUE(std::isfinite((float)C[0]) && std::isfinite((float)C[1]));
}

TEST(CpuGemmHalf, EmptyDepthOnlyScalesC) {
    const half A[1] = {half(5)}, B[1] = {half(7)};
    for (bool transB : {false, true}) {
        half C[2] = {half(1.5f), half(-3)};
        ASSERT_TRUE(CpuGemm<half>(false, transB, 1, 2, 0, half(1), A, 1, B, 1, half(0.5f), C, 2));
        EXPECT_EQ((float)C[0], 0.75f);
        EXPECT_EQ((float)C[1], -1.5f);
    }
}

TEST(CpuGemmHalf, SumsRoundAtEveryStep) {
    // Each +1 to 2048 rounds back to 2048 (the half spacing there is 2).
    const int K = 64;
    std::vector<half> A(K, half(1)), B(K, half(1));
    half C[1] = {half(2048)};
    ASSERT_TRUE(CpuGemm<half>(false, false, 1, 1, K, half(1), A.data(), K, B.data(), 1, half(1), C, 1));
    EXPECT_EQ((float)C[0], 2048.f);
    // The dot-product form sums from zero: 64 ones are exact, then 2048 + 64.
    C[0] = half(2048);
    ASSERT_TRUE(CpuGemm<half>(false, true, 1, 1, K, half(1), A.data(), K, B.data(), K, half(1), C, 1));
    EXPECT_EQ((float)C[0], 2112.f);
}

TEST(CpuGemmHalfDeathTest, NullMatrixIsFatal) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    half C[1] = {half(0)};
    const half A[1] = {half(1)};
    KV_EXPECT_CHECK_FAILURE(CpuGemm<half>(false, false, 1, 1, 1, half(1), A, 1, nullptr, 1, half(0), C, 1),
                            "pA != nullptr && pB != nullptr && pC != nullptr");
}

// The native half type has no typeinfo in the C++ runtime, so the typed tests name the
// element type through a tag.
struct Fp32 {
    using T = float;
};
struct Fp16 {
    using T = half;
};
template<typename Tag>
class CpuGemmPrepackBTest : public testing::Test {};
using PackTypes = testing::Types<Fp32, Fp16>;
TYPED_TEST_SUITE(CpuGemmPrepackBTest, PackTypes);

TYPED_TEST(CpuGemmPrepackBTest, TransposedPackHoldsScaledTranspose) {
    using T = typename TypeParam::T;
    // Stored B is 2 x 3 (N = 2 rows of K = 3), so op(B) = B^T is 3 x 2.
    const T B[6] = {T(1), T(2), T(3), T(4), T(5), T(6)};
    CpuGemmPrepackB<T> pack;
    ASSERT_TRUE(pack.Create(true, 3, 2, T(2), B, 3));
    ASSERT_EQ(pack.GetK(), 3);
    ASSERT_EQ(pack.GetN(), 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pack.GetData()) % 64, 0u);
    const float expect[6] = {2, 8, 4, 10, 6, 12};
    for (int e = 0; e < 6; ++e) EXPECT_EQ((float)pack.GetData()[e], expect[e]) << e;
}

TYPED_TEST(CpuGemmPrepackBTest, ExecuteEqualsDirectProduct) {
    using T = typename TypeParam::T;
    std::mt19937 rng(5);
    const int M = 4, N = 9, K = 6, ldb = 11;
    for (T alpha : {T(1), T(0.5f)}) {
        auto A = RandomVector<T>((size_t)M * K, rng);
        auto B = RandomVector<T>((size_t)K * ldb, rng);
        std::vector<T> C1((size_t)M * N, T(0)), C2((size_t)M * N, T(0));
        CpuGemmPrepackB<T> pack;
        ASSERT_TRUE(pack.Create(false, K, N, alpha, B.data(), ldb));
        ASSERT_TRUE(pack.Execute(false, M, N, A.data(), K, T(0), C1.data(), N));
        // The pack holds alpha*B rounded to T, so compare with that product.
        std::vector<T> scaled((size_t)K * N);
        for (int k = 0; k < K; ++k)
            for (int j = 0; j < N; ++j) scaled[(size_t)k * N + j] = T(B[(size_t)k * ldb + j] * alpha);
        ASSERT_TRUE(CpuGemm<T>(false, false, M, N, K, T(1), A.data(), K, scaled.data(), N, T(0), C2.data(), N));
        for (size_t e = 0; e < C1.size(); ++e) EXPECT_EQ((float)C1[e], (float)C2[e]) << e;
    }
}

TYPED_TEST(CpuGemmPrepackBTest, RefusalsLeaveCAndFreeThePack) {
    using T = typename TypeParam::T;
    const T B[4] = {T(1), T(2), T(3), T(4)};
    const T A[2] = {T(1), T(1)};
    CpuGemmPrepackB<T> pack;
    T C[2] = {T(7), T(8)};
    EXPECT_FALSE(pack.Execute(false, 1, 2, A, 2, T(0), C, 2)) << "nothing packed";
    ASSERT_TRUE(pack.Create(false, 2, 2, T(1), B, 2));
    EXPECT_FALSE(pack.Execute(false, 1, 3, A, 2, T(0), C, 3)) << "N differs";
    EXPECT_EQ((float)C[0], 7.f);
    EXPECT_EQ((float)C[1], 8.f);
    EXPECT_FALSE(pack.Create(false, 0, 2, T(1), B, 2));
    EXPECT_EQ(pack.GetData(), nullptr);
    EXPECT_EQ(pack.GetK(), 0);
    EXPECT_FALSE(pack.Execute(false, 1, 2, A, 2, T(0), C, 2));
    EXPECT_FALSE(pack.Create(false, 2, 2, T(1), nullptr, 2));
    pack.Destroy();
    pack.Destroy();
    EXPECT_EQ(pack.GetN(), 0);
}

TYPED_TEST(CpuGemmPrepackBTest, FailedAllocationFreesAndRefuses) {
    using T = typename TypeParam::T;
    const T B[4] = {T(1), T(2), T(3), T(4)};
    CpuGemmPrepackB<T> pack;
    ASSERT_TRUE(pack.Create(false, 2, 2, T(1), B, 2));
    // About 2^62 elements: no machine holds that, and for fp32 the byte count
    // does not even fit a size_t. B is never read when the allocation fails.
    const int huge = std::numeric_limits<int>::max();
    EXPECT_FALSE(pack.Create(false, huge, huge, T(1), B, huge));
    EXPECT_EQ(pack.GetData(), nullptr);
    EXPECT_EQ(pack.GetK(), 0);
    EXPECT_EQ(pack.GetN(), 0);
}

} // namespace cpu_gemm_test
} // namespace blas
} // namespace kova
