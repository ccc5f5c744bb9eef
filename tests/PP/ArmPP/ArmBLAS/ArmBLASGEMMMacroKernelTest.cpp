// The 4x16x4 fp32 macro kernel: accepted kinds, packing preferences, the
// four packed/unpacked mixes, fused activations and rows past m.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ArmBLASGEMMTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_blas_gemm_macro_kernel_test {

using Kernel = uarm::fp32::ImplArmBLASGEMMMacroKernel<4, 16, 4>;
using test::SameBits;
constexpr uarm::ECPUMicroArch kArch = uarm::CPUMicroArchUnknown;

TEST(ArmBLASGEMMMacroKernel, InitializeAcceptsOnlyFusedKinds) {
    for (int kind : {0, 9, 10, 11}) {
        Kernel k;
        EXPECT_TRUE(k.Initialize(kind)) << kind;
        EXPECT_TRUE(k.IsInitialized()) << kind;
    }
    for (int kind : {7, 12, -1, 20, 1, 8, 45}) {
        Kernel k;
        EXPECT_FALSE(k.Initialize(kind)) << kind;
        EXPECT_FALSE(k.IsInitialized()) << kind << ": a refused kind leaves the selectors empty";
    }
    Kernel k;
    EXPECT_EQ(k.GetMb(), 4);
    EXPECT_EQ(k.GetNb(), 16);
    EXPECT_EQ(k.GetKb(), 4);
}

TEST(ArmBLASGEMMMacroKernel, PackingPreferencesSwitchAt1024) {
    Kernel k;
    EXPECT_FALSE(k.ShouldPackA(kArch, 64, 1023, 5000));
    EXPECT_TRUE(k.ShouldPackA(kArch, 64, 1024, 1));
    EXPECT_FALSE(k.ShouldPackC(kArch, 64, 5000, 1023));
    EXPECT_TRUE(k.ShouldPackC(kArch, 64, 1, 1024));
}

// One product through the kernel, A and C packed or not (C unpacked
// afterwards); C keeps what it held outside the m x n result.
struct KernelRun {
    int m, nBlocks, kBlocks;
    std::vector<float> a, b, bias;
    int lda() const { return 4 * kBlocks + 3; }
    int ldc() const { return 16 * nBlocks + 5; }

    KernelRun(int m_, int nBlocks_, int kBlocks_, uint32_t seed) : m(m_), nBlocks(nBlocks_), kBlocks(kBlocks_) {
        std::mt19937 rng(seed);
        kova::test::UniformFloat dist(-1.0f, 1.0f);
        a.resize(static_cast<size_t>(m) * lda());
        b.resize(static_cast<size_t>(4 * kBlocks) * 16 * nBlocks);
        bias.resize(16 * nBlocks);
        for (auto& v : a) v = dist(rng);
        for (auto& v : b) v = dist(rng);
        for (auto& v : bias) v = dist(rng);
    }

    // Exact-size C (m rows), so ASan sees any write past the valid rows.
    std::vector<float> Run(const Kernel& kernel, bool aPacked, bool cPacked, bool finalK, float alpha = 0.0f,
                           float beta = 0.0f, int weightCount = 0, const float* weights = nullptr) const {
        const int mBlocks = (m + 3) / 4, n = 16 * nBlocks, k = 4 * kBlocks;
        std::vector<float> packedB(static_cast<size_t>(64) * kBlocks * nBlocks);
        kernel.PackB(packedB.data(), kBlocks, nBlocks, b.data(), k, n, n);
        std::vector<float> packedA(static_cast<size_t>(16) * kBlocks * mBlocks);
        if (aPacked) kernel.PackA(packedA.data(), mBlocks, kBlocks, a.data(), m, k, lda());
        std::vector<float> c(static_cast<size_t>(m) * ldc(), -3.0f);
        std::vector<float> tiles(static_cast<size_t>(64) * mBlocks * nBlocks, 0.0f), spill(n);
        kernel.Invoke(kArch, aPacked ? packedA.data() : a.data(), lda(), aPacked, packedB.data(),
                      cPacked ? tiles.data() : c.data(), ldc(), cPacked, mBlocks, nBlocks, kBlocks, m, true,
                      bias.data(), finalK, alpha, beta, weightCount, weights);
        if (cPacked) kernel.UnpackC(tiles.data(), mBlocks, nBlocks, c.data(), m, n, ldc(), spill.data(), n);
        return c;
    }
};

TEST(ArmBLASGEMMMacroKernel, FourPackingMixesAreBitIdenticalToTheFmaChain) {
    Kernel kernel;
    ASSERT_TRUE(kernel.Initialize(0));
    // Depth blocks 1 to 5: with A in place the loop's turns of two blocks
    // run 0, 1 or 2 times, followed by the last one or two blocks.
    for (const int m : {1, 4, 5, 9}) {
        for (const int kBlocks : {1, 2, 3, 4, 5}) {
            KernelRun run(m, 2, kBlocks, 7u + m + kBlocks);
            const auto ref = run.Run(kernel, false, false, false);
            for (int mix = 1; mix < 4; ++mix) {
                const auto got = run.Run(kernel, mix & 1, mix & 2, false);
                for (size_t i = 0; i < ref.size(); ++i)
                    ASSERT_TRUE(SameBits(got[i], ref[i])) << "mix " << mix << " m " << m << " element " << i;
            }
            const int n = 32, k = 4 * kBlocks;
            for (int r = 0; r < m; ++r)
                for (int j = 0; j < n; ++j) {
                    const float want = test::ScalarFmaChain(&run.a[static_cast<size_t>(r) * run.lda()], run.b.data(), n,
                                                            k, j, run.bias[j]);
                    ASSERT_TRUE(SameBits(ref[static_cast<size_t>(r) * run.ldc() + j], want)) << r << ", " << j;
                }
            for (int r = 0; r < m; ++r)
                for (int j = n; j < run.ldc(); ++j) ASSERT_EQ(ref[static_cast<size_t>(r) * run.ldc() + j], -3.0f);
        }
    }
}

TEST(ArmBLASGEMMMacroKernel, RowsPastMAreNeverTouched) {
    // m = 4·mBlocks − 3 with unpacked C: only the first row of the last block
    // is written; the guard bytes behind the exact-size C stay intact.
    Kernel kernel;
    ASSERT_TRUE(kernel.Initialize(0));
    const int m = 5, nBlocks = 1, kBlocks = 2, ldc = 16, lda = 8;
    std::vector<float> b(static_cast<size_t>(64) * kBlocks * nBlocks, 0.5f), packedB(b.size());
    kernel.PackB(packedB.data(), kBlocks, nBlocks, b.data(), 8, 16, 16);
    test::GuardedBuffer<float> a(static_cast<size_t>(m) * lda, 1.0f);
    test::GuardedBuffer<float> c(static_cast<size_t>(m) * ldc, 0.0f);
    std::vector<float> bias(16, 0.0f);
    kernel.Invoke(kArch, a.data(), lda, false, packedB.data(), c.data(), ldc, false, 2, nBlocks, kBlocks, m, true,
                  bias.data(), false, 0, 0, 0, nullptr);
    EXPECT_TRUE(c.GuardsIntact("C"));
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i], 4.0f) << i;
}

TEST(ArmBLASGEMMMacroKernel, EmptyBlockCountsTouchNothing) {
    Kernel kernel;
    ASSERT_TRUE(kernel.Initialize(0));
    // Null operands: any access would crash.
    kernel.Invoke(kArch, nullptr, 4, false, nullptr, nullptr, 16, false, 0, 1, 1, 0, true, nullptr, false, 0, 0, 0,
                  nullptr);
    kernel.Invoke(kArch, nullptr, 4, true, nullptr, nullptr, 16, true, 1, 0, 1, 4, true, nullptr, false, 0, 0, 0,
                  nullptr);
}

TEST(ArmBLASGEMMMacroKernel, LaterDepthChunkAddsToC) {
    Kernel kernel;
    ASSERT_TRUE(kernel.Initialize(0));
    std::vector<float> b(64, 1.0f), packedB(64), a(4 * 4, 1.0f), c(64, 100.0f), bias(16, 0.0f);
    kernel.PackB(packedB.data(), 1, 1, b.data(), 4, 16, 16);
    // A first chunk with a zero bias overwrites what C held...
    kernel.Invoke(kArch, a.data(), 4, false, packedB.data(), c.data(), 16, false, 1, 1, 1, 4, true, bias.data(), false,
                  0, 0, 0, nullptr);
    for (float v : c) ASSERT_EQ(v, 4.0f);
    // ...a later one adds to it.
    kernel.Invoke(kArch, a.data(), 4, false, packedB.data(), c.data(), 16, false, 1, 1, 1, 4, false, nullptr, false, 0,
                  0, 0, nullptr);
    for (float v : c) ASSERT_EQ(v, 8.0f);
}

// One tile whose every value is x: A row = (x, 0, 0, 0), B row 0 = 1, bias -0.
std::vector<float> ActivateConstant(int kind, float x, float alpha, float beta, int weightCount, const float* weights,
                                    bool finalK = true) {
    Kernel kernel;
    EXPECT_TRUE(kernel.Initialize(kind));
    // The other depths add -0 · 0 = -0, which keeps a -0 sum.
    std::vector<float> b(64, 0.0f), packedB(64), a(16, -0.0f), c(64), bias(16, -0.0f);
    for (int j = 0; j < 16; ++j) b[j] = 1.0f;
    for (int r = 0; r < 4; ++r) a[4 * r] = x;
    kernel.PackB(packedB.data(), 1, 1, b.data(), 4, 16, 16);
    kernel.Invoke(kArch, a.data(), 4, false, packedB.data(), c.data(), 16, false, 1, 1, 1, 4, true, bias.data(), finalK,
                  alpha, beta, weightCount, weights);
    return c;
}

TEST(ArmBLASGEMMMacroKernel, FusedActivations) {
    // -0 arises from x = -0: -0 · 1 + -0 = -0.
    const float slope = 0.5f;
    std::vector<float> slopes(16);
    for (int j = 0; j < 16; ++j) slopes[j] = 0.1f * (j + 1);
    struct Case {
        int kind;
        float x, alpha, beta;
        int weights; // 0, 1 (shared) or 16 (per column)
        float want;  // for column 0
        const char* what;
    };
    const Case cases[] = {
        {0, -0.0f, 0, 0, 0, -0.0f, "None keeps -0"},
        {10, -0.0f, 0, 0, 0, 0.0f, "ReLU maps -0 to +0"},
        {10, -2.0f, 0, 0, 0, 0.0f, "ReLU"},
        {9, -0.0f, 0, 0, 1, -0.0f, "PReLU keeps -0"},
        {9, -2.0f, 0, 0, 1, -1.0f, "PReLU shared slope"},
        {9, 3.0f, 0, 0, 1, 3.0f, "PReLU positive"},
        {11, 7.0f, 0.25f, 6.0f, 0, 6.0f, "ReLUN beta 6 maps 7 to 6"},
        {11, -2.0f, 0.25f, 6.0f, 0, -0.5f, "ReLUN -2 to -2 alpha"},
        {11, 5.0f, 0.25f, 6.0f, 0, 5.0f, "ReLUN inside"},
    };
    for (const Case& t : cases) {
        const auto c = ActivateConstant(t.kind, t.x, t.alpha, t.beta, t.weights, &slope);
        for (float v : c) EXPECT_TRUE(SameBits(v, t.want)) << t.what << ": got " << v;
    }
    // One slope per column: column c uses slope c.
    const auto c = ActivateConstant(9, -2.0f, 0, 0, 16, slopes.data());
    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 16; ++j) EXPECT_EQ(c[16 * r + j], -2.0f * slopes[j]) << j;
    // finalK false: no activation.
    for (int kind : {9, 11}) {
        const auto raw = ActivateConstant(kind, -2.0f, 0.25f, 6.0f, 1, &slope, false);
        for (float v : raw) EXPECT_EQ(v, -2.0f) << kind;
    }
}

} // namespace arm_blas_gemm_macro_kernel_test
} // namespace kova
