// The channel-blocked (NCScB) fp32 and fp16 activation and its block
// kernels.
//
// Every element of a channel-blocked tensor lies in a full register, so the
// primitive must give, bit for bit, what the plain activation gives when the
// same buffer runs through it as one flat row (whose length is a multiple of
// the register, so every element takes the vector form there too). PReLU
// is checked against the reference on the plain NCS tensor converted to
// channel blocks. How a tensor is cut into pieces is seen through the
// implementation's piece observer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <tuple>
#include <vector>

#include "DNN/Reference/URefCnnActivation.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvParallel.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Activation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Activation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace arm_cnn_activation_ncscb_test {

using KvFloat::Float16;

// What differs between the two precisions.
struct F32 {
    using T = float;
    using Bits = uint32_t;
    static constexpr int kBlock = 4;
    static constexpr uint32_t kFeatures = uarm::CPUFeatureNeon;
    static T Make(float v) { return v; }
    static float Value(T v) { return v; }
};
struct F16 {
    using T = Float16;
    using Bits = uint16_t;
    static constexpr int kBlock = 8;
    static constexpr uint32_t kFeatures = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;
    static T Make(float v) { return Float16(v); }
    static float Value(T v) { return v.ToFloat(); }
};

// Copies the raw bits so the comparisons below tell apart signed zeros and NaN payloads, which an
// == comparison would not.
template<typename P>
typename P::Bits BitsOf(typename P::T v) {
    typename P::Bits b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

// N images of C channels, each channel holding HW positions. In channel-blocked memory C is
// rounded up to whole blocks.
struct Tensor {
    int N, C, HW;
};

template<typename P>
size_t BlockedCount(const Tensor& t) {
    // Counts padding lanes too. For example, F32 with {2, 11, 7} has ceil(11/4) = 3 blocks, so 2 *
    // 3 * 7 * 4 = 168 values.
    return size_t(t.N) * size_t((t.C + P::kBlock - 1) / P::kBlock) * size_t(t.HW) * P::kBlock;
}

// Random values in [-6, 6] for every lane, padding lanes included.
template<typename P>
std::vector<typename P::T> RandomBlocked(size_t count, uint32_t seed) {
    // A fixed seed per call makes every case reproducible, and callers pass a distinct seed per
    // input.
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(-6.f, 6.f);
    std::vector<typename P::T> v(count);
    for (auto& x : v) x = P::Make(dist(rng));
    return v;
}

struct KindCase {
    int kind;
    float alpha, beta;
};

// Every accepted kind with constants that make sense for it; the kinds that
// have an approximate form run with exact 1 and 0.
const KindCase kKinds[] = {
    {1, 0.f, 0.f},      {2, -1.f, 2.f},  {3, 0.2f, 0.5f},  {4, 0.2f, 0.5f}, {5, 0.f, 0.f},
    {6, 0.f, 0.f},      {7, 0.1f, 0.f},  {8, 0.5f, 0.25f}, {10, 0.f, 0.f},  {11, 0.1f, 3.f},
    {12, 1.67f, 1.05f}, {13, 0.f, 0.f},  {14, 1.f, 1.f},   {15, 0.f, 0.f},  {16, 1.f, 0.f},
    {17, 1.f, 1.f},     {18, 0.5f, 0.f}, {19, 0.5f, 0.f},  {20, 0.f, 0.f},
};

// Builds the channel-blocked primitive (layout argument 4) for tensor t and runs it once. When
// inPlace is set, dst starts as a copy of the input and is passed as both source and destination.
// The guard checks catch writes outside either buffer.
template<typename P>
std::vector<typename P::T> RunNCScB(int kind, float alpha, float beta, int exact, const Tensor& t,
                                    const std::vector<typename P::T>& slopes, int threads,
                                    const std::vector<typename P::T>& input, bool inPlace) {
    using T = typename P::T;
    test::ArmPPContexts contexts(threads, P::kFeatures);
    uarm::ArmCNNActivation<T, 4> activation;
    EXPECT_TRUE(activation.Create(contexts.creation, t.N, t.HW, t.C, P::kBlock, kind, P::Make(alpha), P::Make(beta),
                                  int(slopes.size()), slopes.data(), exact));
    // src is built even in place so its guards are still checked. Only dst carries the data in
    // that case.
    test::GuardedBuffer<T> src(input), dst(inPlace ? input : std::vector<T>(input.size()));
    EXPECT_TRUE(activation.Execute(contexts.execution, t.N, t.HW, t.C, P::kBlock, inPlace ? dst.data() : src.data(),
                                   dst.data()));
    EXPECT_TRUE(src.GuardsIntact("source"));
    EXPECT_TRUE(dst.GuardsIntact("destination"));
    return dst.values();
}

// The plain activation on the buffer as one flat row, on one thread.
template<typename P>
std::vector<typename P::T> RunPlainFlat(int kind, float alpha, float beta, int exact,
                                        const std::vector<typename P::T>& input) {
    using T = typename P::T;
    test::ArmPPContexts contexts(1, P::kFeatures);
    // The plain form gets the whole blocked buffer as one row of n elements. n is a multiple of
    // kBlock because BlockedCount is, so no element falls to a scalar tail.
    uarm::ArmCNNActivation<T, 0> activation;
    const int n = int(input.size());
    EXPECT_TRUE(activation.Create(contexts.creation, 1, n, kind, P::Make(alpha), P::Make(beta), 0, nullptr, exact));
    std::vector<T> out(input.size());
    EXPECT_TRUE(activation.Execute(contexts.execution, 1, n, n, input.data(), out.data()));
    return out;
}

// Stops after five mismatching elements so a broken kind does not flood the log. Each report gives
// the element index and both values.
template<typename P>
void ExpectSameBits(const std::vector<typename P::T>& got, const std::vector<typename P::T>& want, const char* what,
                    int kind, int exact) {
    ASSERT_EQ(got.size(), want.size());
    int wrong = 0;
    for (size_t i = 0; i < got.size() && wrong < 5; ++i) {
        if (BitsOf<P>(got[i]) != BitsOf<P>(want[i])) {
            ++wrong;
            ADD_FAILURE() << what << ", kind " << kind << (exact ? "" : " approximate") << ": element " << i << " is "
                          << P::Value(got[i]) << ", the plain activation gives " << P::Value(want[i]);
        }
    }
}

// For each kind, each exact flag and each tensor, a fresh input is compared against one flat plain
// run. The blocked primitive runs twice: on one thread out of place, and on two threads in place.
template<typename P>
void CheckEveryKindAgainstThePlainActivation() {
    // C 11 leaves padding lanes in the last block; the padding is processed
    // like real channels, so it is compared too.
    const Tensor tensors[] = {{2, 11, 7}, {1, 3, 1}, {3, 16, 5}};
    // Incremented per run so no two runs share an input.
    uint32_t seed = 1;
    for (const KindCase& k : kKinds) {
        for (int exact : {1, 0}) {
            for (const Tensor& t : tensors) {
                const auto input = RandomBlocked<P>(BlockedCount<P>(t), seed++);
                const auto want = RunPlainFlat<P>(k.kind, k.alpha, k.beta, exact, input);
                ExpectSameBits<P>(RunNCScB<P>(k.kind, k.alpha, k.beta, exact, t, {}, 1, input, false), want,
                                  "one thread", k.kind, exact);
                ExpectSameBits<P>(RunNCScB<P>(k.kind, k.alpha, k.beta, exact, t, {}, 2, input, true), want,
                                  "two threads, in place", k.kind, exact);
            }
        }
    }
}

TEST(ArmCNNActivationNCScB, Fp32EveryKindGivesThePlainActivationsBits) {
    CheckEveryKindAgainstThePlainActivation<F32>();
}

TEST(ArmCNNActivationNCScB, Fp16EveryKindGivesThePlainActivationsBits) {
    // Skipped rather than failed, because without half arithmetic the fp16 primitive cannot be
    // created at all.
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic";
    CheckEveryKindAgainstThePlainActivation<F16>();
}

// Kind 0 must reproduce the input bit for bit, both out of place and in place on two threads.
template<typename P>
void CheckKindNoneCopies() {
    const Tensor t = {2, 5, 9};
    const auto input = RandomBlocked<P>(BlockedCount<P>(t), 9);
    ExpectSameBits<P>(RunNCScB<P>(0, 0.f, 0.f, 1, t, {}, 1, input, false), input, "kind 0", 0, 1);
    ExpectSameBits<P>(RunNCScB<P>(0, 0.f, 0.f, 1, t, {}, 2, input, true), input, "kind 0 in place", 0, 1);
}

TEST(ArmCNNActivationNCScB, KindNoneCopies) {
    CheckKindNoneCopies<F32>();
    if (test::ProcessorRunsFP16()) CheckKindNoneCopies<F16>();
}

// fp32 PReLU against the reference on the NCS tensor (channel axis 1),
// converted to channel blocks. The padding lanes take slope 0.
TEST(ArmCNNActivationNCScB, Fp32PReLUMatchesTheReferenceInChannelBlocks) {
    const Tensor t = {2, 7, 6};
    // 7 channels make 2 blocks of 4. The last block holds channels 4 to 6 and one padding lane,
    // lane 3.
    const int CB = (t.C + 3) / 4;
    // 1 means a slope shared by all channels, t.C means one slope per channel. Both paths of the
    // packing are exercised.
    for (int slopeCount : {1, t.C}) {
        std::mt19937 rng(3);
        kova::test::UniformFloat dist(-6.f, 6.f);
        std::vector<float> plain(size_t(t.N) * t.C * t.HW);
        std::vector<float> slopes(static_cast<size_t>(slopeCount));
        for (float& v : plain) v = dist(rng);
        // Slopes lie in [-1.5, 1.5], so negative inputs can change sign as well as scale.
        for (float& s : slopes) s = dist(rng) / 4.f;

        uref::RefCnnActivationParams params;
        params.kind = 9;
        uref::RefCnnActivation<float> reference;
        ASSERT_TRUE(reference.Create(params, test::MakeTensorOf({slopeCount}, StorageDataKindFloat32, slopes), true));
        CPUTensor in = test::MakeTensorOf({t.N, t.C, t.HW}, StorageDataKindFloat32, plain);
        CPUTensor out = test::MakeTensor({t.N, t.C, t.HW}, StorageDataKindFloat32);
        ASSERT_TRUE(reference.Execute(out, in, TensorLayoutKindNoLayout));
        const std::vector<float> activated = test::ValuesOf<float>(out);

        // Zero-filled so the padding lanes hold 0 after conversion, which fills only the real
        // channels.
        std::vector<float> blockedIn(BlockedCount<F32>(t), 0.f), want(BlockedCount<F32>(t), 0.f);
        ASSERT_TRUE((NCS2NCScB<float, float>(4, blockedIn.data(), plain.data(), t.N, t.C, t.HW)));
        ASSERT_TRUE((NCS2NCScB<float, float>(4, want.data(), activated.data(), t.N, t.C, t.HW)));
        // Negative values in the padding lanes: slope 0 makes them zero, a
        // shared slope scales them.
        for (int n = 0; n < t.N; ++n) {
            for (int s = 0; s < t.HW; ++s) {
                // Offset of the padding lane at image n, last block and position s. For n = 1 and
                // s = 2: ((1*2 + 1)*6 + 2)*4 + 3 = 83.
                const size_t at = ((size_t(n) * CB + (CB - 1)) * t.HW + s) * 4 + 3;
                blockedIn[at] = -2.f;
                // The padding lane is a negative input. A shared slope applies to it, while
                // per-channel slopes leave it slope 0 and so give 0.
                want[at] = slopeCount == 1 ? -2.f * slopes[0] : 0.f;
            }
        }
        for (int threads : {1, 2}) {
            // The two-thread run is also the in-place run.
            const std::vector<float> got = RunNCScB<F32>(9, 0.f, 0.f, 1, t, slopes, threads, blockedIn, threads == 2);
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i], want[i]) << "slopes " << slopeCount << ", threads " << threads << ", element " << i;
        }
    }
}

// fp16 PReLU: x >= 0 ? x : x * slope, the product of two halves rounded once.
TEST(ArmCNNActivationNCScB, Fp16PReLUUsesTheChannelsSlope) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic";
    const Tensor t = {2, 13, 5};
    // 13 channels make 2 blocks of 8, leaving 3 padding lanes in the second block.
    const int CB = (t.C + 7) / 8;
    for (int slopeCount : {1, t.C}) {
        std::vector<Float16> slopes;
        // 0.1(c + 1) - 0.35 gives -0.25 for channel 0 and 0.05 for channel 3, so slopes of both
        // signs appear.
        for (int c = 0; c < slopeCount; ++c) slopes.push_back(Float16(0.1f * float(c + 1) - 0.35f));
        const auto input = RandomBlocked<F16>(BlockedCount<F16>(t), 21);
        const auto got = RunNCScB<F16>(9, 0.f, 0.f, 1, t, slopes, 1, input, false);
        for (int n = 0; n < t.N; ++n) {
            for (int c = 0; c < CB * 8; ++c) {
                for (int s = 0; s < t.HW; ++s) {
                    // Same layout as the fp32 offset, with 8 lanes: block c / 8, lane c % 8.
                    const size_t at = ((size_t(n) * CB + size_t(c / 8)) * t.HW + s) * 8 + size_t(c % 8);
                    const double slope =
                        slopeCount == 1 ? slopes[0].ToDouble() : (c < t.C ? slopes[size_t(c)].ToDouble() : 0.0);
                    const double x = input[at].ToDouble();
                    // Non-negative inputs pass through unchanged. A product of two halves is exact
                    // in double (22 significant bits), so rounding it to half once models the
                    // single rounding of the fp16 multiply.
                    const uint16_t want = x >= 0 ? input[at].Bits() : KvFloat::DoubleToHalfBits(x * slope);
                    EXPECT_EQ(got[at].Bits(), want)
                        << "slopes " << slopeCount << ", image " << n << ", channel " << c << ", position " << s;
                }
            }
        }
    }
}

TEST(ArmCNNActivationNCScB, KindRemapAndRefusals) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNActivation<float, 4> a;
    // Each tuple is (requested kind, exact, stored kind). Kind 13 becomes 45 and kind 20 becomes
    // 52 when exact is 0. Kind 13 with exact 1, and kinds 15 and 0, are kept.
    const std::tuple<int, int, int> remaps[] = {{13, 0, 45}, {13, 1, 13}, {15, 0, 15}, {0, 0, 0}, {20, 0, 52}};
    for (const auto& r : remaps) {
        // Create is called again on the same object each time, so recreating over an existing
        // primitive must work.
        ASSERT_TRUE(a.Create(contexts.creation, 1, 4, 4, 4, std::get<0>(r), 1.f, 1.f, 0, nullptr, std::get<1>(r)));
        EXPECT_EQ(a.GetActivationKind(), std::get<2>(r));
    }
    // PReLU without slopes has nothing to read: not created.
    EXPECT_FALSE(a.Create(contexts.creation, 1, 4, 4, 4, 9, 0.f, 0.f, 0, nullptr, 1));
    EXPECT_FALSE(a.IsCreated());
    uarm::ArmCNNActivation<float, 4> b;
    ASSERT_TRUE(b.Create(contexts.creation, 1, 4, 4, 4, 10, 0.f, 0.f, 0, nullptr, 1));
    // Move assignment hands over the created state and leaves the source uncreated.
    a = std::move(b);
    EXPECT_TRUE(a.IsCreated());
    EXPECT_FALSE(b.IsCreated());
    a.Destroy();
    EXPECT_FALSE(a.IsCreated());
    // A second Destroy on an already destroyed object must be harmless.
    a.Destroy();
}

// ---- Weight packing ----------------------------------------------------------------

TEST(ArmCNNActivationNCScB, PackActWeightLaysSlopesOutInBlocks) {
    const float w[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    KvMemory::AlignedVector<float, AlignmentKind64> p32;
    // Two groups of 5 channels: each group's 5 weights, then 3 zeros.
    uarm::fp32::PackActWeight_NCScB(p32, 2, 5, 10, w);
    EXPECT_EQ(std::vector<float>(p32.begin(), p32.end()),
              std::vector<float>({1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0}));
    // A count of 1 broadcasts the single weight to every slot, padding included.
    uarm::fp32::PackActWeight_NCScB(p32, 2, 5, 1, w);
    EXPECT_EQ(std::vector<float>(p32.begin(), p32.end()), std::vector<float>(16, 1.f));
    // A count of 0 clears the buffer, with nothing to pack.
    uarm::fp32::PackActWeight_NCScB(p32, 2, 5, 0, w);
    EXPECT_TRUE(p32.empty());

    Float16 h[9];
    // Distinct bit patterns make the layout readable by bits alone. Their value as halves does not
    // matter.
    for (int i = 0; i < 9; ++i) h[i] = Float16::FromBits(uint16_t(i + 1));
    KvMemory::AlignedVector<Float16, AlignmentKind64> p16;
    auto bits = [&] {
        std::vector<uint16_t> b;
        for (Float16 v : p16) b.push_back(v.Bits());
        return b;
    };
    // One group of 9 channels is padded to 16, two 8-lane blocks.
    uarm::fp16::PackActWeight_NCScB(p16, 1, 9, 9, h);
    EXPECT_EQ(bits(), std::vector<uint16_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0}));
    // Three groups of 2 channels each fill one 8-lane block, 24 slots of the shared weight.
    uarm::fp16::PackActWeight_NCScB(p16, 3, 2, 1, h);
    EXPECT_EQ(bits(), std::vector<uint16_t>(24, 1));
    // A negative count empties the buffer like a count of 0.
    uarm::fp16::PackActWeight_NCScB(p16, 3, 2, -1, h);
    EXPECT_TRUE(p16.empty());
}

// ---- Pieces ----------------------------------------------------------------------

struct Piece {
    // One kernel call: image n and the range of channel blocks it covers.
    int n, firstBlock, blockCount;
    bool operator==(const Piece& o) const {
        return n == o.n && firstBlock == o.firstBlock && blockCount == o.blockCount;
    }
    // Sorting by image, then by first block, makes the recorded list independent of which thread
    // finished first.
    bool operator<(const Piece& o) const { return std::tie(n, firstBlock) < std::tie(o.n, o.firstBlock); }
};
// Record runs on worker threads, so appends to gPieces are serialized.
std::mutex gMutex;
std::vector<Piece> gPieces;
void Record(int n, int firstBlock, int blockCount) {
    std::lock_guard<std::mutex> lock(gMutex);
    gPieces.push_back({n, firstBlock, blockCount});
}

class ArmCNNActivationNCScBPieces : public testing::Test {
protected:
    void SetUp() override {
        KvParallel::SetMaxParallelThreadCount(2);
        // The observer is installed only for these tests. TearDown removes it so other tests do
        // not record into gPieces.
        uarm::fp32::gActivationPieceObserver_NCScB = &Record;
    }
    void TearDown() override { uarm::fp32::gActivationPieceObserver_NCScB = nullptr; }

    // Created for `typical`, run on `run`; the pieces in order.
    std::vector<Piece> Pieces(const Tensor& typical, const Tensor& run, int threads) {
        test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
        uarm::ArmCNNActivation<float, 4> activation;
        EXPECT_TRUE(
            activation.Create(contexts.creation, typical.N, typical.HW, typical.C, 4, 10, 0.f, 0.f, 0, nullptr, 1));
        // At least one element, so data() is a valid pointer even when the run tensor is empty.
        test::GuardedBuffer<float> data(std::max<size_t>(BlockedCount<F32>(run), 1), 1.f);
        // Cleared per call, because the fixture's Pieces is called several times within one test.
        gPieces.clear();
        EXPECT_TRUE(activation.Execute(contexts.execution, run.N, run.HW, run.C, 4, data.data(), data.data()));
        EXPECT_TRUE(data.GuardsIntact("tensor"));
        std::vector<Piece> pieces = gPieces;
        std::sort(pieces.begin(), pieces.end());
        return pieces;
    }
};

TEST_F(ArmCNNActivationNCScBPieces, PiecesAreWholeBlocksOfOneImage) {
    const Tensor large = {1, 64, 1000}; // 512,000 bytes: both threads stay
    // N 1, 16 blocks, 2 threads: two pieces of 8 blocks.
    EXPECT_EQ(Pieces(large, {1, 64, 1000}, 2), std::vector<Piece>({{0, 0, 8}, {0, 8, 8}}));
    // N 4: one piece per image.
    EXPECT_EQ(Pieces(large, {4, 64, 100}, 2), std::vector<Piece>({{0, 0, 16}, {1, 0, 16}, {2, 0, 16}, {3, 0, 16}}));
    // 5 blocks over 2 threads: chunk 3, the last piece shorter.
    EXPECT_EQ(Pieces(large, {1, 20, 1000}, 2), std::vector<Piece>({{0, 0, 3}, {0, 3, 2}}));
    // N or C 0: no kernel call. HW 0: the kernels are called and touch nothing.
    EXPECT_TRUE(Pieces(large, {0, 64, 1000}, 2).empty());
    // With no channels there are no blocks to hand out.
    EXPECT_TRUE(Pieces(large, {2, 0, 1000}, 2).empty());
    // With HW 0 the work is still split into two pieces, one per thread.
    EXPECT_EQ(Pieces(large, {1, 64, 0}, 2).size(), 2u);
}

TEST_F(ArmCNNActivationNCScBPieces, SmallTypicalTensorsFixOneThread) {
    // 1 x 8 x (9 x 1000) = 72,000 bytes: one thread, whatever runs later.
    EXPECT_EQ(Pieces({1, 9, 1000}, {1, 64, 1000}, 2), std::vector<Piece>({{0, 0, 16}}));
    // One more spatial position in the typical shape is enough to allow both threads. The thread
    // count is fixed at Create from the typical tensor, not from the tensor that runs.
    EXPECT_EQ(Pieces({1, 9, 1001}, {1, 64, 1000}, 2).size(), 2u);
}

TEST(ArmCNNActivationNCScBDeathTest, BrokenArgumentsStopTheProcess) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNActivation<float, 4> a;
    const float slopes[3] = {0.1f, 0.2f, 0.3f};
    // Block width 8 with the fp32 primitive, whose register holds 4.
    KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 4, 4, 8, 10, 0.f, 0.f, 0, nullptr, 1),
                            "typicalB == neonDlp");
    // 3 slopes for 4 channels match neither one shared slope nor one per channel.
    KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 4, 4, 4, 9, 0.f, 0.f, 3, slopes, 1),
                            "actWeightCount == g * ocpg");
    // Kind numbers the primitive does not accept fail a plain false check.
    for (int kind : {21, 43, 47, 50, 51, 53, -1})
        KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 4, 4, 4, kind, 0.f, 0.f, 0, nullptr, 1), "false");
    float data[16] = {};
    // Execute before any Create has no primitive to run.
    KV_EXPECT_CHECK_FAILURE(a.Execute(contexts.execution, 1, 4, 4, 4, data, data), "mPtr != nullptr");
    ASSERT_TRUE(a.Create(contexts.creation, 1, 4, 4, 4, 10, 0.f, 0.f, 0, nullptr, 1));
    // The shape differs from the one created for, and the block width does not match the register.
    KV_EXPECT_CHECK_FAILURE(a.Execute(contexts.execution, 1, 2, 4, 8, data, data), "b == neonDlp");

    test::ArmPPContexts fp16(1, uarm::CPUFeatureNeon | uarm::CPUFeatureFP16);
    uarm::ArmCNNActivation<Float16, 4> h;
    // The fp16 register holds 8 lanes, so block width 4 is refused.
    KV_EXPECT_CHECK_FAILURE(h.Create(fp16.creation, 1, 4, 8, 4, 10, Float16(0.f), Float16(0.f), 0, nullptr, 1),
                            "typicalB == neonDlp");
    // Without the processor's half arithmetic the primitive is never created.
    KV_EXPECT_CHECK_FAILURE(h.Create(contexts.creation, 1, 4, 8, 8, 10, Float16(0.f), Float16(0.f), 0, nullptr, 1),
                            "(ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0");
}

} // namespace arm_cnn_activation_ncscb_test
} // namespace kova
