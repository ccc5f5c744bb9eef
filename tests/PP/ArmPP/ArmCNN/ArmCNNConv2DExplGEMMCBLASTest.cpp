// The channel-blocked explicit-GEMM convolution through the BLAS product,
// fp32 and fp16, with the AMX feature bit forced (no Linux device sets it) so
// that the products large enough go to the platform BLAS: results against the
// reference convolution through the convolution tester over the three im2col
// instances, the pointwise re-layout, channel padding, groups and threads;
// the decisions of Initialize (row stride, task sizes, threads, weights read
// in place, kernel choice) against hand-computed values; block activations
// against the landed block kernels over the plain result; a failing group
// product through a test double; the platform calls through the recorder;
// and the checks that end the process.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Conv2DNCScBTester.h"
#include "PP/ArmPP/ArmBLAS/CblasSgemmRecorder.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DExplGEMMCBLASDriver.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DExplGEMM_CBLAS.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMM_CBLAS.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_conv2d_expl_gemm_cblas_test {

using Half = KvFloat::Float16;
using test::Conv2DNCScBPrecision;
using test::Conv2DNCScBShape;
using test::Conv2DNCScBTester;

template<typename T>
using ImplOf = uarm::ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas<T, Conv2DNCScBPrecision<T>::kBlock>;

template<typename T>
constexpr uint32_t kAmxFeatures = Conv2DNCScBPrecision<T>::kFeatures | uarm::CPUFeatureAMX;

Conv2DNCScBShape Shape(int N, int inC, int outC, int groups, int H, int W, int kh, int kw, int sh, int sw, int dh,
                       int dw, int padT, int padB, int padL, int padR) {
    Conv2DNCScBShape s;
    s.N = N, s.inC = inC, s.outC = outC, s.groups = groups, s.H = H, s.W = W;
    s.kh = kh, s.kw = kw, s.sh = sh, s.sw = sw, s.dh = dh, s.dw = dw;
    s.padT = padT, s.padB = padB, s.padL = padL, s.padR = padR;
    return s;
}

template<typename T>
Conv2DNCScBTester<T> Tester() {
    Conv2DNCScBTester<T> tester("explicit GEMM through the BLAS product", [] { return std::make_unique<ImplOf<T>>(); });
    tester.Features(kAmxFeatures<T>);
    return tester;
}

struct Case {
    const char* name;
    Conv2DNCScBShape shape;
};

// Small enough for the emulated leg; every instance and path.
const Case kFp32Cases[] = {
    {"3x3 s1 p1, 16->24, 9x13", Shape(1, 16, 24, 1, 9, 13, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"3x3 s2 p1, 12->16, 11x10", Shape(1, 12, 16, 1, 11, 10, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1)},
    {"3x3 s2 unpadded, 9x8", Shape(1, 8, 8, 1, 9, 8, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0)},
    {"3x3 s1 inW 1, pads 1", Shape(1, 8, 8, 1, 4, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"5x5 d2 p4 (generic)", Shape(1, 8, 12, 1, 7, 8, 5, 5, 1, 1, 2, 2, 4, 4, 4, 4)},
    {"2x3 s2x1 d1x2, pads 1,0,2,1 (generic)", Shape(1, 8, 8, 1, 7, 9, 2, 3, 2, 1, 1, 2, 1, 0, 2, 1)},
    {"3x3 d2 (generic, not a 3x3 instance)", Shape(1, 8, 8, 1, 8, 8, 3, 3, 1, 1, 2, 2, 2, 2, 2, 2)},
    {"pointwise 24->32 (re-layout only)", Shape(1, 24, 32, 1, 6, 7, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0)},
    {"1x1 s1 padB 1: the last row only the bias", Shape(1, 8, 8, 1, 5, 6, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0)},
    {"1x1 s2 unpadded (im2col)", Shape(1, 8, 12, 1, 7, 9, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0)},
    {"icpg 3 with ib 4: one task, padding lane on a zero weight", Shape(1, 3, 16, 1, 10, 12, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"ocpg 10: Nc 12, weights packed", Shape(1, 8, 10, 1, 6, 7, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"groups 2, ocpg 8", Shape(1, 8, 16, 2, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"groups 3, icpg 5, ocpg 4", Shape(1, 15, 12, 3, 5, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"groups 2, ocpg 6: each group's bias in its own blocks", Shape(1, 8, 12, 2, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"pointwise, groups 2, icpg 6, two images", Shape(2, 12, 16, 2, 4, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0)},
    {"three images", Shape(3, 8, 16, 1, 5, 7, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"platform BLAS size: 3x3 32->64, 8x8", Shape(1, 32, 64, 1, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"icpg 128, 3x3: one task per image", Shape(1, 128, 8, 1, 4, 9, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"no images", Shape(0, 8, 8, 1, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
};

const Case kFp16Cases[] = {
    {"icpg 4, 3x3 s1", Shape(1, 4, 16, 1, 6, 7, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"icpg 6, 3x3 s2", Shape(1, 6, 12, 1, 9, 8, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1)},
    {"pointwise 16->24", Shape(1, 16, 24, 1, 5, 6, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0)},
    {"5x5 d2 p4 (generic)", Shape(1, 8, 8, 1, 6, 6, 5, 5, 1, 1, 2, 2, 4, 4, 4, 4)},
    {"groups 2, ocpg 16", Shape(1, 16, 32, 2, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
    {"ocpg 10, two images", Shape(2, 8, 10, 1, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)},
};

class ArmCNNConv2DExplGEMMCBLAS : public test::ArmPPFourThreadTest {};

TEST_F(ArmCNNConv2DExplGEMMCBLAS, Fp32ShapesMatchTheReference) {
    int seed = 1;
    for (const Case& c : kFp32Cases)
        for (int act : {0, 10})
            for (bool bias : {true, false})
                Tester<float>().Seed(++seed).Shape(c.shape).Bias(bias).Activation(act).PaddingLaneValue(2.5f).Test();
}

TEST_F(ArmCNNConv2DExplGEMMCBLAS, Fp32ThreadsMatchTheReference) {
    int seed = 100;
    for (int i : {0, 1, 4, 7, 12, 15, 17})
        for (int threads : {2, 4}) Tester<float>().Seed(++seed).Threads(threads).Shape(kFp32Cases[i].shape).Activation(10).Test();
}

TEST_F(ArmCNNConv2DExplGEMMCBLAS, Fp16ShapesMatchTheReference) {
    int seed = 200;
    for (const Case& c : kFp16Cases)
        for (int act : {0, 10})
            for (bool bias : {true, false})
                Tester<Half>().Seed(++seed).Shape(c.shape).Bias(bias).Activation(act).PaddingLaneValue(1.5f).Test();
    Tester<Half>().Seed(300).Threads(4).Shape(kFp16Cases[0].shape).Test();
}

// A convolution built directly: the base fields as the front end fills
// them, random data in the caller's layouts, the NCScB input and output.
template<typename T>
struct DirectConv {
    static constexpr int B = Conv2DNCScBPrecision<T>::kBlock;
    Conv2DNCScBShape s;
    int act = 0;
    float alpha = 0.0f, beta = 0.0f;
    bool hasBias = true;
    std::vector<T> weights, bias, actWeights, src;

    explicit DirectConv(const Conv2DNCScBShape& shape, uint32_t seed = 7) : s(shape) {
        std::mt19937 rng(seed);
        kova::test::UniformFloat dist(-1.0f, 1.0f);
        auto fill = [&](std::vector<T>& v, size_t n) {
            v.resize(n);
            for (T& x : v) x = T(dist(rng));
        };
        const int groups = std::max(s.groups, 1), icpg = s.inC / groups, ocpg = s.outC / groups;
        fill(weights, static_cast<size_t>(s.kh) * s.kw * icpg * s.outC);
        fill(bias, static_cast<size_t>(s.outC));
        fill(src, static_cast<size_t>(s.N) * groups * ((icpg + B - 1) / B) * B * s.H * s.W);
        static_cast<void>(ocpg);
    }
    int Icpg() const { return s.groups > 0 ? s.inC / s.groups : 0; }
    int Ocpg() const { return s.groups > 0 ? s.outC / s.groups : 0; }
    size_t OutputCount() const {
        return static_cast<size_t>(s.N) * std::max(s.groups, 1) * ((Ocpg() + B - 1) / B) * B * s.OutH() * s.OutW();
    }
    void Fill(ImplOf<T>& impl) const {
        impl.mIcpg = Icpg();
        impl.mOcpg = Ocpg();
        impl.mIb = B;
        impl.mOb = B;
        impl.mKh = s.kh;
        impl.mKw = s.kw;
        impl.mSh = s.sh;
        impl.mSw = s.sw;
        impl.mDh = s.dh;
        impl.mDw = s.dw;
        impl.mGroups = s.groups;
        impl.mpWeights = weights.data();
        impl.mHasBias = hasBias;
        impl.mpBias = hasBias ? bias.data() : nullptr;
        impl.mActKind = act;
        impl.mAlpha = T(alpha);
        impl.mBeta = T(beta);
        impl.mActWeightCount = static_cast<int>(actWeights.size());
        impl.mpActWeights = actWeights.empty() ? nullptr : actWeights.data();
    }
    // Initialize with the shape's sizes and pads (or the given pads).
    bool Initialize(ImplOf<T>& impl, uarm::CreationContext& ctx) const {
        Fill(impl);
        return impl.Initialize(ctx, s.N, s.H, s.W, s.OutH(), s.OutW(), s.padT, s.padB, s.padL, s.padR);
    }
    bool Execute(const ImplOf<T>& impl, uarm::ExecutionContext& ctx, test::GuardedBuffer<T>& dst) const {
        return impl.Execute(ctx, s.N, s.H, s.W, s.OutH(), s.OutW(), s.padT, s.padB, s.padL, s.padR, src.data(),
                            dst.data());
    }
};

std::vector<uint32_t> BitsOf(const std::vector<float>& v) {
    std::vector<uint32_t> bits(v.size());
    std::memcpy(bits.data(), v.data(), v.size() * 4);
    return bits;
}
std::vector<uint32_t> BitsOf(const std::vector<Half>& v) {
    std::vector<uint32_t> bits;
    for (Half h : v) bits.push_back(h.Bits());
    return bits;
}

// A pointwise convolution skips im2col and allocates no zero plane; an
// implementation initialised with a padded typical shape takes the im2col
// path (generic instance) and, run unpadded, gives the same result.
template<typename T>
void CheckPointwiseAgainstIm2col() {
    // A plane of 20 x 20 pixels is past the shared zero page, so a zero
    // plane would come from the zero arena.
    DirectConv<T> conv(Shape(1, 24, 32, 1, 20, 20, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0));
    test::ArmPPContexts pointwiseCtx(1, kAmxFeatures<T>), im2colCtx(1, kAmxFeatures<T>);
    ImplOf<T> pointwise, im2col;
    ASSERT_TRUE(conv.Initialize(pointwise, pointwiseCtx.creation));
    conv.Fill(im2col);
    ASSERT_TRUE(im2col.Initialize(im2colCtx.creation, 1, 20, 20, 21, 20, 0, 1, 0, 0));
    EXPECT_TRUE(pointwise.WithoutIm2Col());
    EXPECT_EQ(pointwise.ReLayoutWithIm2col(), nullptr);
    EXPECT_FALSE(im2col.WithoutIm2Col());
    EXPECT_EQ(im2col.ReLayoutWithIm2col(), (&ImplOf<T>::template InvokeReLayoutWithIm2colImpl<0, 0, 0, 0, 0, 0>));
    test::GuardedBuffer<T> a(conv.OutputCount(), T(9.0f)), b(conv.OutputCount(), T(-9.0f));
    ASSERT_TRUE(conv.Execute(pointwise, pointwiseCtx.execution, a));
    ASSERT_TRUE(conv.Execute(im2col, im2colCtx.execution, b));
    EXPECT_EQ(pointwiseCtx.execution.mWsAllocator[0].ZeroArena().GetPeakUsedSize(), 0u);
    EXPECT_GT(im2colCtx.execution.mWsAllocator[0].ZeroArena().GetPeakUsedSize(), 0u);
    EXPECT_EQ(BitsOf(a.values()), BitsOf(b.values()));
}

TEST_F(ArmCNNConv2DExplGEMMCBLAS, PointwiseSkipsIm2colWithTheSameResult) {
    CheckPointwiseAgainstIm2col<float>();
    CheckPointwiseAgainstIm2col<Half>();
}

// The im2col row stride: K rounded up to 16, then, from 128 on, past every
// power of two.
TEST_F(ArmCNNConv2DExplGEMMCBLAS, RowStrideAvoidsPowersOfTwo) {
    struct LdCase {
        int K, k, icpg, ld;
    };
    const LdCase cases[] = {{36, 3, 4, 48}, {64, 4, 4, 64}, {128, 2, 32, 144}, {256, 4, 16, 272}, {1152, 3, 128, 1152}};
    for (const LdCase& c : cases) {
        DirectConv<float> conv(Shape(1, c.icpg, 4, 1, 3, 3, c.k, c.k, 1, 1, 1, 1, 1, 1, 1, 1));
        test::ArmPPContexts ctx(1, kAmxFeatures<float>);
        ImplOf<float> impl;
        ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
        EXPECT_EQ(impl.LdA(), c.ld) << "K " << c.K;
    }
    // The pointwise path has no im2col matrix.
    DirectConv<Half> conv(Shape(1, 16, 8, 1, 3, 3, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0));
    test::ArmPPContexts ctx(1, kAmxFeatures<Half>);
    ImplOf<Half> impl;
    ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
    EXPECT_EQ(impl.LdA(), 0);
}

// The im2col tasks (hand-computed from the 64 KiB first-level budget and
// a = 32) and the threads of the input stage.
TEST_F(ArmCNNConv2DExplGEMMCBLAS, TasksFollowTheFirstLevelBudget) {
    struct TaskCase {
        const char* name;
        bool half;
        int icpg, H, W, threads;
        int wantThreads, wantBlocks, wantRows;
    };
    const TaskCase cases[] = {
        // s = 32, c = 32: 8·9·4·10·32 ≥ 65536, so all 32 blocks; q = 2,
        // rows from 5 down past 1: one task per image (10 rows).
        {"icpg 128, 2 threads", false, 128, 10, 10, 2, 2, 32, 10},
        // s = 16 blocks (beyond the 4 there are): 2304·16 < 65536; q = 4,
        // r = 2 fails (73728), r = 1 fits.
        {"icpg 16: a task beyond the group's blocks", false, 16, 8, 8, 1, 1, 16, 1},
        // Fewer channels than a block: s = 0, all blocks; q = 2, r = 4 fits.
        {"icpg 3", false, 3, 8, 8, 1, 1, 1, 4},
        // c from 64 lowered to 32; rows from 4 down to 1.
        {"icpg 256 at 4x4", false, 256, 4, 4, 1, 1, 32, 1},
        // fp16: s = 32 over 16 blocks; 8·9·8·6·32 ≥ 65536: all 16; rows 1.
        {"fp16 icpg 128", true, 128, 6, 6, 1, 1, 16, 1},
        // 4608 bytes: threading does not pay. s = 4 blocks over the one
        // there is; q = 4, one row.
        {"small input, 4 threads", false, 4, 4, 4, 4, 1, 4, 1},
    };
    for (const TaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Conv2DNCScBShape shape = Shape(1, c.icpg, 8, 1, c.H, c.W, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1);
        if (c.half) {
            DirectConv<Half> conv(shape);
            test::ArmPPContexts ctx(c.threads, kAmxFeatures<Half>);
            ImplOf<Half> impl;
            ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
            EXPECT_EQ(impl.ThreadCount(), c.wantThreads);
            EXPECT_EQ(impl.BlocksPerTask(), c.wantBlocks);
            EXPECT_EQ(impl.RowsPerTask(), c.wantRows);
        } else {
            DirectConv<float> conv(shape);
            test::ArmPPContexts ctx(c.threads, kAmxFeatures<float>);
            ImplOf<float> impl;
            ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
            EXPECT_EQ(impl.ThreadCount(), c.wantThreads);
            EXPECT_EQ(impl.BlocksPerTask(), c.wantBlocks);
            EXPECT_EQ(impl.RowsPerTask(), c.wantRows);
        }
    }
}

// A typical output of no rows leaves a task size of 0 rows; a run with
// rows still steps through them (a step of 0 would end the process) and
// gives what an implementation initialised with the actual sizes gives (the
// products of both on the same blocked driver, without the AMX bit).
TEST_F(ArmCNNConv2DExplGEMMCBLAS, TypicalOutputWithoutRowsStillRuns) {
    DirectConv<float> conv(Shape(1, 8, 8, 1, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1));
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ImplOf<float> rowless, sized;
    conv.Fill(rowless);
    ASSERT_TRUE(rowless.Initialize(ctx.creation, 1, 0, 6, 0, 6, 1, 1, 1, 1));
    EXPECT_EQ(rowless.RowsPerTask(), 0);
    ASSERT_TRUE(conv.Initialize(sized, ctx.creation));
    test::GuardedBuffer<float> a(conv.OutputCount(), 1.0f), b(conv.OutputCount(), 2.0f);
    ASSERT_TRUE(conv.Execute(rowless, ctx.execution, a));
    ASSERT_TRUE(conv.Execute(sized, ctx.execution, b));
    EXPECT_EQ(BitsOf(a.values()), BitsOf(b.values()));
}

// The group's product seen from the convolution: what Create is given, and
// an Execute that can be made to fail.
template<typename T>
class RecordingConv : public ImplOf<T> {
public:
    struct Created {
        int g, typicalM, n, k, ldb;
        bool callerWeights; // b points into the caller's weights
        size_t offset;      // then: b − weights
    };
    std::vector<Created> created;
    mutable std::vector<int> executed;
    int failAt = -1;

protected:
    bool CreateGroupGEMM(uarm::CreationContext& ctx, int g, int typicalM, int n, int k, const float* b, int ldb,
                         bool& weightCopied) override {
        // Inside the caller's weights as given (kh x kw x icpg x groups * ocpg),
        // not the padded k x ldb: a packed matrix may sit right after them.
        const size_t callerCount = static_cast<size_t>(this->mKh) * this->mKw * this->mIcpg * this->mGroups * this->mOcpg;
        const auto begin = reinterpret_cast<uintptr_t>(this->mpWeights);
        const auto at = reinterpret_cast<uintptr_t>(b);
        const bool inside = at >= begin && at < begin + sizeof(T) * callerCount;
        created.push_back({g, typicalM, n, k, ldb, inside, inside ? (at - begin) / sizeof(T) : 0});
        return ImplOf<T>::CreateGroupGEMM(ctx, g, typicalM, n, k, b, ldb, weightCopied);
    }
    bool ExecuteGroupGEMM(uarm::ExecutionContext& ctx, int g, int m, const float* a, int lda, float* c,
                          int ldc) const override {
        executed.push_back(g);
        if (g == failAt) return false;
        return ImplOf<T>::ExecuteGroupGEMM(ctx, g, m, a, lda, c, ldc);
    }
};

// The caller's weights are the GEMM's matrix only in fp32 and only without
// channel padding; the typical row count is at least 2.
TEST_F(ArmCNNConv2DExplGEMMCBLAS, CallerWeightsReadInPlaceOnlyWithoutPadding) {
    {
        DirectConv<float> conv(Shape(1, 16, 32, 2, 5, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)); // icpg 8, ocpg 16
        test::ArmPPContexts ctx(1, kAmxFeatures<float>);
        RecordingConv<float> impl;
        ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
        ASSERT_EQ(impl.created.size(), 2u);
        for (int g = 0; g < 2; ++g) {
            const auto& c = impl.created[g];
            EXPECT_TRUE(c.callerWeights);
            EXPECT_EQ(c.offset, static_cast<size_t>(g) * 16);
            EXPECT_EQ(c.ldb, 32);
            EXPECT_EQ(c.n, 16);
            EXPECT_EQ(c.k, 72);
            EXPECT_EQ(c.typicalM, 30);
        }
    }
    const Conv2DNCScBShape padded[] = {
        Shape(1, 6, 8, 1, 5, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1),  // icpg 6: padded input lanes
        Shape(1, 8, 10, 1, 5, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), // ocpg 10: padded output lanes
    };
    for (const Conv2DNCScBShape& shape : padded) {
        DirectConv<float> conv(shape);
        test::ArmPPContexts ctx(1, kAmxFeatures<float>);
        RecordingConv<float> impl;
        ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
        ASSERT_EQ(impl.created.size(), 1u);
        EXPECT_FALSE(impl.created[0].callerWeights);
        EXPECT_EQ(impl.created[0].ldb, impl.created[0].n);
        EXPECT_EQ(impl.created[0].n, impl.OcBlocks() * 4);
    }
    // fp16 always widens into a matrix of its own; one output pixel gives a
    // typical row count of 2.
    DirectConv<Half> conv(Shape(1, 8, 16, 1, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1));
    test::ArmPPContexts ctx(1, kAmxFeatures<Half>);
    RecordingConv<Half> impl;
    ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
    ASSERT_EQ(impl.created.size(), 1u);
    EXPECT_FALSE(impl.created[0].callerWeights);
    EXPECT_EQ(impl.created[0].typicalM, 2);
    EXPECT_EQ(impl.created[0].ldb, 16);
}

// The kernels chosen for the shape and the activation.
TEST_F(ArmCNNConv2DExplGEMMCBLAS, KernelsChosenByShapeAndActivation) {
    using Impl = ImplOf<float>;
    struct KindCase {
        int act;
        bool bias;
        Impl::ReLayoutWithAddBiasFn relayout;
        bool blockKernel;
    };
    const KindCase kinds[] = {
        {0, true, &Impl::InvokeReLayoutWithAddBiasImpl<0, true>, false},
        {0, false, &Impl::InvokeReLayoutWithAddBiasImpl<0, false>, false},
        {10, true, &Impl::InvokeReLayoutWithAddBiasImpl<10, true>, false},
        {10, false, &Impl::InvokeReLayoutWithAddBiasImpl<10, false>, false},
        {2, true, &Impl::InvokeReLayoutWithAddBiasImpl<0, true>, true}, // Clip: a block kernel after
        {13, false, &Impl::InvokeReLayoutWithAddBiasImpl<0, false>, true},
    };
    for (const KindCase& k : kinds) {
        DirectConv<float> conv(Shape(1, 8, 8, 1, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1));
        conv.act = k.act;
        conv.hasBias = k.bias;
        test::ArmPPContexts ctx(1, kAmxFeatures<float>);
        Impl impl;
        ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
        EXPECT_EQ(impl.ReLayoutWithAddBias(), k.relayout) << "kind " << k.act;
        EXPECT_EQ(impl.ActBlockKernel(),
                  k.blockKernel ? uarm::fp32::SelectActivationKernel_Block_NCScB(k.act) : nullptr)
            << "kind " << k.act;
    }
    struct ShapeCase {
        Conv2DNCScBShape shape;
        Impl::ReLayoutWithIm2colFn im2col;
    };
    const ShapeCase shapes[] = {
        {Shape(1, 8, 8, 1, 6, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), &Impl::InvokeReLayoutWithIm2colImpl<3, 3, 1, 1, 1, 1>},
        {Shape(1, 8, 8, 1, 6, 6, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1), &Impl::InvokeReLayoutWithIm2colImpl<3, 3, 2, 2, 1, 1>},
        {Shape(1, 8, 8, 1, 6, 6, 3, 3, 1, 2, 1, 1, 1, 1, 1, 1), &Impl::InvokeReLayoutWithIm2colImpl<0, 0, 0, 0, 0, 0>},
        {Shape(1, 8, 8, 1, 6, 6, 3, 3, 1, 1, 2, 2, 1, 1, 1, 1), &Impl::InvokeReLayoutWithIm2colImpl<0, 0, 0, 0, 0, 0>},
        {Shape(1, 8, 8, 1, 6, 6, 5, 5, 1, 1, 1, 1, 2, 2, 2, 2), &Impl::InvokeReLayoutWithIm2colImpl<0, 0, 0, 0, 0, 0>},
        {Shape(1, 8, 8, 1, 6, 6, 1, 1, 1, 1, 2, 2, 0, 0, 0, 0), nullptr}, // pointwise: dilation plays no part
    };
    for (const ShapeCase& sc : shapes) {
        DirectConv<float> conv(sc.shape);
        test::ArmPPContexts ctx(1, kAmxFeatures<float>);
        Impl impl;
        ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
        EXPECT_EQ(impl.ReLayoutWithIm2col(), sc.im2col) << sc.shape.kh << "x" << sc.shape.kw;
        EXPECT_EQ(impl.WithoutIm2Col(), sc.im2col == nullptr);
    }
}

// groups 2 with ocpg 8: group 1's bias from entry 8, its output 2 blocks
// into each image (the reference comparison above checks the values).
TEST_F(ArmCNNConv2DExplGEMMCBLAS, GroupBiasStartsAtItsBlocks) {
    DirectConv<float> conv(Shape(1, 8, 16, 2, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1));
    test::ArmPPContexts ctx(1, kAmxFeatures<float>);
    ImplOf<float> impl;
    ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
    ASSERT_EQ(impl.PaddedBias().size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(impl.PaddedBias()[i], conv.bias[i]);
    // ocpg 6 in two groups: each group's bias followed by zeros to its blocks.
    DirectConv<float> narrow(Shape(1, 8, 12, 2, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1));
    ImplOf<float> impl2;
    ASSERT_TRUE(narrow.Initialize(impl2, ctx.creation));
    ASSERT_EQ(impl2.PaddedBias().size(), 16u);
    for (int g = 0; g < 2; ++g)
        for (int o = 0; o < 8; ++o)
            EXPECT_EQ(impl2.PaddedBias()[g * 8 + o], o < 6 ? narrow.bias[g * 6 + o] : 0.0f);
}

// Kinds other than 0 and 10: the plain result, then the landed block kernel
// in place over each image's output blocks, bit for bit; padding lanes hold
// f(0) (0.5 for Sigmoid).
template<typename T>
void CheckBlockActivations() {
    using P = Conv2DNCScBPrecision<T>;
    constexpr int B = P::kBlock;
    const Conv2DNCScBShape shape = Shape(2, 8, 12, 2, 5, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1); // ocpg 6
    struct Kind {
        int act;
        float alpha, beta;
        int actWeights;
    };
    for (const Kind& k : {Kind{2, -0.25f, 0.5f, 0}, Kind{13, 0.0f, 0.0f, 0}, Kind{9, 0.0f, 0.0f, 12},
                          Kind{9, 0.0f, 0.0f, 1}}) {
        SCOPED_TRACE("kind " + std::to_string(k.act) + ", " + std::to_string(k.actWeights) + " weights");
        DirectConv<T> plain(shape), activated(shape);
        activated.act = k.act;
        activated.alpha = k.alpha;
        activated.beta = k.beta;
        for (int i = 0; i < k.actWeights; ++i) activated.actWeights.push_back(T(0.125f * (i % 5) - 0.25f));
        test::ArmPPContexts ctx(1, kAmxFeatures<T>);
        ImplOf<T> plainImpl, activatedImpl;
        ASSERT_TRUE(plain.Initialize(plainImpl, ctx.creation));
        ASSERT_TRUE(activated.Initialize(activatedImpl, ctx.creation));
        test::GuardedBuffer<T> want(plain.OutputCount()), got(plain.OutputCount(), T(4.0f));
        ASSERT_TRUE(plain.Execute(plainImpl, ctx.execution, want));
        ASSERT_TRUE(activated.Execute(activatedImpl, ctx.execution, got));
        ASSERT_TRUE(got.GuardsIntact("output"));
        KvMemory::AlignedVector<T, AlignmentKind64> packed;
        P::PackActWeights(packed, 2, 6, k.actWeights, activated.actWeights.data());
        const int HW = shape.OutH() * shape.OutW(), blocks = 2 * ((6 + B - 1) / B);
        for (int n = 0; n < shape.N; ++n)
            P::Activate(k.act, HW, blocks, HW, T(k.alpha), T(k.beta), packed.empty() ? nullptr : packed.data(),
                        k.actWeights >= 2 ? B : 0, want.data() + static_cast<size_t>(n) * blocks * HW * B);
        EXPECT_EQ(BitsOf(got.values()), BitsOf(want.values()));
        if (k.act == 13) {
            // Channels 6 and 7 of each group are padding: sigmoid of a zero sum.
            const size_t groupSize = static_cast<size_t>(blocks / 2) * HW * B;
            for (int g = 0; g < 2; ++g)
                for (int o = 6; o < 8; ++o)
                    EXPECT_EQ(P::Value(got[g * groupSize + (static_cast<size_t>(o / B) * HW + 3) * B + o % B]), 0.5);
        }
    }
}

TEST_F(ArmCNNConv2DExplGEMMCBLAS, BlockActivationsFollowThePlainResult) {
    CheckBlockActivations<float>();
    if (test::ProcessorRunsFP16()) CheckBlockActivations<Half>();
}

// A group product that fails stops the loop: Execute reports it, the groups
// before keep their output, that group's and the later ones' stay as they
// were, and the scratch is given back.
template<typename T>
void CheckFailingGroup(const Conv2DNCScBShape& shape) {
    DirectConv<T> conv(shape);
    test::ArmPPContexts ctx(1, kAmxFeatures<T>);
    RecordingConv<T> good, failing;
    failing.failAt = 1;
    ASSERT_TRUE(conv.Initialize(good, ctx.creation));
    ASSERT_TRUE(conv.Initialize(failing, ctx.creation));
    test::GuardedBuffer<T> want(conv.OutputCount(), T(5.0f)), got(conv.OutputCount(), T(5.0f));
    ASSERT_TRUE(conv.Execute(good, ctx.execution, want));
    EXPECT_FALSE(conv.Execute(failing, ctx.execution, got));
    EXPECT_EQ(failing.executed, (std::vector<int>{0, 1}));
    const auto& allocator = ctx.execution.mWsAllocator[0];
    EXPECT_EQ(allocator.GeneralArena().GetTotalUsedSize(), 0u);
    EXPECT_EQ(allocator.ZeroArena().GetTotalUsedSize(), 0u);
    constexpr int B = Conv2DNCScBPrecision<T>::kBlock;
    const size_t groupSize = static_cast<size_t>((conv.Ocpg() + B - 1) / B) * B * shape.OutH() * shape.OutW();
    for (size_t i = 0; i < got.size(); ++i) {
        const size_t g = i / groupSize % static_cast<size_t>(shape.groups);
        const T expected = g == 0 ? want[i] : T(5.0f);
        ASSERT_EQ(BitsOf(std::vector<T>{got[i]}), BitsOf(std::vector<T>{expected})) << "element " << i;
    }
    ASSERT_TRUE(got.GuardsIntact("output"));
}

TEST_F(ArmCNNConv2DExplGEMMCBLAS, FailingGroupProductStopsTheLoop) {
    CheckFailingGroup<float>(Shape(2, 12, 12, 3, 5, 6, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)); // im2col
    CheckFailingGroup<float>(Shape(2, 12, 12, 3, 5, 6, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0)); // pointwise
    CheckFailingGroup<Half>(Shape(1, 16, 16, 2, 40, 40, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1)); // a zero plane from the arena
}

TEST_F(ArmCNNConv2DExplGEMMCBLAS, NoGroupsWriteNothing) {
    DirectConv<float> conv(Shape(1, 0, 0, 0, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1));
    test::ArmPPContexts ctx(1, kAmxFeatures<float>);
    ImplOf<float> impl;
    ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
    EXPECT_TRUE(impl.Gemms().empty());
    test::GuardedBuffer<float> dst(16, 3.0f);
    ASSERT_TRUE(conv.Execute(impl, ctx.execution, dst));
    for (size_t i = 0; i < dst.size(); ++i) EXPECT_EQ(dst[i], 3.0f);
    EXPECT_TRUE(dst.GuardsIntact("output"));
}

// With the AMX bit the products large enough reach the platform BLAS, one
// call per group: M output pixels by Nc columns over K, A at the im2col row
// stride (or the channel-last row for a pointwise convolution), C at Nc.
TEST_F(ArmCNNConv2DExplGEMMCBLAS, ProductsGoToThePlatformBLAS) {
    struct BlasCase {
        Conv2DNCScBShape shape;
        int m, n, k, lda;
    };
    const BlasCase cases[] = {
        {Shape(1, 32, 32, 2, 8, 8, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1), 64, 16, 144, 144},
        {Shape(2, 24, 20, 1, 6, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0), 60, 20, 24, 24},
        {Shape(1, 16, 16, 1, 7, 7, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1), 16, 16, 144, 144},
    };
    for (const BlasCase& c : cases) {
        DirectConv<float> conv(c.shape);
        test::ArmPPContexts ctx(1, kAmxFeatures<float>);
        ImplOf<float> impl;
        ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
        test::GuardedBuffer<float> dst(conv.OutputCount());
        test::CblasSgemmRecorder recorder;
        ASSERT_TRUE(conv.Execute(impl, ctx.execution, dst));
        const auto calls = recorder.Calls();
        ASSERT_EQ(calls.size(), static_cast<size_t>(c.shape.groups));
        for (const auto& call : calls) {
            EXPECT_EQ(call.m, c.m);
            EXPECT_EQ(call.n, c.n);
            EXPECT_EQ(call.k, c.k);
            EXPECT_EQ(call.lda, c.lda);
            EXPECT_EQ(call.ldc, c.n);
        }
    }
    // Without the bit the same convolution never calls it.
    DirectConv<float> conv(cases[0].shape);
    test::ArmPPContexts ctx(1, uarm::CPUFeatureNeon);
    ImplOf<float> impl;
    ASSERT_TRUE(conv.Initialize(impl, ctx.creation));
    test::GuardedBuffer<float> dst(conv.OutputCount());
    test::CblasSgemmRecorder recorder;
    ASSERT_TRUE(conv.Execute(impl, ctx.execution, dst));
    EXPECT_TRUE(recorder.Calls().empty());
}

class ArmCNNConv2DExplGEMMCBLASDeathTest : public test::ArmPPFourThreadTest {};

void InitializeWithBlocks(int ib, int ob, int act = 0) {
    DirectConv<float> conv(Shape(1, 8, 8, 1, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1));
    conv.act = act;
    test::ArmPPContexts ctx(1, kAmxFeatures<float>);
    ImplOf<float> impl;
    conv.Fill(impl);
    impl.mIb = ib;
    impl.mOb = ob;
    impl.Initialize(ctx.creation, 1, 4, 4, 4, 4, 1, 1, 1, 1);
}

void ReLayoutWithChannels(int c) {
    ImplOf<float> impl;
    std::vector<float> src(static_cast<size_t>(c) * 4, 1.0f), dst(static_cast<size_t>(c) * 4 + 8);
    impl.InvokeReLayoutWithAddBiasImpl<0, false>(1, 4, c, c, c * 4, nullptr, src.data(), dst.data());
}

void ExecuteWithoutScratch() {
    DirectConv<float> conv(Shape(1, 8, 8, 1, 4, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1));
    test::ArmPPContexts ctx(1, kAmxFeatures<float>);
    ImplOf<float> impl;
    conv.Initialize(impl, ctx.creation);
    uarm::ExecutionContext empty;
    test::GuardedBuffer<float> dst(conv.OutputCount());
    conv.Execute(impl, empty, dst);
}

TEST_F(ArmCNNConv2DExplGEMMCBLASDeathTest, ChecksEndTheProcess) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KV_EXPECT_CHECK_FAILURE(InitializeWithBlocks(3, 4), "ib == neonDlp");
    KV_EXPECT_CHECK_FAILURE(InitializeWithBlocks(4, 8), "ob == neonDlp");
    KV_EXPECT_CHECK_FAILURE(InitializeWithBlocks(4, 4, 21), "false");
    KV_EXPECT_CHECK_FAILURE(ReLayoutWithChannels(6), "c % neonDlp == 0");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithoutScratch(), "tid >= 0 && tid < GetMaxThreadCount()");
    // The valid calls next to them do not end the process.
    InitializeWithBlocks(4, 4);
    ReLayoutWithChannels(8);
}

} // namespace arm_cnn_conv2d_expl_gemm_cblas_test
} // namespace kova
