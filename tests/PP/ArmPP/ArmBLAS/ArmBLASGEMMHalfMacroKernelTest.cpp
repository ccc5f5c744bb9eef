// The 12x16 fp16 macro kernel against the half fused multiply-add chain:
// every band kind, partial panels with and without bias, depth split into
// chunks, the ReLU and epilogue activations, and several threads at once.

#include <gtest/gtest.h>

#include "Support/KvTestCheck.h"

#include <random>
#include <vector>

#include "ArmBLASGEMMTester.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_blas_gemm_half_macro_kernel_test {

using test::Half;
using HalfKernel = uarm::fp16::ImplArmBLASGEMMMacroKernel;
constexpr uarm::ECPUMicroArch kHalfArch = uarm::CPUMicroArchUnknown;

#define SKIP_WITHOUT_HALF_ARITHMETIC()                                                                                 \
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic"

// One block through the kernel: A (m x k, row stride k + 3) and B
// (k x n) packed by the kernel, C (m rows, ldc = n + 5) starting from
// random values; the gap columns hold a sentinel.
struct HalfBlock {
    int m, n, k;
    std::vector<Half> a, b, bias, c0;
    int lda() const { return k + 3; }
    int ldc() const { return n + 5; }
    static constexpr uint16_t kGap = 0x7BFF; // 65504

    HalfBlock(int m_, int n_, int k_, uint32_t seed) : m(m_), n(n_), k(k_) {
        std::mt19937 rng(seed);
        kova::test::UniformFloat dist(-1.0f, 1.0f);
        a.resize(size_t(std::max(m, 1)) * lda());
        b.resize(size_t(std::max(k, 1)) * n);
        bias.resize(size_t((n + 15) / 16) * 16 + 16);
        c0.resize(size_t(std::max(m, 1)) * ldc());
        for (auto& v : a) v = Half(dist(rng));
        for (auto& v : b) v = Half(dist(rng));
        for (auto& v : bias) v = Half(dist(rng));
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < ldc(); ++j) c0[size_t(i) * ldc() + j] = j < n ? Half(dist(rng)) : Half::FromBits(kGap);
    }

    std::vector<Half> PackedA(const HalfKernel& kernel, int k0, int kLen) const {
        std::vector<Half> packed(size_t(m) * kLen + 1);
        kernel.PackA(packed.data(), a.data() + k0, m, kLen, lda());
        return packed;
    }
    std::vector<Half> PackedB(const HalfKernel& kernel, int k0, int kLen) const {
        std::vector<Half> packed(size_t((n + 15) / 16) * 16 * kLen + 1);
        kernel.PackB(packed.data(), b.data() + size_t(k0) * n, kLen, n, n);
        return packed;
    }

    // One call over the whole depth (C exactly m rows: ASan sees rows past m).
    std::vector<Half> Run(const HalfKernel& kernel, bool withBias, bool finalK = true, Half alpha = Half(0.0f),
                          Half beta = Half(0.0f), const Half* weights = nullptr, int perColumn = 0) const {
        const auto pa = PackedA(kernel, 0, k), pb = PackedB(kernel, 0, k);
        test::GuardedBuffer<Half> c(c0);
        kernel.Invoke(kHalfArch, finalK, pa.data(), pb.data(), c.data(), ldc(), m, n, k,
                      withBias ? bias.data() : nullptr, alpha, beta, weights, perColumn);
        EXPECT_TRUE(c.GuardsIntact("C"));
        return c.values();
    }

    // The chain for element (i, j), before any activation.
    Half Chain(int i, int j, bool withBias) const {
        const Half start = withBias ? bias[j] : c0[size_t(i) * ldc() + j];
        return test::ScalarFmaChain(&a[size_t(i) * lda()], b.data(), n, k, j, start);
    }

    // Every element against the chain, then `activate` on the whole m x n
    // block as the kernel's epilogue sees it; gaps unchanged.
    template<typename F>
    void Check(const std::vector<Half>& got, bool withBias, const F& activate, const char* what) const {
        std::vector<Half> want(size_t(std::max(m, 1)) * ldc(), Half::FromBits(kGap));
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) want[size_t(i) * ldc() + j] = Chain(i, j, withBias);
        activate(want.data(), m, n, ldc());
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < ldc(); ++j)
                ASSERT_EQ(got[size_t(i) * ldc() + j].Bits(), want[size_t(i) * ldc() + j].Bits())
                    << what << ": C(" << i << ", " << j << "), m " << m << " n " << n << " k " << k
                    << (withBias ? ", bias" : ", no bias");
    }
};

const auto kIdentity = [](Half*, int, int, int) {};

TEST(ArmBLASGEMMHalfMacroKernel, EveryBandKindEqualsTheHalfFmaChain) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    HalfKernel kernel;
    ASSERT_TRUE(kernel.Initialize(0));
    EXPECT_EQ(kernel.GetMb(), 12);
    EXPECT_EQ(kernel.GetNb(), 16);
    // m = 12a + 4b + c; n whole panels, one partial panel, 16q + r; k of one
    // step, of a turn of 8 and groups of 4, 2 and 1 (the 4-row tile: three
    // turns of 4, 2, 1), and of three turns and 4 + 1 (the edge kernel: a
    // turn of two groups of 8, one of 8, 4 and 1).
    for (int a : {0, 1, 2})
        for (int b : {0, 1, 2})
            for (int c : {0, 1, 2, 3}) {
                const int m = 12 * a + 4 * b + c;
                for (int n : {16, 5, 37})
                    for (int k : {1, 15, 29}) {
                        const HalfBlock block(m, n, k, uint32_t(m * 131 + n * 7 + k));
                        for (bool withBias : {true, false})
                            block.Check(block.Run(kernel, withBias), withBias, kIdentity, "kind 0");
                    }
            }
}

TEST(ArmBLASGEMMHalfMacroKernel, EveryDepthRemainderEqualsTheHalfFmaChain) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // One band of each kind (m = 12 + 4 + 1) over a full and a partial panel,
    // k through every remainder of the 12-row tile's turns of 8 (the last
    // step in a turn, in the group of 4, of 2 or alone), of the 4-row tile's
    // turns of 4 and of the edge kernel's groups of 16, 8, 4, 2 and 1.
    HalfKernel kernel;
    ASSERT_TRUE(kernel.Initialize(10));
    const auto relu = [](Half* c, int m, int n, int ldc) {
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                Half& v = c[size_t(i) * ldc + j];
                if (!v.IsNaN() && (v.Bits() & 0x8000u) != 0) v = Half::FromBits(0);
            }
    };
    for (int k = 1; k <= 18; ++k)
        for (int depth : {k, k + 24}) {
            const HalfBlock block(17, 21, depth, uint32_t(977 + depth));
            for (bool withBias : {true, false}) block.Check(block.Run(kernel, withBias), withBias, relu, "ReLU");
        }
}

TEST(ArmBLASGEMMHalfMacroKernel, PartialPanelReadsNothingPastN) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // C exactly m x n (ldc = n), null bias: the last row's partial panel is
    // copied in through the scratch block, so nothing past column n of the
    // buffer's end is read (the sanitizer leg checks the reads) or written.
    HalfKernel kernel;
    ASSERT_TRUE(kernel.Initialize(10));
    for (int m : {1, 4, 13}) {
        const int n = 21, k = 7;
        const HalfBlock block(m, n, k, 17u + m);
        const auto pa = block.PackedA(kernel, 0, k), pb = block.PackedB(kernel, 0, k);
        std::vector<Half> c(size_t(m) * n);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) c[size_t(i) * n + j] = block.c0[size_t(i) * block.ldc() + j];
        kernel.Invoke(kHalfArch, true, pa.data(), pb.data(), c.data(), n, m, n, k, nullptr, Half(0.0f), Half(0.0f),
                      nullptr, 0);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                const Half chain = block.Chain(i, j, false);
                const uint16_t want = chain.IsNaN() || (chain.Bits() & 0x8000u) == 0 ? chain.Bits() : uint16_t(0);
                ASSERT_EQ(c[size_t(i) * n + j].Bits(), want) << "m " << m << ": C(" << i << ", " << j << ")";
            }
    }
}

TEST(ArmBLASGEMMHalfMacroKernel, EmptyBlocksTouchNothing) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    HalfKernel kernel;
    ASSERT_TRUE(kernel.Initialize(2));
    // Null operands: any access would crash; the epilogue too sees m or n 0.
    kernel.Invoke(kHalfArch, true, nullptr, nullptr, nullptr, 16, 0, 16, 8, nullptr, Half(0.0f), Half(1.0f), nullptr,
                  0);
    kernel.Invoke(kHalfArch, true, nullptr, nullptr, nullptr, 16, 5, 0, 8, nullptr, Half(0.0f), Half(1.0f), nullptr, 0);
}

TEST(ArmBLASGEMMHalfMacroKernel, DepthChunksAreBitIdenticalToOneCall) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // k 1000 as 512 + 488, bias on the first chunk only; and k 0, which
    // leaves the start value (bias or C).
    HalfKernel kernel;
    ASSERT_TRUE(kernel.Initialize(0));
    const HalfBlock block(13, 20, 1000, 5);
    const auto whole = block.Run(kernel, true);
    test::GuardedBuffer<Half> c(block.c0);
    int k0 = 0;
    for (int kLen : {512, 488}) {
        const auto pa = block.PackedA(kernel, k0, kLen), pb = block.PackedB(kernel, k0, kLen);
        kernel.Invoke(kHalfArch, k0 + kLen == 1000, pa.data(), pb.data(), c.data(), block.ldc(), block.m, block.n, kLen,
                      k0 == 0 ? block.bias.data() : nullptr, Half(0.0f), Half(0.0f), nullptr, 0);
        k0 += kLen;
    }
    const auto chunked = c.values();
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(chunked[i].Bits(), whole[i].Bits()) << i;
    block.Check(whole, true, kIdentity, "k 1000");

    const HalfBlock empty(5, 20, 0, 6);
    for (bool withBias : {true, false}) empty.Check(empty.Run(kernel, withBias), withBias, kIdentity, "k 0");
}

// Every value of the block is x: A = (x), B = 1 over 16 columns, no bias.
std::vector<Half> ActivateHalfConstant(int kind, Half x, bool finalK, Half alpha = Half(0.0f), Half beta = Half(0.0f),
                                       const Half* weights = nullptr, int perColumn = 0) {
    HalfKernel kernel;
    EXPECT_TRUE(kernel.Initialize(kind));
    std::vector<Half> pa(5, x), b(16, Half(1.0f)), pb(16), c(5 * 16, Half::FromBits(0x8000)),
        bias(16, Half::FromBits(0x8000));
    kernel.PackB(pb.data(), b.data(), 1, 16, 16);
    // -0 + x·1 = x for every x, -0 included.
    kernel.Invoke(kHalfArch, finalK, pa.data(), pb.data(), c.data(), 16, 5, 16, 1, bias.data(), alpha, beta, weights,
                  perColumn);
    return c;
}

TEST(ArmBLASGEMMHalfMacroKernel, FusedReLU) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    struct Case {
        uint16_t x, want;
        const char* what;
    };
    const Case cases[] = {
        {0x8000, 0x0000, "-0 becomes +0"},   {0xC000, 0x0000, "-2 becomes +0"},
        {0x3C00, 0x3C00, "1 stays 1"},       {0x7E00, 0x7E00, "NaN stays NaN"},
        {0x7C00, 0x7C00, "+inf stays +inf"}, {0x0001, 0x0001, "the smallest subnormal stays"},
    };
    for (const Case& t : cases) {
        // Rows of the 4-row band and the single row alike.
        for (const Half v : ActivateHalfConstant(10, Half::FromBits(t.x), true)) EXPECT_EQ(v.Bits(), t.want) << t.what;
        // Not the last chunk: no activation at all.
        for (const Half v : ActivateHalfConstant(10, Half::FromBits(t.x), false))
            EXPECT_EQ(v.Bits(), t.x) << t.what << " (finalK false)";
    }
}

TEST(ArmBLASGEMMHalfMacroKernel, OtherKindsRunTheirEpilogueOnTheFinishedBlock) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    // Clip, LeakyReLU, ReLUN, approximate Sigmoid and GELU, HardSwish: the
    // kernel's result is the chain's with the kind's block applied.
    struct Case {
        int kind;
        float alpha, beta;
    };
    const Case cases[] = {{2, -0.25f, 0.5f}, {7, 0.125f, 0.0f}, {11, 0.5f, 0.75f},
                          {45, 0.0f, 0.0f},  {52, 0.0f, 0.0f},  {4, 0.2f, 0.5f}};
    const HalfBlock block(17, 37, 9, 11);
    for (const Case& t : cases) {
        HalfKernel kernel;
        ASSERT_TRUE(kernel.Initialize(t.kind));
        const Half alpha(t.alpha), beta(t.beta);
        const auto block_fn = uarm::fp16::SelectGEMMEpilogue_h(t.kind).block;
        ASSERT_NE(block_fn, nullptr);
        const auto activate = [&](Half* c, int m, int n, int ldc) { block_fn(m, n, c, ldc, alpha, beta, nullptr, 0); };
        block.Check(block.Run(kernel, true, true, alpha, beta), true, activate, "epilogue kind");
        // finalK false: the plain product, whatever the kind.
        block.Check(block.Run(kernel, true, false, alpha, beta), true, kIdentity, "finalK false");
    }
}

TEST(ArmBLASGEMMHalfMacroKernel, PReLUPerColumnOrOneWeight) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    std::vector<Half> slopes(16);
    for (int j = 0; j < 16; ++j) slopes[j] = Half(0.0625f * (j + 1));
    const Half x(-2.0f);
    const auto perColumn = ActivateHalfConstant(9, x, true, Half(0.0f), Half(0.0f), slopes.data(), 1);
    for (int r = 0; r < 5; ++r)
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(perColumn[16 * r + j].Bits(), Half(-2.0f * slopes[j].ToFloat()).Bits()) << "column " << j;
    const auto shared = ActivateHalfConstant(9, x, true, Half(0.0f), Half(0.0f), slopes.data() + 3, 0);
    for (const Half v : shared) EXPECT_EQ(v.Bits(), Half(-2.0f * slopes[3].ToFloat()).Bits());
    // -0 and positive values stay.
    for (const Half v : ActivateHalfConstant(9, Half::FromBits(0x8000), true, Half(0.0f), Half(0.0f), slopes.data(), 1))
        EXPECT_EQ(v.Bits(), 0x8000);
}

TEST(ArmBLASGEMMHalfMacroKernel, ThreadsOnDisjointBlocksMatchOneThread) {
    SKIP_WITHOUT_HALF_ARITHMETIC();
    HalfKernel kernel;
    ASSERT_TRUE(kernel.Initialize(10));
    const int rowsPerTask = 12, tasks = 4, m = rowsPerTask * tasks;
    const HalfBlock block(m, 37, 21, 3);
    const auto one = block.Run(kernel, true);
    const auto pb = block.PackedB(kernel, 0, block.k);
    std::vector<std::vector<Half>> panels(tasks);
    for (int t = 0; t < tasks; ++t) {
        panels[t].resize(size_t(rowsPerTask) * block.k);
        kernel.PackA(panels[t].data(), block.a.data() + size_t(t) * rowsPerTask * block.lda(), rowsPerTask, block.k,
                     block.lda());
    }
    std::vector<Half> c = block.c0;
    const int saved = KvParallel::GetMaxParallelThreadCount();
    KvParallel::SetMaxParallelThreadCount(4);
    KvParallel::ParallelFor(4, KvParallel::ESchedulingKind(2), 1, 0, tasks, 1, [&](int t) {
        kernel.Invoke(kHalfArch, true, panels[t].data(), pb.data(), c.data() + size_t(t) * rowsPerTask * block.ldc(),
                      block.ldc(), rowsPerTask, block.n, block.k, block.bias.data(), Half(0.0f), Half(0.0f), nullptr,
                      0);
    });
    KvParallel::SetMaxParallelThreadCount(saved);
    for (size_t i = 0; i < one.size(); ++i) ASSERT_EQ(c[i].Bits(), one[i].Bits()) << i;
}

using ArmBLASGEMMHalfMacroKernelDeathTest = ::testing::Test;

TEST(ArmBLASGEMMHalfMacroKernelDeathTest, UnknownKindStops) {
    for (int kind : {21, 47}) {
        HalfKernel kernel;
        KV_EXPECT_CHECK_FAILURE(kernel.Initialize(kind), "false");
    }
}

#undef SKIP_WITHOUT_HALF_ARITHMETIC

} // namespace arm_blas_gemm_half_macro_kernel_test
} // namespace kova
