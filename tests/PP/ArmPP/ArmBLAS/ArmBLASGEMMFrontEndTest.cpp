// The fp32 product front end and the platform-BLAS path: the choice of
// implementation row by row, the activation stage, the life cycle, and the
// platform call as a link-seam double records it.

#include <gtest/gtest.h>

#include "Support/KvTestCheck.h"

#include <cmath>
#include <limits>
#include <random>
#include <typeinfo>
#include <vector>

#include "ArmBLASGEMMTester.h"
#include "CblasSgemmRecorder.h"
#include "DNN/Reference/URefCnnFullCon.h"
#include "Support/KvTestDynamicType.h"
#include "Support/KvTestTensors.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_blas_gemm_front_end_test {

using test::GemmShape;
using test::GemmTester;
using uarm::ArmBLASGEMM;
using uarm::fp32::IImplArmBLASGEMM;
using uarm::fp32::ImplArmBLASGEMM_CBLAS;
using FloatGemm = ArmBLASGEMM<float, float>;

// Neon and AMX bits together. In the selection table only rows built with this mask reach the
// CBLAS choice; Neon-only rows with more than one row go to ST or MT.
constexpr uint32_t kAMX = uarm::CPUFeatureNeon | uarm::CPUFeatureAMX;
// 2^31 bytes. In the selection table a device with exactly this memory reads B in place (GEVM_b,
// bCopied false), while one byte more makes the front end pack it (GEVM_pb).
constexpr uint64_t kTwoGiB = uint64_t(1) << 31;

// The front end behind the implementation interface, so the shape tester
// runs it like any implementation (kinds as given: exactActivation 1).
class FrontEndAsImpl final : public IImplArmBLASGEMM {
public:
    // Forwards to Create with exactActivation fixed at 1, so a kind such as 13 reaches the chosen
    // implementation as 13 rather than being swapped for 45, as the stage test shows for exact 0.
    bool Initialize(uarm::CreationContext& context, int typicalM, int n, int k, bool aPacked, bool cPacked,
                    const float* b, int ldb, bool hasBias, const float* bias, int actKind, float alpha, float beta,
                    int actWeightCount, const float* actWeights) override {
        // Receives whether Create copied B; the shape tester has no use for it, so the value is
        // dropped.
        bool bCopied = false;
        return mGemm.Create(context, typicalM, n, k, aPacked, cPacked, b, ldb, bCopied, hasBias, bias, actKind, alpha,
                            beta, actWeightCount, actWeights, 1);
    }
    bool Execute(uarm::ExecutionContext& context, int m, const float* a, int lda, float* c, int ldc) const override {
        return mGemm.Execute(context, m, a, lda, c, ldc);
    }
    // The interface returns void, so a refused replacement is reported here as a test failure
    // instead of being lost.
    void ReplaceB(const float* b, int ldb) override { EXPECT_TRUE(mGemm.ReplaceB(b, ldb)); }
    // Reads through whichever implementation Create chose, so it is only meaningful after a
    // successful Initialize.
    void GetParameters(int& n, int& k) const override { mGemm.GetImplementation()->GetParameters(n, k); }
    // Create check-fails on packed A or C (see the death test), so the front end has no packed
    // tiles to walk; both iterators are refused.
    bool GetPackedATileIterator(int, uarm::ArmBLASPackedMatrixTileIterator&) const override { return false; }
    bool GetPackedCTileIterator(int, uarm::ArmBLASPackedMatrixTileIterator&) const override { return false; }

private:
    FloatGemm mGemm;
};

// Factory for GemmTester; each call gives a fresh object, so every shape gets its own Initialize.
std::unique_ptr<IImplArmBLASGEMM> MakeFrontEnd() {
    return std::make_unique<FrontEndAsImpl>();
}
std::unique_ptr<IImplArmBLASGEMM> MakeCblas() {
    return std::make_unique<ImplArmBLASGEMM_CBLAS>();
}

// The implementation identified by dynamic_cast, and the bCopied flag that Create reported for it.
struct Choice {
    const char* implementation;
    bool bCopied;
};

// Builds contexts with the given thread count and features, then overrides the device memory size.
// It creates the product with no bias and kind 0, so only threads, features, memory and shape can
// steer the choice.
Choice Choose(int threads, uint32_t features, uint64_t memory, int typicalM, int n, int k) {
    test::ArmPPContexts ctx(threads, features);
    ctx.creation.mDeviceConfig.mMemSizeInBytes = memory;
    // The extra element keeps the buffer non-empty, so b.data() points at storage for any n and k.
    std::vector<float> b(static_cast<size_t>(k) * n + 1, 0.5f);
    FloatGemm gemm;
    bool bCopied = false;
    EXPECT_TRUE(gemm.Create(ctx.creation, typicalM, n, k, false, false, b.data(), n, bCopied, false, nullptr, 0, 0, 0,
                            0, nullptr, 0));
    const IImplArmBLASGEMM* impl = gemm.GetImplementation();
    using namespace uarm::fp32;
    // The first class that matches names the result. "?" marks an implementation outside this list
    // and makes the row fail.
    const char* name = dynamic_cast<const ImplArmBLASGEMV*>(impl)                 ? "GEMV"
                       : dynamic_cast<const ImplArmBLASGEVM_b*>(impl)             ? "GEVM_b"
                       : dynamic_cast<const ImplArmBLASGEVM_pb*>(impl)            ? "GEVM_pb"
                       : dynamic_cast<const ImplArmBLASGEMM_CBLAS*>(impl)         ? "CBLAS"
                       : dynamic_cast<const ImplArmBLASMultiThreadedGEMM*>(impl)  ? "MT"
                       : dynamic_cast<const ImplArmBLASSingleThreadedGEMM*>(impl) ? "ST"
                                                                                  : "?";
    return {name, bCopied};
}

TEST(ArmBLASGEMMFrontEnd, ChoosesByTheSelectionTable) {
    struct Row {
        int threads;
        uint32_t features;
        uint64_t memory;
        int typicalM, n, k;
        const char* want;
        bool bCopied;
    };
    const uint32_t neon = uarm::CPUFeatureNeon;
    const uint64_t big = kTwoGiB * 4;
    // The rows pin the order of the rules. n 7 gives GEMV even with 100 rows, 2 threads and AMX.
    // typicalM 1 gives GEVM even on AMX. Only with AMX do small multi-row shapes reach CBLAS
    // (8x16x16 yes, 7x16x16 no). Two threads on Neon split at 2·64·64·k operations: k 32 stays ST,
    // k 33 goes MT. One thread stays ST even at 512^3. Every row except GEVM_b reports B as
    // copied.
    const Row rows[] = {
        {1, neon, big, 1, 7, 64, "GEMV", true},            // narrow C before one row
        {2, kAMX, kTwoGiB, 100, 7, 512, "GEMV", true},     //
        {1, neon, kTwoGiB, 1, 8, 64, "GEVM_b", false},     // 2 GiB: B read in place
        {1, neon, kTwoGiB + 1, 1, 8, 64, "GEVM_pb", true}, //
        {1, kAMX, big, 1, 512, 512, "GEVM_pb", true},      // one row before AMX
        {1, kAMX, big, 8, 16, 16, "CBLAS", true},
        {1, kAMX, big, 7, 16, 16, "ST", true},
        {1, kAMX, big, 2, 8, 128, "CBLAS", true},
        {1, kAMX, big, 2, 63, 127, "ST", true},
        {1, kAMX, big, 2, 64, 64, "CBLAS", true},
        {2, neon, big, 64, 64, 32, "ST", true}, // 262,144 operations
        {2, neon, big, 64, 64, 33, "MT", true}, // 270,336
        {1, neon, big, 512, 512, 512, "ST", true},
    };
    for (const Row& r : rows) {
        // The selection depends only on creation, so no Execute is needed to read the choice.
        const Choice got = Choose(r.threads, r.features, r.memory, r.typicalM, r.n, r.k);
        EXPECT_STREQ(got.implementation, r.want)
            << "threads " << r.threads << ", features " << r.features << ", memory " << r.memory << ", ("
            << r.typicalM << ", " << r.n << ", " << r.k << ")";
        EXPECT_EQ(got.bCopied, r.bCopied) << r.want;
    }
}

// Every implementation through the front end, fused and staged kinds.
TEST(ArmBLASGEMMFrontEnd, ShapesOfEveryRowMatchFloat64Sums) {
    // The first three fields are m, n and k. m 0 is a run with no rows; the later fields vary the
    // layout.
    const std::vector<GemmShape> shapes = {
        {3, 5, 9, 1, 2},        {1, 37, 20, 0, 1, 1},  {2, 70, 13, 3, 0, 1}, {9, 24, 17, 2, 5},
        {0, 24, 17},            {5, 40, 130, 0, 3, 5}, {12, 64, 64, 1, 1}};
    // Both device kinds crossed with four activation kinds, with and without bias. The same two
    // activation parameters, 0.1 and 0.5, go to every kind.
    for (uint32_t features : {uint32_t(uarm::CPUFeatureNeon), kAMX})
        for (int kind : {0, 10, 11, 9}) {
            GemmTester(MakeFrontEnd).ToleranceOnly().Features(features).Activation(kind, 0.1f, 0.5f).Test(shapes);
            GemmTester(MakeFrontEnd).ToleranceOnly().Features(features).Activation(kind, 0.1f, 0.5f).Bias(false).Test(
                shapes);
        }
}

// B replaced through the front end, on every implementation it chooses (the
// platform BLAS packs again in its own pack), and refused by an empty one.
TEST(ArmBLASGEMMFrontEnd, ReplacedBGivesTheFreshProduct) {
    const std::vector<GemmShape> shapes = {
        {3, 5, 9, 1, 2}, {1, 37, 20, 0, 1, 1}, {9, 24, 17, 2, 5}, {12, 64, 64, 1, 1}};
    for (uint32_t features : {uint32_t(uarm::CPUFeatureNeon), kAMX})
        GemmTester(MakeFrontEnd).ToleranceOnly().Features(features).Activation(11, 0.1f, 0.5f).ReplacedB().Test(shapes);
    // The platform-BLAS implementation directly, since the front end never chooses it on a
    // Neon-only device.
    GemmTester(MakeCblas).ToleranceOnly().ReplacedB().Test(shapes);
    const std::vector<float> b(4, 1.0f);
    // A front end that was never created has no implementation to take the new B, so ReplaceB
    // returns false.
    EXPECT_FALSE(FloatGemm().ReplaceB(b.data(), 2));
}

// A fully connected layer through the front end on every kind of device,
// against the reference layer (its own summation order: a tolerance).
TEST(ArmBLASGEMMFrontEnd, FullyConnectedMatchesTheReferenceLayer) {
    struct Row {
        uint32_t features;
        uint64_t memory;
        int rows, numIn, numOut;
    };
    // The first three rows match GEMV-like cases of the selection table: a narrow 5-column output,
    // and one-row runs with exactly 2 GiB and with 8 GiB. The last two run the same 9x130x24 shape
    // with and without AMX.
    const Row rows[] = {{uarm::CPUFeatureNeon, kTwoGiB * 4, 6, 33, 5},   {uarm::CPUFeatureNeon, kTwoGiB, 1, 70, 41},
                        {uarm::CPUFeatureNeon, kTwoGiB * 4, 1, 70, 41}, {kAMX, kTwoGiB * 4, 9, 130, 24},
                        {uarm::CPUFeatureNeon, kTwoGiB * 4, 9, 130, 24}};
    for (const Row& r : rows) {
        // Seeded by numIn, so each row's data is reproducible.
        std::mt19937 rng(r.numIn);
        kova::test::UniformFloat dist(-1.0f, 1.0f);
        std::vector<float> in(static_cast<size_t>(r.rows) * r.numIn), w(static_cast<size_t>(r.numIn) * r.numOut),
            bias(r.numOut);
        for (auto& v : in) v = dist(rng);
        for (auto& v : w) v = dist(rng);
        for (auto& v : bias) v = dist(rng);
        uref::RefCnnFullCon<float>::Params params;
        params.numInputs = r.numIn;
        params.numOutputs = r.numOut;
        params.axis = -1;
        params.hasBias = true;
        uref::RefCnnFullCon<float> fc;
        // Weights laid out {numIn, numOut} row-major, which is the k x n layout the product takes
        // as B with ldb numOut. Both sides therefore read the same array.
        const CPUTensor tw = test::MakeTensorOf({r.numIn, r.numOut}, StorageDataKindFloat32, w),
                        tb = test::MakeTensorOf({r.numOut}, StorageDataKindFloat32, bias),
                        tin = test::MakeTensorOf({r.rows, r.numIn}, StorageDataKindFloat32, in);
        ASSERT_TRUE(fc.Create(params, tw, tb, true));
        CPUTensor out = test::MakeTensor({r.rows, r.numOut}, StorageDataKindFloat32);
        ASSERT_TRUE(fc.Execute(out, tin));
        const std::vector<float> want = test::ValuesOf<float>(out);

        test::ArmPPContexts ctx(1, r.features);
        ctx.creation.mDeviceConfig.mMemSizeInBytes = r.memory;
        FloatGemm gemm;
        bool bCopied = false;
        // typicalM is the row count, n the outputs and k the inputs. Kind 0 and exact 0 leave only
        // the bias on top of the product.
        ASSERT_TRUE(gemm.Create(ctx.creation, r.rows, r.numOut, r.numIn, false, false, w.data(), r.numOut, bCopied,
                                true, bias.data(), 0, 0, 0, 0, nullptr, 0));
        std::vector<float> c(static_cast<size_t>(r.rows) * r.numOut);
        ASSERT_TRUE(gemm.Execute(ctx.execution, r.rows, in.data(), r.numIn, c.data(), r.numOut));
        // The tolerance grows with the numIn products plus the bias in each sum. With numIn 130 it
        // is 131·4e-6 ≈ 5.2e-4, scaled by 1 + |want|.
        for (size_t i = 0; i < c.size(); ++i)
            EXPECT_NEAR(c[i], want[i], 4e-6 * (r.numIn + 1) * (1 + std::fabs(want[i])))
                << i << "; (" << r.rows << ", " << r.numIn << ", " << r.numOut << "), features " << r.features;
    }
}

// Computed in double and rounded once to float, as the reference for kind 13.
float Sigmoid(double x) {
    return static_cast<float>(1.0 / (1.0 + std::exp(-x)));
}

TEST(ArmBLASGEMMFrontEnd, UnfusedKindRunsAsAStageOverMRows) {
    // Runs m 3 although typicalM is 6. ldc 23 leaves 3 gap columns after n 20 in each row.
    const int typicalM = 6, n = 20, k = 9, m = 3, ldc = 23;
    std::mt19937 rng(3);
    kova::test::UniformFloat dist(-1.0f, 1.0f);
    std::vector<float> a(static_cast<size_t>(m) * k), b(static_cast<size_t>(k) * n), bias(n);
    for (auto& v : a) v = dist(rng);
    for (auto& v : b) v = dist(rng);
    for (auto& v : bias) v = dist(rng);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    // exact 0 lets the front end use kind 45 for the stage; exact 1 keeps kind 13.
    for (int exact : {0, 1}) {
        FloatGemm gemm;
        bool bCopied = false;
        ASSERT_TRUE(gemm.Create(ctx.creation, typicalM, n, k, false, false, b.data(), n, bCopied, true, bias.data(), 13,
                                0, 0, 0, nullptr, exact));
        // Kind 13 is not fused into the implementation, so Create must have made a separate stage.
        ASSERT_TRUE(gemm.GetActivationStage().IsCreated());
        EXPECT_EQ(gemm.GetActivationStage().GetActivationKind(), exact == 0 ? 45 : 13);
        // One row beyond m and the gap columns are prefilled with -7, so any write outside the m x
        // n block is caught.
        std::vector<float> c(static_cast<size_t>(m + 1) * ldc, -7.0f);
        ASSERT_TRUE(gemm.Execute(ctx.execution, m, a.data(), k, c.data(), ldc));
        for (int i = 0; i <= m; ++i)
            for (int j = 0; j < ldc; ++j) {
                const float got = c[static_cast<size_t>(i) * ldc + j];
                if (i == m || j >= n) {
                    EXPECT_EQ(got, -7.0f) << "(" << i << ", " << j << ") outside C written";
                    continue;
                }
                // The float64 reference starts from the bias and adds each product in order.
                double sum = bias[j];
                for (int d = 0; d < k; ++d) sum += double(a[static_cast<size_t>(i) * k + d]) * b[size_t(d) * n + j];
                // Kind 45 is the fast approximation (within 1e-2 of the sigmoid).
                EXPECT_NEAR(got, Sigmoid(sum), exact == 0 ? 1e-2 : 1e-6) << i << ", " << j << ", exact " << exact;
            }
    }
}

TEST(ArmBLASGEMMFrontEnd, FusedKindsMakeNoStage) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    // B is sized for n 32. The n 5 create below reads only its first 16·5 values through ldb 5.
    std::vector<float> b(16 * 32, 0.5f), bias(32, 0.0f);
    FloatGemm gemm;
    bool bCopied = false;
    // Kind 10 on this 8x32x16 shape is fused by the chosen implementation, so no stage exists.
    ASSERT_TRUE(gemm.Create(ctx.creation, 8, 32, 16, false, false, b.data(), 32, bCopied, true, bias.data(), 10, 0, 0,
                            0, nullptr, 0));
    EXPECT_FALSE(gemm.GetActivationStage().IsCreated());
    // GEMV fuses nothing: ReLU becomes a stage.
    ASSERT_TRUE(gemm.Create(ctx.creation, 8, 5, 16, false, false, b.data(), 5, bCopied, true, bias.data(), 10, 0, 0,
                            0, nullptr, 0));
    EXPECT_TRUE(gemm.GetActivationStage().IsCreated());
    // A second Create replaces the implementation and drops the stage.
    ASSERT_NE(gemm.GetImplementation(), nullptr);
    // The dynamic type is kept so the comparison after recreation does not rest on a pointer
    // value, which could be reused.
    const std::type_info& first = kova::test::DynamicType(*gemm.GetImplementation());
    // n 32 takes the shape away from GEMV, so the type must differ. Kind 0 needs no stage.
    ASSERT_TRUE(gemm.Create(ctx.creation, 8, 32, 16, false, false, b.data(), 32, bCopied, true, bias.data(), 0, 0, 0,
                            0, nullptr, 0));
    ASSERT_NE(gemm.GetImplementation(), nullptr);
    EXPECT_NE(kova::test::DynamicType(*gemm.GetImplementation()), first);
    EXPECT_FALSE(gemm.GetActivationStage().IsCreated());
}

TEST(ArmBLASGEMMFrontEnd, MovesTakeTheImplementationAndStage) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    // With all-ones A and B, every element of C is the sum of four 1·1 products, 4. Kind 10 passes
    // that positive value through unchanged.
    std::vector<float> b(4 * 3, 1.0f), a(4, 1.0f);
    FloatGemm gemm;
    bool bCopied = false;
    ASSERT_TRUE(
        gemm.Create(ctx.creation, 2, 3, 4, false, false, b.data(), 3, bCopied, false, nullptr, 10, 0, 0, 0, nullptr, 0));
    // Moving leaves the source neither created nor holding a stage.
    FloatGemm moved(std::move(gemm));
    EXPECT_FALSE(gemm.IsCreated());
    EXPECT_FALSE(gemm.GetActivationStage().IsCreated());
    ASSERT_TRUE(moved.IsCreated());
    FloatGemm assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsCreated());
    // Prefilled with -1, so an element Execute skips cannot equal 4.
    std::vector<float> c(3, -1.0f);
    ASSERT_TRUE(assigned.Execute(ctx.execution, 1, a.data(), 4, c.data(), 3));
    EXPECT_EQ(c, std::vector<float>(3, 4.0f));
    assigned.Destroy();
    EXPECT_FALSE(assigned.IsCreated());
}

using ArmBLASGEMMFrontEndDeathTest = ::testing::Test;

// Execute on a front end that was never created trips the null-pointer check. Create with aPacked
// true trips the unpacked-only precondition.
TEST(ArmBLASGEMMFrontEndDeathTest, EmptyOrPacked) {
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    FloatGemm gemm;
    std::vector<float> a(4), c(4), b(64 * 64, 1.0f);
    KV_EXPECT_CHECK_FAILURE(gemm.Execute(ctx.execution, 1, a.data(), 4, c.data(), 4), "mPtr != nullptr");
    bool bCopied = false;
    KV_EXPECT_CHECK_FAILURE(gemm.Create(ctx.creation, 4, 64, 64, true, false, b.data(), 64, bCopied, false, nullptr, 0,
                                        0, 0, 0, nullptr, 0),
                            "!(aPacked || cPacked)");
}

// The platform-BLAS path on its own.

TEST(ArmBLASGEMMCBLAS, OnePlatformCallPerExecute) {
    // Each stride exceeds its width (lda 9 > k 7, ldb 22 > n 19, ldc 21 > n), so the recorded call
    // shows which strides are passed through and which are rebuilt.
    const int m = 5, n = 19, k = 7, lda = 9, ldb = 22, ldc = 21;
    std::vector<float> a(static_cast<size_t>(m) * lda, 0.5f), b(static_cast<size_t>(k) * ldb, 0.25f), bias(n, 1.0f);
    std::vector<float> c(static_cast<size_t>(m) * ldc);
    test::ArmPPContexts ctx(4, kAMX);
    ImplArmBLASGEMM_CBLAS impl;
    ASSERT_TRUE(
        impl.Initialize(ctx.creation, m, n, k, false, false, b.data(), ldb, true, bias.data(), 10, 0, 0, 0, nullptr));
    // Records each platform sgemm call made while it exists.
    test::CblasSgemmRecorder recorder;
    // Even with four threads allowed, a single Execute must issue exactly one call.
    blas::CpuGemmThreadScope manyThreads(4);
    ASSERT_TRUE(impl.Execute(ctx.execution, m, a.data(), lda, c.data(), ldc));
    const std::vector<test::CblasSgemmCall> calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const test::CblasSgemmCall& call = calls[0];
    // 101 and 111 are the CBLAS values for row-major order and no transpose.
    EXPECT_EQ(call.order, 101);
    EXPECT_EQ(call.transA, 111);
    EXPECT_EQ(call.transB, 111);
    EXPECT_EQ(call.m, m);
    EXPECT_EQ(call.n, n);
    EXPECT_EQ(call.k, k);
    // alpha 1 with beta 0 overwrites C rather than accumulating into it.
    EXPECT_EQ(call.alpha, 1.0f);
    EXPECT_EQ(call.a, a.data());
    EXPECT_EQ(call.lda, lda);
    // B reaches the platform as a dense copy with ldb equal to n (19), not the caller's buffer
    // with ldb 22.
    EXPECT_NE(call.b, b.data()); // the dense copy
    EXPECT_EQ(call.ldb, n);
    EXPECT_EQ(call.beta, 0.0f);
    EXPECT_EQ(call.c, c.data());
    EXPECT_EQ(call.ldc, ldc);
    // The bias and ReLU are applied after the platform call: 7 depths × 0.5 × 0.25 = 0.875, plus
    // bias 1 gives 1.875, which ReLU keeps.
    EXPECT_EQ(c[0], 1.0f + 7 * 0.125f);
}

TEST(ArmBLASGEMMCBLAS, ShapesMatchFloat64Sums) {
    const std::vector<GemmShape> shapes = {{1, 1, 1},         {3, 17, 5, 2, 3},  {4, 16, 16},
                                           {5, 33, 9, 1, 0},  {9, 40, 130, 0, 7}, {0, 8, 8}};
    for (bool bias : {true, false}) GemmTester(MakeCblas).ToleranceOnly().Bias(bias).Test(shapes);
    // Only kind 10 is tried, because every other kind tested is refused by this implementation.
    GemmTester(MakeCblas).ToleranceOnly().Activation(10).Test(shapes);
}

TEST(ArmBLASGEMMCBLAS, ReLUOnlyWithABias) {
    test::ArmPPContexts ctx(1, kAMX);
    std::vector<float> b(8 * 8, 1.0f), bias(8, 0.0f);
    // Kinds 9, 11 and 45 are refused even with a bias, and kind 10 is refused without one.
    for (int kind : {9, 11, 45}) {
        ImplArmBLASGEMM_CBLAS impl;
        EXPECT_FALSE(
            impl.Initialize(ctx.creation, 8, 8, 8, false, false, b.data(), 8, true, bias.data(), kind, 0, 0, 0, nullptr))
            << kind;
    }
    ImplArmBLASGEMM_CBLAS impl;
    EXPECT_FALSE(impl.Initialize(ctx.creation, 8, 8, 8, false, false, b.data(), 8, false, nullptr, 10, 0, 0, 0, nullptr));
}

TEST(ArmBLASGEMMCBLAS, EarlierContentOfCIsIgnored) {
    const int m = 6, n = 21, k = 5;
    std::vector<float> a(static_cast<size_t>(m) * k), b(static_cast<size_t>(k) * n);
    // cos and sin give varied values that can be reproduced.
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::cos(float(i));
    for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(float(i));
    test::ArmPPContexts ctx(1, kAMX);
    ImplArmBLASGEMM_CBLAS impl;
    ASSERT_TRUE(impl.Initialize(ctx.creation, m, n, k, false, false, b.data(), n, false, nullptr, 0, 0, 0, 0, nullptr));
    std::vector<float> zeroed(static_cast<size_t>(m) * n, 0.0f),
        nans(zeroed.size(), std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE(impl.Execute(ctx.execution, m, a.data(), k, zeroed.data(), n));
    ASSERT_TRUE(impl.Execute(ctx.execution, m, a.data(), k, nans.data(), n));
    EXPECT_EQ(zeroed, nans);
}

TEST(ArmBLASGEMMCBLAS, NoDepthOrNoColumnsRefusesEveryRun) {
    test::ArmPPContexts ctx(1, kAMX);
    std::vector<float> a(16, 1.0f), b(16, 1.0f);
    // n 0 and k 0 in turn: Initialize accepts both shapes.
    for (const auto& nk : {std::pair<int, int>{0, 4}, {4, 0}}) {
        ImplArmBLASGEMM_CBLAS impl;
        EXPECT_TRUE(impl.Initialize(ctx.creation, 2, nk.first, nk.second, false, false, b.data(), 4, false, nullptr, 0,
                                    0, 0, 0, nullptr));
        std::vector<float> c(16, -5.0f);
        // Every run is refused, and the repeat shows the refusal persists. C keeps its -5 fill
        // throughout.
        EXPECT_FALSE(impl.Execute(ctx.execution, 2, a.data(), 4, c.data(), 4));
        EXPECT_FALSE(impl.Execute(ctx.execution, 2, a.data(), 4, c.data(), 4));
        EXPECT_EQ(c, std::vector<float>(16, -5.0f));
    }
}

} // namespace arm_blas_gemm_front_end_test
} // namespace kova
