// The six int8 macro kernels through their factory with forced feature bits:
// exact int32 sums against a naive loop, the requantised int8 output against
// the scalar output stage, and the block edges (rows below a tile, a partial
// last column panel, depth tails).

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "PP/ArmPP/ArmBLAS/ArmBLASGEMMInt8Tester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace test {
namespace arm_blas_gemm_int8_macro_kernel_test {

using Kernel = uarm::s8::IImplArmBLASGEMMMacroKernel;

struct KernelCase {
    uint32_t features;
    int bits;
    int mb, nb, kb;
    const char* name;
};

const KernelCase kKernels[] = {
    {uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM, 8, 8, 8, 8, "i8mm, 8-bit"},
    {uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM, 7, 8, 8, 8, "i8mm, 7-bit"},
    {uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd, 8, 12, 8, 4, "dot product, 8-bit"},
    {uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd, 7, 12, 8, 4, "dot product, 7-bit"},
    {uarm::CPUFeatureNeon, 8, 4, 4, 16, "NEON, 8-bit"},
    {uarm::CPUFeatureNeon, 7, 3, 4, 16, "NEON, 7-bit"},
};

bool ProcessorRuns(const KernelCase& kc) {
    if (kc.features & uarm::CPUFeatureI8MM) return ProcessorRunsI8MM();
    if (kc.features & uarm::CPUFeatureDotProd) return ProcessorRunsDotProd();
    return true;
}

// The values a bit depth's ranges allow: 8-bit input with narrow 8-bit
// weights, or narrow 7-bit input with 7-bit weights.
void FillOperands(const KernelCase& kc, std::vector<signed char>& a, std::vector<signed char>& b, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> in(kc.bits == 8 ? -128 : -63, kc.bits == 8 ? 127 : 63);
    std::uniform_int_distribution<int> w(kc.bits == 8 ? -127 : -64, kc.bits == 8 ? 127 : 63);
    for (auto& v : a) v = static_cast<signed char>(in(rng));
    for (auto& v : b) v = static_cast<signed char>(w(rng));
}

struct Block {
    int m, n, k;
};

// Packs, invokes both outputs with ldc = n + 3, and checks every element and
// the gaps; `arch` is the micro-architecture tag passed to PackA and Invoke.
void CheckKernel(const KernelCase& kc, const Block& s, uarm::ECPUMicroArch arch, signed char pad) {
    auto kernel = Kernel::Create(static_cast<uarm::ECPUFeature>(kc.features), kc.bits);
    ASSERT_EQ(kernel->GetMb(), kc.mb);
    ASSERT_EQ(kernel->GetNb(), kc.nb);
    ASSERT_EQ(kernel->GetKb(), kc.kb);
    const int lda = s.k + 5, ldb = s.n + 1, ldc = s.n + 3;
    const int kp = (s.k + kc.kb - 1) / kc.kb * kc.kb, np = (s.n + kc.nb - 1) / kc.nb * kc.nb;
    std::vector<signed char> a(static_cast<size_t>(s.m) * lda + 1), b(static_cast<size_t>(s.k) * ldb + 1);
    FillOperands(kc, a, b, 31u * s.m + 7u * s.n + s.k);
    std::vector<signed char> pa(static_cast<size_t>(s.m) * kp + 1), pb(static_cast<size_t>(np) * kp + 1);
    kernel->PackA(arch, pa.data(), a.data(), s.m, s.k, lda, pad);
    kernel->PackB(pb.data(), b.data(), s.k, s.n, ldb);
    std::vector<float> mult(np, 0.0f), off(np, 0.0f);
    std::mt19937 rng(s.k);
    kova::test::UniformFloat md(0.0005f, 0.004f), od(-20.0f, 20.0f);
    for (int j = 0; j < s.n; ++j) {
        mult[j] = md(rng);
        off[j] = od(rng);
    }
    GuardedBuffer<int> c32(static_cast<size_t>(s.m) * ldc, -777);
    GuardedBuffer<signed char> c8(static_cast<size_t>(s.m) * ldc, 99);
    kernel->Invoke(arch, pa.data(), pb.data(), c32.data(), ldc, s.m, s.n, s.k);
    kernel->Invoke(arch, pa.data(), pb.data(), c8.data(), ldc, s.m, s.n, s.k, mult.data(), off.data());
    std::ostringstream name;
    name << kc.name << ", m " << s.m << ", n " << s.n << ", k " << s.k << ", tag " << arch << ", pad " << int(pad);
    ASSERT_TRUE(c32.GuardsIntact("int32 C")) << name.str();
    ASSERT_TRUE(c8.GuardsIntact("int8 C")) << name.str();
    int reported = 0;
    for (int i = 0; i < s.m && reported < 4; ++i) {
        for (int j = 0; j < ldc && reported < 4; ++j) {
            const size_t at = static_cast<size_t>(i) * ldc + j;
            if (j >= s.n) {
                if (c32[at] != -777 || c8[at] != 99) {
                    ADD_FAILURE() << "column " << j << " past N written in row " << i << "; " << name.str();
                    ++reported;
                }
                continue;
            }
            const int64_t want = NaiveDot(&a[static_cast<size_t>(i) * lda], b.data(), ldb, s.k, j);
            const int want8 = uarm::s8::RequantizeValue(static_cast<int32_t>(want), mult[j], off[j], kc.bits);
            if (c32[at] != want || c8[at] != want8) {
                ADD_FAILURE() << "C(" << i << ", " << j << ") = " << c32[at] << " / " << int(c8[at]) << ", want "
                              << want << " / " << want8 << "; " << name.str();
                ++reported;
            }
        }
    }
}

TEST(ArmBLASGEMMInt8MacroKernelTest, ExactSumsAtEveryDepthAndRowEdge) {
    const int depths[] = {1, 9, 17, 63, 64, 96, 112};
    const int rows[] = {1, 3, 7, 11, 12, 16, 25};
    for (const KernelCase& kc : kKernels) {
        if (!ProcessorRuns(kc)) continue;
        for (const int k : depths) {
            for (const int m : rows) CheckKernel(kc, {m, 13, k}, uarm::CPUMicroArchUnknown, 0);
        }
        CheckKernel(kc, {9, 3, 5}, uarm::CPUMicroArchUnknown, 0);
        CheckKernel(kc, {4, 16, 20}, uarm::CPUMicroArchUnknown, 0);
    }
}

// The tag only selects prefetching; the pad only fills depth that B zeroes.
TEST(ArmBLASGEMMInt8MacroKernelTest, AnyTagAndPadGiveTheSameResult) {
    const int tags[] = {0, 3146618, 3146614, 3146583, 3146581, 3146579};
    for (const KernelCase& kc : kKernels) {
        if (!ProcessorRuns(kc)) continue;
        for (const int tag : tags) {
            for (const signed char pad : {static_cast<signed char>(-128), static_cast<signed char>(0)}) {
                CheckKernel(kc, {13, 11, 17}, static_cast<uarm::ECPUMicroArch>(tag), pad);
            }
        }
    }
}

// Depths that end inside a block of every kernel's size (16, 8 and 4): the
// pad value fills only depth that packed B zeroes, so -128 and 0 give the
// same, exact products, on full tiles and the smaller ones.
TEST(ArmBLASGEMMInt8MacroKernelTest, PadValueNeverChangesProducts) {
    for (const KernelCase& kc : kKernels) {
        if (!ProcessorRuns(kc)) continue;
        for (const int k : {1, 9, 17}) {
            for (const signed char pad : {static_cast<signed char>(-128), static_cast<signed char>(0)}) {
                CheckKernel(kc, {kc.mb + 5, 13, k}, uarm::CPUMicroArchUnknown, pad);
            }
        }
    }
}

// The bit-depth-7 widening kernel sums eight products per int16 lane: the
// largest product its rule admits, (-64) x (-63) = 4032, at depths that end
// on a group of four blocks (64), add a pair (96), a pair and a single block
// (112), or pad the last group (63); 3-row and 1-row tiles, a partial panel.
TEST(ArmBLASGEMMInt8MacroKernelTest, NeonSevenBitGroupsHoldTheLargestAdmittedProducts) {
    auto kernel = Kernel::Create(uarm::CPUFeatureNeon, 7);
    ASSERT_EQ(kernel->GetMb(), 3);
    for (const int k : {64, 96, 112, 63}) {
        const int m = 4, n = 5, kp = (k + 15) / 16 * 16;
        std::vector<signed char> a(m * k, -64), b(k * n, -63);
        std::vector<signed char> pa(m * kp), pb(8 * kp);
        kernel->PackA(uarm::CPUMicroArchUnknown, pa.data(), a.data(), m, k, k, -64);
        kernel->PackB(pb.data(), b.data(), k, n, n);
        std::vector<int> c(m * n);
        kernel->Invoke(uarm::CPUMicroArchUnknown, pa.data(), pb.data(), c.data(), n, m, n, k);
        EXPECT_EQ(c, std::vector<int>(m * n, 4032 * k)) << "k " << k;
    }
}

TEST(ArmBLASGEMMInt8MacroKernelTest, FactoryPicksTheHighestFeatureLevel) {
    for (const KernelCase& kc : kKernels) {
        auto kernel = Kernel::Create(static_cast<uarm::ECPUFeature>(kc.features), kc.bits);
        EXPECT_EQ(kernel->GetMb(), kc.mb) << kc.name;
        EXPECT_EQ(kernel->GetKb(), kc.kb) << kc.name;
    }
    // i8mm without the dot product bit still takes the SMMLA kernel.
    EXPECT_EQ(Kernel::Create(static_cast<uarm::ECPUFeature>(uarm::CPUFeatureNeon | uarm::CPUFeatureI8MM), 8)->GetKb(),
              8);
}

// The widening kernel's int16 pair sums at the largest product the 8-bit
// rule admits: -128 x -127 sixteen times is 260096, exact.
TEST(ArmBLASGEMMInt8MacroKernelTest, NeonPairSumsHoldTheLargestAdmittedProduct) {
    for (const KernelCase& kc : kKernels) {
        if (kc.bits != 8 || !ProcessorRuns(kc)) continue;
        auto kernel = Kernel::Create(static_cast<uarm::ECPUFeature>(kc.features), 8);
        const int m = 5, n = 6, k = 16;
        std::vector<signed char> a(m * k, -128), b(k * n, -127);
        std::vector<signed char> pa(m * 16 + 64), pb(16 * 16 + 64);
        kernel->PackA(uarm::CPUMicroArchUnknown, pa.data(), a.data(), m, k, k, 0);
        kernel->PackB(pb.data(), b.data(), k, n, n);
        std::vector<int> c(m * n);
        kernel->Invoke(uarm::CPUMicroArchUnknown, pa.data(), pb.data(), c.data(), n, m, n, k);
        EXPECT_EQ(c, std::vector<int>(m * n, 260096)) << kc.name;
    }
}

// The vector output stage rounds the multiply and the add separately (a
// fused form gives 1 here), rounds ties to even and clamps per bit depth;
// a zero multiplier leaves the offset.
TEST(ArmBLASGEMMInt8MacroKernelTest, OutputStageMatchesTheScalarModel) {
    struct Case {
        int a, b;
        float mult, off;
        int want8, want7;
    };
    const float third = 1.0f / 3.0f;
    const Case cases[] = {
        {6, 1, third, -1.5f, 0, 0},    {5, 1, 0.5f, 0.0f, 2, 2},         {-7, 1, 0.5f, 0.0f, -4, -4},
        {100, 2, 1.0f, 0.0f, 127, 63}, {-100, 3, 1.0f, 0.0f, -128, -64}, {77, -1, 0.0f, 5.0f, 5, 5},
    };
    for (const KernelCase& kc : kKernels) {
        if (!ProcessorRuns(kc)) continue;
        auto kernel = Kernel::Create(static_cast<uarm::ECPUFeature>(kc.features), kc.bits);
        for (const Case& t : cases) {
            const int m = 2, n = 3;
            std::vector<signed char> a(m, static_cast<signed char>(t.a)), b(n, static_cast<signed char>(t.b));
            std::vector<signed char> pa(m * 16), pb(16 * 16);
            kernel->PackA(uarm::CPUMicroArchUnknown, pa.data(), a.data(), m, 1, 1, 0);
            kernel->PackB(pb.data(), b.data(), 1, n, n);
            std::vector<float> mult(16, t.mult), off(16, t.off);
            std::vector<signed char> c(m * n, 99);
            kernel->Invoke(uarm::CPUMicroArchUnknown, pa.data(), pb.data(), c.data(), n, m, n, 1, mult.data(),
                           off.data());
            const int want = kc.bits == 8 ? t.want8 : t.want7;
            EXPECT_EQ(c, std::vector<signed char>(m * n, static_cast<signed char>(want)))
                << kc.name << ": " << t.a * t.b << " * " << t.mult << " + " << t.off;
        }
    }
}

TEST(ArmBLASGEMMInt8MacroKernelTest, EmptyBlocksWriteNothing) {
    for (const KernelCase& kc : kKernels) {
        if (!ProcessorRuns(kc)) continue;
        auto kernel = Kernel::Create(static_cast<uarm::ECPUFeature>(kc.features), kc.bits);
        std::vector<signed char> pa(256, 1), pb(256, 1);
        std::vector<int> c(16, -5);
        kernel->Invoke(uarm::CPUMicroArchUnknown, pa.data(), pb.data(), c.data(), 4, 0, 4, 16);
        kernel->Invoke(uarm::CPUMicroArchUnknown, pa.data(), pb.data(), c.data(), 4, 4, 0, 16);
        EXPECT_EQ(c, std::vector<int>(16, -5)) << kc.name;
    }
}

TEST(ArmBLASGEMMInt8MacroKernelDeathTest, FactoryRefusesOtherBitDepthsAndMissingFeatures) {
    KV_EXPECT_CHECK_FAILURE(Kernel::Create(uarm::CPUFeatureNeon, 6), "false");
    KV_EXPECT_CHECK_FAILURE(Kernel::Create(static_cast<uarm::ECPUFeature>(uarm::CPUFeatureFP16), 8), "false");
}

} // namespace arm_blas_gemm_int8_macro_kernel_test
} // namespace test
} // namespace kova
