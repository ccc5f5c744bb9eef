// The small-K int8 product: the kernel factory, the packed B format, every
// kernel class against the general blocked driver and a naive integer loop,
// the int16 extremes of the widening kernels, the driver's steps and the
// two int8 front ends.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "PP/ArmPP/ArmBLAS/ArmBLASGEMMInt8Tester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace test {
namespace arm_blas_gemm_int8_small_k_test {

using R = uarm::ArmPPQuantRange;
using uarm::s8::IImplArmBLASGEMMMacroKernel_SmallK;
using uarm::s8::ImplArmBLASGEMM_SmallK;

// Feature mask for the plain Neon kernels. Their tile shapes vary with K, as the KernelShapes
// tables show.
constexpr uint32_t kNeon = uarm::CPUFeatureNeon;
// Neon plus dot product. Every kernel made with this mask has 4-row by 8-column tiles, whatever K
// or bit depth.
constexpr uint32_t kDot = uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd;
// These are the nine depths the factory accepts. Nine depths times two feature masks times two bit
// depths gives the 36 kernel classes named below.
constexpr int kDepths[] = {4, 8, 16, 24, 32, 48, 64, 80, 96};

// The Neon set is always returned. The dot-product set is added only when ProcessorRunsDotProd
// reports it, so tests that execute kernels loop over this list, while factory and packing tests
// use kDot directly.
std::vector<uint32_t> RunnableFeatureSets() {
    std::vector<uint32_t> sets = {kNeon};
    if (ProcessorRunsDotProd()) sets.push_back(kDot);
    return sets;
}

// Combined masks are plain uint32 values, so they are cast to ECPUFeature here. A refused shape
// comes back as a null Ptr, which the tests test through its bool conversion.
IImplArmBLASGEMMMacroKernel_SmallK::Ptr MakeKernel(int n, int k, uint32_t features, int bits) {
    return IImplArmBLASGEMMMacroKernel_SmallK::Create(n, k, static_cast<uarm::ECPUFeature>(features), bits);
}

// Per the table, the factory rejects depths outside kDepths (12, 128, 0) and column counts that
// are not a whole number of panels. Dot-product panels are 8 wide, so n 12 fails and n 8 or 0
// passes. Neon k 16 panels are 4 wide, so n 12 passes. Neon k 64 needs 4, so n 2 fails, while k 96
// needs 2 and n 2 passes.
TEST(ArmBLASGEMMInt8SmallKTest, FactoryAcceptsListedDepthsAndWholeColumnBlocks) {
    struct Case {
        uint32_t features;
        int n, k;
        bool made;
    };
    const Case cases[] = {
        {kDot, 16, 12, false}, {kNeon, 16, 12, false}, {kDot, 16, 128, false}, {kNeon, 16, 128, false},
        {kDot, 12, 16, false}, {kNeon, 12, 16, true},  {kDot, 6, 80, false},   {kNeon, 6, 80, true},
        {kDot, 12, 4, false},  {kNeon, 12, 4, false},  {kDot, 8, 16, true},    {kNeon, 8, 4, true},
        {kDot, 0, 96, true},   {kNeon, 8, 0, false},   {kNeon, 2, 96, true},   {kNeon, 2, 64, false},
    };
    // Each shape is tried at both bit depths and must get the same answer from both.
    for (const Case& c : cases) {
        for (const int bits : {8, 7}) {
            EXPECT_EQ(static_cast<bool>(MakeKernel(c.n, c.k, c.features, bits)), c.made)
                << FeatureName(c.features) << ", n " << c.n << ", k " << c.k << ", bits " << bits;
        }
    }
}

// Tile heights and panel widths of the 36 classes.
TEST(ArmBLASGEMMInt8SmallKTest, KernelShapes) {
    // These run in the same order as kDepths. For example, k 4 gives 2x8 Neon tiles, k 48 gives
    // 3x4, and k 80 and 96 give 4x2.
    const int neonMb[] = {2, 4, 4, 4, 4, 3, 2, 4, 4};
    const int neonNb[] = {8, 4, 4, 4, 4, 4, 4, 2, 2};
    for (int i = 0; i < 9; ++i) {
        for (const int bits : {8, 7}) {
            // n 8 is a whole number of panels for every Neon and dot-product panel width, so both
            // kernels must exist at each depth.
            auto dot = MakeKernel(8, kDepths[i], kDot, bits);
            auto neon = MakeKernel(8, kDepths[i], kNeon, bits);
            ASSERT_TRUE(dot && neon) << kDepths[i];
            EXPECT_EQ(dot->GetMb(), 4);
            EXPECT_EQ(dot->GetNb(), 8);
            EXPECT_EQ(neon->GetMb(), neonMb[i]) << "k " << kDepths[i];
            EXPECT_EQ(neon->GetNb(), neonNb[i]) << "k " << kDepths[i];
        }
    }
}

// A mask lacking Neon (0 or FP16 alone), or a bit depth other than 8 and 7, must trip a check
// rather than return an empty pointer.
TEST(ArmBLASGEMMInt8SmallKDeathTest, FactoryWithoutNeonOrDotProductIsFatal) {
    // Death tests need a forked process, so they are skipped when running under the emulator.
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    KV_EXPECT_CHECK_FAILURE(MakeKernel(8, 16, 0, 8), "false");
    KV_EXPECT_CHECK_FAILURE(MakeKernel(8, 16, uarm::CPUFeatureFP16, 7), "false");
    KV_EXPECT_CHECK_FAILURE(MakeKernel(8, 16, kDot, 6), "false");
}

// Packing must only ever see whole panels. A column count that leaves a partial panel has to trip
// the n % nb == 0 check instead of being packed.
TEST(ArmBLASGEMMInt8SmallKDeathTest, PackerRefusesPartialPanels) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    std::vector<signed char> b(16 * 12), dst(16 * 12);
    KV_EXPECT_CHECK_FAILURE(uarm::s8::ImplArmBLASGEMMPackingB_SmallK::Invoke(dst.data(), b.data(), 16, 12, 12, 4, 8),
                            "n % nb == 0");
}

// B[k][n] = a value that names k and n.
std::vector<signed char> NamedB(int k, int n, int ldb) {
    // The vector is prefilled with -1, which no named value ((d·5 + j) mod 127 lies in 0..126) can
    // equal. Any gap byte between n and ldb that a packer copies out therefore shows up as a
    // mismatch.
    std::vector<signed char> b(static_cast<size_t>(k) * ldb, -1);
    for (int d = 0; d < k; ++d) {
        // For example, d 2 and j 3 store 13.
        for (int j = 0; j < n; ++j) b[static_cast<size_t>(d) * ldb + j] = static_cast<signed char>((d * 5 + j) % 127);
    }
    return b;
}

TEST(ArmBLASGEMMInt8SmallKTest, DotProductPanelHoldsFourDepthsOfEachColumn) {
    // ldb 19 leaves three gap columns per row, so the packer must step by ldb, not by n.
    const int k = 16, n = 16, ldb = 19;
    const auto b = NamedB(k, n, ldb);
    auto kernel = MakeKernel(n, k, kDot, 8);
    ASSERT_TRUE(kernel);
    // Exactly K·n bytes are allocated, so a packer writing past two full panels leaves the buffer.
    std::vector<signed char> packed(k * n);
    kernel->PackB(packed.data(), b.data(), ldb);
    // Two panels of 128 bytes; in each, bytes 32g..32g+31 hold k = 4g..4g+3
    // of columns 0..7, four bytes per column, so every aligned 16 bytes are
    // 4 depths of 4 columns.
    for (int p = 0; p < 2; ++p) {
        for (int g = 0; g < 4; ++g) {
            for (int c = 0; c < 8; ++c) {
                for (int t = 0; t < 4; ++t) {
                    // Worked case: p 1, g 2, c 3, t 1 gives byte 128 + 64 + 12 + 1 = 205, which
                    // must hold b[9][11].
                    const int byte = p * 128 + 32 * g + 4 * c + t;
                    EXPECT_EQ(packed[byte], b[static_cast<size_t>(4 * g + t) * ldb + 8 * p + c]) << "byte " << byte;
                }
            }
        }
    }
}

// At k 24 the Neon kernel has 4-wide panels, so each panel is 24 · 4 = 96 bytes at both bit
// depths.
TEST(ArmBLASGEMMInt8SmallKTest, NeonPanelOfDepth24IsSixteenThenEight) {
    const int k = 24, n = 8, ldb = 8;
    const auto b = NamedB(k, n, ldb);
    for (const int bits : {8, 7}) {
        auto kernel = MakeKernel(n, k, kNeon, bits);
        ASSERT_TRUE(kernel);
        std::vector<signed char> packed(k * n);
        kernel->PackB(packed.data(), b.data(), ldb);
        // Panels of 96 bytes: k 0..15 of columns 0..3 (16 bytes each), then
        // k 16..23 (8 bytes each).
        for (int p = 0; p < 2; ++p) {
            for (int c = 0; c < 4; ++c) {
                for (int d = 0; d < 24; ++d) {
                    // Worked case: p 1, c 2, d 20 is in the 8-byte tail, so byte 96 + 64 + 16 + 4
                    // = 180 must hold b[20][6].
                    const int byte = p * 96 + (d < 16 ? 16 * c + d : 64 + 8 * c + (d - 16));
                    EXPECT_EQ(packed[byte], b[static_cast<size_t>(d) * ldb + 4 * p + c]) << "byte " << byte;
                }
            }
        }
    }
}

// Quant holds the three ranges Initialize takes, in argument order.
struct Quant {
    R input, weights, output;
};
// Bit depth 8 (input 8 bits, weights narrow) and bit depth 7 (7-bit data,
// one side narrow).
const Quant kBitDepth8{{8, false}, {8, true}, {8, false}};
// In this bit-depth-7 set the input is the narrow side and the weights are full 7-bit.
const Quant kBitDepth7{{7, true}, {7, false}, {7, false}};

// One product through the small-K driver and the general blocked driver on
// the same data: byte-identical, and equal to the requantisation of the
// naive integer sums. A ends exactly at its last row's K-th byte (lda odd);
// C has odd ldc and guards.
void CheckAgainstGeneralDriver(uint32_t features, const Quant& q, int m, int n, int k, int threads, int typicalM,
                               uint32_t seed) {
    // The seed is fixed per call, so a failing shape repeats exactly.
    std::mt19937 rng(seed);
    auto inDist = RangeDistribution(q.input), wDist = RangeDistribution(q.weights);
    // Every depth in kDepths and every panel width is even, so lda, ldb and ldc are all odd and no
    // row starts on an aligned address after the first.
    const int lda = k + 3, ldb = n + 1, ldc = n + 5;
    // m 0 gives an empty A. Otherwise the last row stops at byte k, so any over-read leaves the
    // vector.
    std::vector<signed char> a(m > 0 ? static_cast<size_t>(m - 1) * lda + k : 0);
    std::vector<signed char> b(static_cast<size_t>(k) * ldb);
    for (auto& v : a) v = static_cast<signed char>(inDist(rng));
    for (auto& v : b) v = static_cast<signed char>(wDist(rng));
    std::vector<float> bias(n);
    std::vector<uarm::ArmPPSymmQuantParam> scales(n);
    kova::test::UniformFloat biasDist(-2.0f, 2.0f), scaleDist(0.002f, 0.02f);
    for (auto& v : bias) v = biasDist(rng);
    for (auto& v : scales) v.Scale = scaleDist(rng);
    // The nonzero input zero point makes the column-sum term of each offset count in the result.
    const uarm::ArmPPAsymmQuantParam in{0.05f, static_cast<int8_t>(q.input.BitDepth == 7 ? -3 : 5)};
    // The scale is built from the input scale 0.05, the middle weight scale 0.011 and sqrt(k). The
    // divisor 32 for 7-bit output is half of 64, doubling the scale for a range half as wide.
    const float sOut = 0.05f * 0.011f * std::sqrt(float(k)) * 40.0f / (q.output.BitDepth == 7 ? 32.0f : 64.0f);
    const uarm::ArmPPAsymmQuantParam out{sOut, static_cast<int8_t>(q.output.BitDepth == 7 ? 2 : -4)};
    ArmPPContexts ctx(threads, features);
    const std::string what = "m " + std::to_string(m) + ", n " + std::to_string(n) + ", k " + std::to_string(k) +
                             ", bits " + std::to_string(q.output.BitDepth) + ", " + FeatureName(features) + ", " +
                             std::to_string(threads) + " thread(s)";

    // Both drivers get identical arguments, including typicalM, so any difference in C comes from
    // the kernels or the row planning.
    ImplArmBLASGEMM_SmallK smallK;
    ASSERT_TRUE(smallK.Initialize(ctx.creation, typicalM, n, k, b.data(), ldb, true, bias.data(), q.input, in,
                                  q.weights, scales.data(), q.output, out))
        << what;
    uarm::s8::ImplArmBLASGEMMi8i8 general;
    ASSERT_TRUE(general.Initialize(ctx.creation, typicalM, n, k, b.data(), ldb, true, bias.data(), q.input, in,
                                   q.weights, scales.data(), q.output, out));
    // 77 prefills every byte of C, gaps included. cGeneral's gaps are never compared, so it needs
    // no fill.
    const signed char kUntouched = 77;
    GuardedBuffer<signed char> c(static_cast<size_t>(m) * ldc, kUntouched), cGeneral(static_cast<size_t>(m) * ldc);
    EXPECT_TRUE(smallK.Execute(ctx.execution, m, a.data(), lda, c.data(), ldc));
    EXPECT_TRUE(general.Execute(ctx.execution, m, a.data(), lda, cGeneral.data(), ldc));
    EXPECT_TRUE(c.GuardsIntact("C")) << what;
    // mult and off come from the same inputs the drivers received. This lets the naive model use
    // the same per-column requantisation.
    std::vector<float> mult(n), off(n);
    uarm::s8::ComputeRequantization(n, k, b.data(), ldb, true, bias.data(), in, scales.data(), out, mult.data(),
                                    off.data());
    // Reports across both loops stop after five, so one broken shape does not flood the log.
    int reported = 0;
    for (int i = 0; i < m && reported < 5; ++i) {
        for (int j = 0; j < ldc && reported < 5; ++j) {
            const size_t at = static_cast<size_t>(i) * ldc + j;
            // Columns n..ldc-1 lie between rows and must still hold 77 after Execute.
            if (j >= n) {
                if (c[at] != kUntouched) {
                    ADD_FAILURE() << "gap (" << i << ", " << j << ") written; " << what;
                    ++reported;
                }
                continue;
            }
            // The exact sum is at most 96 · 16384 in magnitude, well inside int32, so the cast
            // below loses nothing.
            const int64_t acc = NaiveDot(&a[static_cast<size_t>(i) * lda], b.data(), ldb, k, j);
            const int model = uarm::s8::RequantizeValue(static_cast<int32_t>(acc), mult[j], off[j], q.output.BitDepth);
            // A pass needs three-way agreement: small-K equals general, and both equal the model.
            if (c[at] != cGeneral[at] || c[at] != model) {
                ADD_FAILURE() << "C(" << i << ", " << j << ") = " << int(c[at]) << ", general driver "
                              << int(cGeneral[at]) << ", naive sums requantised " << model << "; " << what;
                ++reported;
            }
        }
    }
}

// Every class (both features, both bit depths, nine depths): M = 4t + 3 and
// the single-row path, one and three column blocks.
TEST(ArmBLASGEMMInt8SmallKTest, EveryKernelMatchesTheGeneralDriver) {
    for (const uint32_t features : RunnableFeatureSets()) {
        for (const Quant& q : {kBitDepth8, kBitDepth7}) {
            for (const int k : kDepths) {
                // Nb comes from an n-8 kernel of the same class, because 8 is accepted at every
                // depth.
                const int nb = MakeKernel(8, k, features, q.output.BitDepth)->GetNb();
                // m 1 is the single-row path, 3 is below one tile, and 11 is two 4-row tiles plus
                // 3.
                for (const int m : {1, 3, 11}) {
                    for (const int n : {nb, 3 * nb}) {
                        // typicalM equals m here. The seed mixes k, m and n so each shape gets its
                        // own data.
                        CheckAgainstGeneralDriver(features, q, m, n, k, 1, m, 17u * k + m + n);
                    }
                }
            }
        }
    }
}

// Sums at the int16 limit of the widening kernels: K 16 of -128 x 127
// (bit depth 8: two products of -16256 per 16-bit lane) and K 64 of
// -64 x 63 (bit depth 7: eight products of -4032 per lane). Scales 1 and
// an output scale of 2048 (4096) show the exact sum as -127 (-63).
TEST(ArmBLASGEMMInt8SmallKTest, Int16LanesHoldTheExtremeSums) {
    struct Case {
        Quant q;
        int k;
        signed char aValue, bValue;
        float sOut;
        int64_t sum;
        int expected;
    };
    // Worked: 16 · (-128 · 127) = -260096, and times 1 · 1 / 2048 that is exactly -127. Also 64 ·
    // (-64 · 63) = -258048, and / 4096 that is -63. Both are in range, with no rounding and zero
    // offsets.
    const Case cases[] = {{kBitDepth8, 16, -128, 127, 2048.0f, -260096, -127},
                          {{{7, false}, {7, true}, {7, false}}, 64, -64, 63, 4096.0f, -258048, -63}};
    for (const uint32_t features : RunnableFeatureSets()) {
        for (const Case& t : cases) {
            const int n = 8, m = 6;
            std::vector<signed char> a(static_cast<size_t>(m) * t.k, t.aValue),
                b(static_cast<size_t>(t.k) * n, t.bValue);
            std::vector<uarm::ArmPPSymmQuantParam> scales(n, {1.0f});
            ArmPPContexts ctx(1, features);
            ImplArmBLASGEMM_SmallK gemm;
            ASSERT_TRUE(gemm.Initialize(ctx.creation, m, n, t.k, b.data(), n, false, nullptr, t.q.input, {1.0f, 0},
                                        t.q.weights, scales.data(), t.q.output, {t.sOut, 0}));
            // The exact sum is checked first, so a wrong C points at the kernel, not at the case
            // data.
            ASSERT_EQ(NaiveDot(a.data(), b.data(), n, t.k, 0), t.sum);
            // C starts at 0 and every expected value is nonzero, so a skipped element fails.
            std::vector<signed char> c(static_cast<size_t>(m) * n, 0);
            ASSERT_TRUE(gemm.Execute(ctx.execution, m, a.data(), t.k, c.data(), n));
            for (size_t i = 0; i < c.size(); ++i) {
                ASSERT_EQ(int(c[i]), t.expected) << "element " << i << ", k " << t.k << ", " << FeatureName(features);
            }
        }
    }
}

// The four-thread fixture lets the threaded tests ask for two or four threads.
class ArmBLASGEMMInt8SmallKThreadsTest : public ArmPPFourThreadTest {};

TEST_F(ArmBLASGEMMInt8SmallKThreadsTest, ThreadedRowsMatchTheGeneralDriver) {
    for (const uint32_t features : RunnableFeatureSets()) {
        for (const int threads : {2, 4}) {
            // Typical M 8 with threads: steps of one row block; M 19 above it.
            CheckAgainstGeneralDriver(features, kBitDepth8, 19, 176, 96, threads, 8, 5u);
            // Here typical M equals m, 37, which is not a multiple of 4.
            CheckAgainstGeneralDriver(features, kBitDepth7, 37, 16, 24, threads, 37, 6u);
        }
    }
}

// The fixed 64 KiB L1 budget makes the step sizes match the footprint worked out below. The
// product is returned by value, moved out of this helper.
ImplArmBLASGEMM_SmallK PlannedProduct(int threads, uint32_t features, int typicalM, int n, int k) {
    ArmPPContexts ctx(threads, features);
    ctx.creation.mDeviceConfig.mL1CacheBudget = 64 * 1024;
    std::vector<signed char> b(static_cast<size_t>(k) * n, 1);
    std::vector<uarm::ArmPPSymmQuantParam> scales(n, {0.01f});
    ImplArmBLASGEMM_SmallK gemm;
    EXPECT_TRUE(gemm.Initialize(ctx.creation, typicalM, n, k, b.data(), n, false, nullptr, kBitDepth8.input, {0.05f, 0},
                                kBitDepth8.weights, scales.data(), kBitDepth8.output, {0.5f, 0}));
    return gemm;
}

// The footprint K·(4n + 16) + 64n of K 96 and Nb 8 is 448n + 1536 bytes:
// n = 142 is the last below 64 KiB; two threads own 512 row blocks each,
// in four equal steps of 128.
TEST_F(ArmBLASGEMMInt8SmallKThreadsTest, StepsFitTheCacheBudget) {
    // Worked: 4096 rows are 1024 row blocks of 4, or 512 per thread. A cap of 142 needs four
    // steps, so 512 / 4 = 128.
    const ImplArmBLASGEMM_SmallK two = PlannedProduct(2, kDot, 4096, 64, 96);
    EXPECT_EQ(two.GetThreadCount(), 2);
    EXPECT_EQ(two.GetRowBlocksPerStep(), 128);

    const ImplArmBLASGEMM_SmallK one = PlannedProduct(1, kDot, 4096, 64, 96);
    // For contrast, 143 blocks would take 448 · 143 + 1536 = 65600 bytes, over 65536, so one
    // thread steps by the cap, 142.
    EXPECT_EQ(one.GetThreadCount(), 1);
    EXPECT_EQ(one.GetRowBlocksPerStep(), 142);
    const auto calls = one.PlanCalls(4096);
    ASSERT_EQ(calls.size(), 8u);
    // 1024 = 7 · 142 + 30. The eighth call starts at row 4 · 994 = 3976 and takes the 30 blocks
    // left, 120 rows.
    EXPECT_EQ(calls.back(), std::make_pair(4 * (1024 - 30), 4 * 30));

    // With typical M 0 the plan falls back to one thread and one block per step.
    const ImplArmBLASGEMM_SmallK none = PlannedProduct(2, kDot, 0, 64, 96);
    EXPECT_EQ(none.GetThreadCount(), 1);
    EXPECT_EQ(none.GetRowBlocksPerStep(), 1);
}

// Typical M 8 on two threads gives steps of one block; M 19 then makes five
// blocks in iterations of three and two, and no call gets zero rows.
TEST_F(ArmBLASGEMMInt8SmallKThreadsTest, MoreRowsThanTypicalSplitIntoNonEmptyCalls) {
    const ImplArmBLASGEMM_SmallK gemm = PlannedProduct(2, kDot, 8, 176, 96);
    ASSERT_EQ(gemm.GetThreadCount(), 2);
    EXPECT_EQ(gemm.GetRowBlocksPerStep(), 1);
    // 19 rows make ceil(19 / 4) = 5 blocks. The last call carries the 3 leftover rows.
    const std::vector<std::pair<int, int>> want = {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 3}};
    EXPECT_EQ(gemm.PlanCalls(19), want);
}

// M 0 on several threads: nothing written, no parallel loop (its step of 0
// row blocks would be fatal).
TEST_F(ArmBLASGEMMInt8SmallKThreadsTest, EmptyExecuteWritesNothing) {
    const ImplArmBLASGEMM_SmallK gemm = PlannedProduct(4, kNeon, 4096, 16, 32);
    ASSERT_GT(gemm.GetThreadCount(), 1);
    ArmPPContexts ctx(4, kNeon);
    // C is 4 rows of 16 prefilled with 9. Any write by an empty product would change it.
    std::vector<signed char> c(64, 9);
    // A may be null when M is 0, since no row of it is read.
    EXPECT_TRUE(gemm.Execute(ctx.execution, 0, nullptr, 32, c.data(), 16));
    EXPECT_EQ(c, std::vector<signed char>(64, 9));
    EXPECT_TRUE(gemm.PlanCalls(0).empty());
}

// ---- Front ends ---------------------------------------------------------------

bool CreateInt8(uarm::ArmBLASGEMM<signed char, signed char>& gemm, ArmPPContexts& ctx, int n, int k,
                const Quant& q = kBitDepth8) {
    // At least one row of B is kept when k ≤ 0, so b.data() points into a nonempty vector.
    std::vector<signed char> b(static_cast<size_t>(k > 0 ? k : 1) * n, 3);
    std::vector<uarm::ArmPPSymmQuantParam> scales(n, {0.01f});
    // Typical M 32 is used, and the input zero point 1 feeds the worked value in
    // FrontEndRecreateAndMove.
    return gemm.Create(ctx.creation, 32, n, k, b.data(), n, false, nullptr, q.input, {0.05f, 1}, q.weights,
                       scales.data(), q.output, {0.5f, 0});
}

// The check compares the dynamic type of the implementation the front end holds, so it says which
// driver Create picked.
template<typename Impl>
bool Holds(const uarm::ArmBLASGEMM<signed char, signed char>& gemm) {
    return dynamic_cast<const Impl*>(gemm.GetImplementation()) != nullptr;
}

TEST(ArmBLASGEMMInt8SmallKTest, FrontEndChoosesSmallKUnlessInt8MatrixMultiply) {
    struct Case {
        uint32_t features;
        int n, k;
        bool smallK;
    };
    // Per the cases, int8 matrix multiply always selects the general driver. Otherwise small-K is
    // chosen exactly where the factory table accepts n and k.
    const Case cases[] = {{kNeon, 16, 16, true},   {kDot, 16, 16, true},  {kDot | uarm::CPUFeatureI8MM, 16, 16, false},
                          {kNeon, 16, 12, false},  {kDot, 12, 16, false}, {kNeon, 12, 16, true},
                          {kNeon, 16, 128, false}, {kNeon, 6, 80, true}};
    for (const Case& c : cases) {
        ArmPPContexts ctx(1, c.features);
        uarm::ArmBLASGEMM<signed char, signed char> gemm;
        // Create succeeds even for shapes small-K refuses, falling back to the general int8
        // driver.
        ASSERT_TRUE(CreateInt8(gemm, ctx, c.n, c.k));
        EXPECT_EQ(Holds<ImplArmBLASGEMM_SmallK>(gemm), c.smallK) << FeatureName(c.features) << ", k " << c.k;
        EXPECT_EQ(Holds<uarm::s8::ImplArmBLASGEMMi8i8>(gemm), !c.smallK) << FeatureName(c.features) << ", k " << c.k;
    }
}

// Ranges without a kernel bit depth, or an empty depth: Create fails and the
// front end is left empty, also when it held a product before.
TEST(ArmBLASGEMMInt8SmallKTest, FrontEndRefusesRangesWithoutBitDepthAndEmptyDepth) {
    // These are the same two ranges that ImplArmBLASGEMMi8i8::Initialize refuses in the
    // requantisation tests.
    const Quant overflowing{{8, false}, {8, false}, {8, false}};
    const Quant narrowOutput{{8, false}, {8, true}, {8, true}};
    for (const uint32_t features : {kNeon, kDot}) {
        ArmPPContexts ctx(1, features);
        uarm::ArmBLASGEMM<signed char, signed char> gemm;
        EXPECT_FALSE(CreateInt8(gemm, ctx, 16, 16, overflowing));
        EXPECT_FALSE(gemm.IsCreated());
        // A successful Create sits between the failures, so each failing Create is also shown to
        // empty a front end that held a product.
        ASSERT_TRUE(CreateInt8(gemm, ctx, 16, 16));
        EXPECT_FALSE(CreateInt8(gemm, ctx, 16, 16, narrowOutput));
        EXPECT_FALSE(gemm.IsCreated());
        EXPECT_FALSE(CreateInt8(gemm, ctx, 16, 0));
        EXPECT_FALSE(gemm.IsCreated());

        // The int32 front end refuses full-range input with full-range weights. It also refuses K
        // 0 even with narrow weights.
        uarm::ArmBLASGEMM<signed char, int> wide;
        std::vector<signed char> b(16 * 16, 1);
        EXPECT_FALSE(wide.Create(ctx.creation, 8, 16, 16, b.data(), 16, {8, false}, {0.1f, 0}, {8, false}));
        EXPECT_FALSE(wide.IsCreated());
        EXPECT_FALSE(wide.Create(ctx.creation, 8, 16, 0, b.data(), 16, {8, false}, {0.1f, 0}, {8, true}));
        EXPECT_FALSE(wide.IsCreated());
    }
}

TEST(ArmBLASGEMMInt8SmallKTest, Int32FrontEndAlwaysUsesTheGeneralDriver) {
    for (const uint32_t features : {kNeon, kDot}) {
        ArmPPContexts ctx(1, features);
        std::vector<signed char> b(16 * 16, 1);
        uarm::ArmBLASGEMM<signed char, int> wide;
        ASSERT_TRUE(wide.Create(ctx.creation, 8, 16, 16, b.data(), 16, {8, false}, {0.1f, 0}, {8, true}));
        EXPECT_NE(dynamic_cast<const uarm::s8::ImplArmBLASGEMMi8i32*>(wide.GetImplementation()), nullptr);
    }
}

// A second Create replaces the product; moves hand it over and leave the
// source empty.
TEST(ArmBLASGEMMInt8SmallKTest, FrontEndRecreateAndMove) {
    ArmPPContexts ctx(1, kNeon);
    uarm::ArmBLASGEMM<signed char, signed char> gemm;
    ASSERT_TRUE(CreateInt8(gemm, ctx, 16, 16));
    // The second Create asks for K 12, which no small-K kernel serves, so the product is replaced
    // by the general driver.
    ASSERT_TRUE(CreateInt8(gemm, ctx, 8, 12));
    EXPECT_TRUE(Holds<uarm::s8::ImplArmBLASGEMMi8i8>(gemm));
    // A (1 x 12) of 2 against B of 3: 72 · 0.05 · 0.01 / 0.5 = 0.072, with
    // the input zero point 1: (72 - 36) · 0.001 → 0.
    std::vector<signed char> a(12, 2), c(8, 55);
    ASSERT_TRUE(gemm.Execute(ctx.execution, 1, a.data(), 12, c.data(), 8));
    EXPECT_EQ(c, std::vector<signed char>(8, 0));

    // The source must report empty after the move, and the destination created.
    uarm::ArmBLASGEMM<signed char, signed char> moved(std::move(gemm));
    EXPECT_FALSE(gemm.IsCreated());
    EXPECT_TRUE(moved.IsCreated());
    uarm::ArmBLASGEMM<signed char, signed char> assigned;
    ASSERT_TRUE(CreateInt8(assigned, ctx, 16, 16));
    // Move assignment onto a front end that already holds a product must leave it with the
    // moved-in driver.
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsCreated());
    EXPECT_TRUE(Holds<uarm::s8::ImplArmBLASGEMMi8i8>(assigned));
    assigned.Destroy();
    EXPECT_FALSE(assigned.IsCreated());

    uarm::ArmBLASGEMM<signed char, int> wide;
    std::vector<signed char> b(16 * 16, 1);
    ASSERT_TRUE(wide.Create(ctx.creation, 8, 16, 16, b.data(), 16, {8, false}, {0.1f, 0}, {8, true}));
    // The int32 front end moves the same way.
    uarm::ArmBLASGEMM<signed char, int> wideMoved(std::move(wide));
    EXPECT_FALSE(wide.IsCreated());
    EXPECT_TRUE(wideMoved.IsCreated());
}

// Execute on a front end that was never created must trip the mPtr != nullptr check, for both
// output types.
TEST(ArmBLASGEMMInt8SmallKDeathTest, ExecuteOnAnEmptyFrontEndIsFatal) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    ArmPPContexts ctx(1, kNeon);
    uarm::ArmBLASGEMM<signed char, signed char> gemm;
    std::vector<signed char> a(16), c(16);
    KV_EXPECT_CHECK_FAILURE(gemm.Execute(ctx.execution, 1, a.data(), 16, c.data(), 16), "mPtr != nullptr");
    uarm::ArmBLASGEMM<signed char, int> wide;
    std::vector<int> c32(16);
    KV_EXPECT_CHECK_FAILURE(wide.Execute(ctx.execution, 1, a.data(), 16, c32.data(), 16), "mPtr != nullptr");
}

} // namespace arm_blas_gemm_int8_small_k_test
} // namespace test
} // namespace kova
