// Two-dimensional resize of the float members (fp32 channel blocks, fp32
// channel-last, fp16 channel blocks) against the scalar model of the
// double-precision tables and against the reference resize; the edge tables
// of one axis on ramps; scratch from the allocator; the front end's
// contract and its fatal checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "DNN/Reference/URefCnnResize2D.h"
#include "PP/ArmPP/ArmCNN/ResizeTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestTensors.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace arm_cnn_resize_test {

using test::ResizeMember;
using test::ResizeTester;

using ArmCNNResizeTest = test::ArmPPFourThreadTest;

struct Case {
    int N, inH, inW, C, outH, outW;
};

// Up- and downscaling on both axes, equal sizes, single rows and columns,
// vertical scales at and above 1.5 (the channel-last variant switch), and
// channel counts that fill no block or group of four.
const Case kCases[] = {
    {1, 5, 7, 4, 9, 13},  {2, 6, 6, 6, 3, 4}, {1, 4, 4, 3, 4, 4},  {1, 1, 5, 5, 3, 9}, {1, 5, 1, 5, 7, 1},
    {1, 8, 9, 6, 2, 3},   {1, 9, 6, 7, 6, 6}, {1, 3, 5, 1, 7, 11}, {1, 7, 4, 2, 2, 9}, {2, 4, 3, 9, 11, 2},
    {1, 10, 3, 12, 3, 5}, {1, 2, 2, 5, 1, 1}, {1, 9, 5, 3, 4, 6},  {1, 9, 5, 1, 5, 6},
};

void SweepMember(ResizeMember member) {
    uint32_t seed = 1;
    for (const Case& c : kCases)
        for (int kind = 0; kind < 2; ++kind)
            for (int flags = 0; flags < 4; ++flags) {
                ResizeTester t;
                t.Member(member).Shape(c.N, c.inH, c.inW, c.C).Out(c.outH, c.outW).AlignCorners(flags & 1);
                t.HalfPixel((flags & 2) != 0).Seed(seed).Threads(1 + int(seed % 3));
                ++seed;
                if (kind == 0)
                    t.Nearest();
                else
                    t.Bilinear();
                t.Test();
            }
}

TEST_F(ArmCNNResizeTest, Fp32BlockedMatchesTheModel) {
    SweepMember(ResizeMember::F32Blocked);
}

TEST_F(ArmCNNResizeTest, Fp32ChannelLastMatchesTheModel) {
    SweepMember(ResizeMember::F32ChannelLast);
}

TEST_F(ArmCNNResizeTest, Fp16BlockedMatchesTheModel) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "no half-precision arithmetic on this processor";
    SweepMember(ResizeMember::F16Blocked);
}

// Tensors above the threading threshold (72,000 bytes of traffic), so the
// work really spreads: blocks over images and threads, runs of rows with
// their own row-cache slots, rows repeated within a run; thread counts that
// divide the rows and blocks unevenly.
TEST_F(ArmCNNResizeTest, ThreadedRunsMatchTheModel) {
    // (N, inH, inW, outH, outW): up, down by 2.25 (unbuffered channel-last
    // variants), down by 1.375 (buffered); 32 bytes of channels per pixel.
    const int shapes[][5] = {{2, 30, 24, 45, 36}, {2, 45, 36, 20, 24}, {2, 33, 30, 24, 40}};
    uint32_t seed = 100;
    for (ResizeMember m :
         {ResizeMember::F32Blocked, ResizeMember::F32ChannelLast, ResizeMember::F16Blocked, ResizeMember::I8Grouped}) {
        if (m == ResizeMember::F16Blocked && !test::ProcessorRunsFP16()) continue;
        const int C = 32 / test::ResizeElementSize(m);
        for (const auto& s : shapes)
            for (int kind = 0; kind < 2; ++kind)
                for (int threads : {2, 3, 4}) {
                    ResizeTester t;
                    t.Member(m).Shape(s[0], s[1], s[2], C).Out(s[3], s[4]).HalfPixel(kind == 1);
                    t.Threads(threads).Seed(seed++);
                    kind == 0 ? t.Nearest() : t.Bilinear();
                    t.Test();
                }
    }
}

// A tensor whose every element is f(y, x) (all planes and lanes alike), in
// the member's element type.
template<typename F>
std::vector<uint8_t> FilledSource(ResizeMember m, int N, int H, int W, int C, const F& f) {
    const test::ResizeGeometry g = test::ResizeGeometryOf(m, N, C);
    const int e = test::ResizeElementSize(m);
    std::vector<uint8_t> bytes(size_t(g.planes) * H * W * g.lanes * e);
    for (int p = 0; p < g.planes; ++p)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int l = 0; l < g.lanes; ++l) {
                    const size_t k = ((size_t(p) * H + y) * W + x) * g.lanes + l;
                    const double v = f(y, x);
                    if (e == 4) {
                        const float fv = float(v);
                        std::memcpy(&bytes[k * 4], &fv, 4);
                    } else if (e == 2) {
                        const uint16_t h = KvFloat::DoubleToHalfBits(v);
                        std::memcpy(&bytes[k * 2], &h, 2);
                    } else {
                        bytes[k] = uint8_t(int8_t(v));
                    }
                }
    return bytes;
}

// Element (plane 0, y, x, lane 0) of an output, as double.
double ValueAt(ResizeMember m, const std::vector<uint8_t>& out, int N, int C, int W, int y, int x) {
    const test::ResizeGeometry g = test::ResizeGeometryOf(m, N, C);
    const size_t k = (size_t(y) * W + x) * g.lanes;
    const int e = test::ResizeElementSize(m);
    if (e == 4) {
        float v;
        std::memcpy(&v, &out[k * 4], 4);
        return v;
    }
    if (e == 2) {
        uint16_t h;
        std::memcpy(&h, &out[k * 2], 2);
        return KvFloat::HalfBitsToFloat(h);
    }
    return int8_t(out[k]);
}

std::vector<ResizeMember> MembersHere() {
    std::vector<ResizeMember> members = {ResizeMember::F32Blocked, ResizeMember::F32ChannelLast,
                                         ResizeMember::I8Grouped};
    if (test::ProcessorRunsFP16()) members.push_back(ResizeMember::F16Blocked);
    return members;
}

// Equal sizes without aligned corners: nearest returns the input; bilinear
// has weight 0 everywhere but the last row and column, which take weight 1
// from the pixel before (exact on small whole numbers), so it returns the
// input too.
TEST_F(ArmCNNResizeTest, EqualSizesReturnTheInput) {
    for (ResizeMember m : MembersHere())
        for (int kind = 0; kind < 2; ++kind)
            for (bool hp : {false, true}) {
                SCOPED_TRACE(test::ResizeMemberName(m));
                const auto src = FilledSource(m, 1, 5, 6, 5, [](int y, int x) { return (y * 7 + x * 3) % 19 - 9; });
                ResizeTester t;
                t.Member(m).Shape(1, 5, 6, 5).Out(5, 6).HalfPixel(hp).Source(src);
                kind == 0 ? t.Nearest() : t.Bilinear();
                EXPECT_EQ(t.Test().got, src);
            }
}

// Aligned corners with half-pixel centres on equal sizes: scale 1, so the
// nearest output column i takes source column min(i + 1, in - 1).
TEST_F(ArmCNNResizeTest, BothFlagsOnEqualSizesShiftNearestByOne) {
    for (ResizeMember m : MembersHere()) {
        SCOPED_TRACE(test::ResizeMemberName(m));
        const auto src = FilledSource(m, 1, 3, 6, 4, [](int y, int x) { return 10 * y + x; });
        const auto got = ResizeTester()
                             .Member(m)
                             .Nearest()
                             .AlignCorners()
                             .HalfPixel()
                             .Shape(1, 3, 6, 4)
                             .Out(3, 6)
                             .Source(src)
                             .Test()
                             .got;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(ValueAt(m, got, 1, 4, 6, y, x), 10 * std::min(y + 1, 2) + std::min(x + 1, 5))
                    << y << "," << x;
    }
}

// One output column: scale = inW even with aligned corners. Without
// half-pixel centres both kinds take column 0; with them bilinear samples
// (inW - 1) / 2 and nearest takes floor(inW / 2) (rounded, halves up, with
// aligned corners), at most inW - 1. On a ramp of the column number.
TEST_F(ArmCNNResizeTest, OneOutputColumn) {
    for (ResizeMember m : MembersHere())
        for (int inW : {4, 5, 7})
            for (bool ac : {false, true})
                for (bool hp : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << test::ResizeMemberName(m) << " inW " << inW << " ac " << ac << " hp " << hp);
                    const auto src = FilledSource(m, 1, 2, inW, 3, [](int, int x) { return 2 * x; });
                    ResizeTester t;
                    t.Member(m).Shape(1, 2, inW, 3).Out(2, 1).AlignCorners(ac).HalfPixel(hp).Source(src);
                    const double nearest = ValueAt(m, t.Nearest().Test().got, 1, 3, 1, 1, 0);
                    const double bilinear = ValueAt(m, t.Bilinear().Test().got, 1, 3, 1, 1, 0);
                    if (!hp) {
                        EXPECT_EQ(nearest, 0);
                        EXPECT_EQ(bilinear, 0);
                    } else {
                        const int col = ac ? (inW + 1) / 2 : inW / 2;
                        EXPECT_EQ(nearest, 2 * std::min(col, inW - 1));
                        EXPECT_EQ(bilinear, inW - 1);
                    }
                }
}

// A single input column or row: every output column (row) repeats it.
TEST_F(ArmCNNResizeTest, SingleInputColumnAndRowRepeat) {
    for (ResizeMember m : MembersHere())
        for (int kind = 0; kind < 2; ++kind)
            for (bool hp : {false, true}) {
                SCOPED_TRACE(test::ResizeMemberName(m));
                const auto column = FilledSource(m, 1, 4, 1, 5, [](int y, int) { return 3 * y - 5; });
                ResizeTester t;
                t.Member(m).Shape(1, 4, 1, 5).Out(4, 9).HalfPixel(hp).Source(column);
                kind == 0 ? t.Nearest() : t.Bilinear();
                const auto got = t.Test().got;
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 9; ++x) EXPECT_EQ(ValueAt(m, got, 1, 5, 9, y, x), 3 * y - 5);
                const auto row = FilledSource(m, 1, 1, 4, 5, [](int, int x) { return 5 - 3 * x; });
                ResizeTester u;
                u.Member(m).Shape(1, 1, 4, 5).Out(7, 4).HalfPixel(hp).Source(row);
                kind == 0 ? u.Nearest() : u.Bilinear();
                const auto got2 = u.Test().got;
                for (int y = 0; y < 7; ++y)
                    for (int x = 0; x < 4; ++x) EXPECT_EQ(ValueAt(m, got2, 1, 5, 4, y, x), 5 - 3 * x);
            }
}

// Half-pixel upscaling: the first outputs map before sample 0 and take it
// with weight 0, the last map past in - 1 and take it (index in - 2, weight
// 1). On the ramp 4·x, x4 on 5 columns: positions (i + 0.5)/4 - 0.5.
TEST_F(ArmCNNResizeTest, HalfPixelUpscalingClampsAtBothEnds) {
    for (ResizeMember m : MembersHere()) {
        SCOPED_TRACE(test::ResizeMemberName(m));
        const auto src = FilledSource(m, 1, 1, 5, 4, [](int, int x) { return 4 * x; });
        const auto got =
            ResizeTester().Member(m).Bilinear().HalfPixel().Shape(1, 1, 5, 4).Out(1, 20).Source(src).Test().got;
        const double want[20] = {0,   0,   0.5,  1.5,  2.5,  3.5,  4.5,  5.5,  6.5, 7.5,
                                 8.5, 9.5, 10.5, 11.5, 12.5, 13.5, 14.5, 15.5, 16,  16};
        for (int x = 0; x < 20; ++x) {
            const double w = m == ResizeMember::I8Grouped ? std::floor(want[x] + 0.5) : want[x];
            EXPECT_EQ(ValueAt(m, got, 1, 4, 20, 0, x), w) << "x " << x;
        }
    }
}

// Wide outputs: tables of more than 512 entries (and row buffers above
// 8 KiB) come from allocator 0 and are all given back; the values are the
// model's, as for stack tables. Width 512 nearest stays on the stack.
TEST_F(ArmCNNResizeTest, WideOutputsTakeScratchFromTheAllocator) {
    for (ResizeMember m : MembersHere())
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(test::ResizeMemberName(m));
            ResizeTester t;
            t.Member(m).Shape(1, 3, 40, 5).Out(4, 513).Threads(2);
            kind == 0 ? t.Nearest() : t.Bilinear();
            const auto r = t.Test();
            EXPECT_GT(r.scratchPeak, 0u);
            EXPECT_EQ(r.scratchInUse, 0u);
        }
    const auto stack = ResizeTester().Nearest().Shape(1, 3, 40, 5).Out(4, 512).Test();
    EXPECT_EQ(stack.scratchPeak, 0u);
}

// Sizes that give nothing to write are done before any split is formed: an
// image count, channel count or output size of 0 (a zero chunk or row step
// would divide by zero or fail the loop's step check). The output is left
// as it was.
TEST_F(ArmCNNResizeTest, EmptySizesDoNothing) {
    const Case empties[] = {
        {0, 4, 4, 5, 8, 8}, {1, 4, 4, 0, 8, 8}, {1, 4, 4, 5, 0, 8}, {1, 4, 4, 5, 8, 0}, {2, 4, 4, 5, 0, 0}};
    for (ResizeMember m : MembersHere())
        for (const Case& c : empties)
            for (int kind = 0; kind < 2; ++kind)
                for (int threads : {1, 4}) {
                    SCOPED_TRACE(::testing::Message() << test::ResizeMemberName(m) << " N " << c.N << " C " << c.C
                                                      << " out " << c.outH << "x" << c.outW);
                    ResizeTester t;
                    t.Member(m).Shape(c.N, c.inH, c.inW, c.C).Out(c.outH, c.outW).Threads(threads);
                    kind == 0 ? t.Nearest() : t.Bilinear();
                    const auto r = t.Run();
                    EXPECT_TRUE(r.executed);
                    for (uint8_t b : r.got) EXPECT_EQ(b, ResizeTester::kPrefill);
                }
}

// An empty input asked for a non-empty output has nothing to sample: false,
// and nothing is read or written.
TEST_F(ArmCNNResizeTest, EmptyInputWithAnOutputIsRefused) {
    for (ResizeMember m : MembersHere())
        for (int kind = 0; kind < 2; ++kind) {
            ResizeTester t;
            t.Member(m).Shape(1, 0, 4, 5).Out(3, 3);
            kind == 0 ? t.Nearest() : t.Bilinear();
            const auto r = t.Run();
            EXPECT_FALSE(r.executed) << test::ResizeMemberName(m);
            for (uint8_t b : r.got) EXPECT_EQ(b, ResizeTester::kPrefill);
        }
}

// The reference resize on the same data: a blocked tensor's planes are
// images of `lanes` channels, compared channel-first (transposed) and
// channel-last. At 2x, 4x and 8x the scales are exact in single precision,
// where the reference forms them, so both sample the same positions; other
// sizes may differ at some indices and are left to the model. The reference
// blends the bottom row into the vertical step (the tail form), so float
// values agree within a few units in the last place, not bit for bit.
template<typename T>
std::vector<double> ReferenceResize(const std::vector<uint8_t>& src, int planes, int lanes, int inH, int inW, int outH,
                                    int outW, int kind, bool ac, bool hp, bool channelFirst) {
    const EStorageDataKind dataKind = sizeof(T) == 2 ? StorageDataKindFloat16 : StorageDataKindFloat32;
    const int e = int(sizeof(T));
    std::vector<uint8_t> in(src.size());
    // [planes, H, W, lanes] -> [planes, lanes, H, W] for the channel-first form.
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < inH; ++y)
            for (int x = 0; x < inW; ++x)
                for (int l = 0; l < lanes; ++l) {
                    const size_t from = ((size_t(p) * inH + y) * inW + x) * lanes + l;
                    const size_t to = channelFirst ? ((size_t(p) * lanes + l) * inH + y) * inW + x : from;
                    std::memcpy(&in[to * e], &src[from * e], size_t(e));
                }
    const std::vector<int> inShape =
        channelFirst ? std::vector<int>{planes, lanes, inH, inW} : std::vector<int>{planes, inH, inW, lanes};
    const std::vector<int> outShape =
        channelFirst ? std::vector<int>{planes, lanes, outH, outW} : std::vector<int>{planes, outH, outW, lanes};
    CPUTensor inT = test::MakeTensor(inShape, dataKind, in.data());
    CPUTensor outT = test::MakeTensor(outShape, dataKind);
    uref::RefCnnResize2DParams params;
    params.resizeKind = kind;
    params.alignCorners = ac;
    params.halfPixel = hp;
    bool ok = false;
    if (channelFirst) {
        uref::RefCnnResize2D<1, T> ref;
        EXPECT_TRUE(ref.Create(params));
        ok = ref.Execute(outT, inT);
    } else {
        uref::RefCnnResize2D<2, T> ref;
        EXPECT_TRUE(ref.Create(params));
        ok = ref.Execute(outT, inT);
    }
    EXPECT_TRUE(ok);
    const std::vector<double> flat = test::WidenedValues(outT);
    std::vector<double> back(flat.size());
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < outH; ++y)
            for (int x = 0; x < outW; ++x)
                for (int l = 0; l < lanes; ++l) {
                    const size_t to = ((size_t(p) * outH + y) * outW + x) * lanes + l;
                    const size_t from = channelFirst ? ((size_t(p) * lanes + l) * outH + y) * outW + x : to;
                    back[to] = flat[from];
                }
    return back;
}

std::vector<double> Widen(ResizeMember m, const std::vector<uint8_t>& bytes) {
    const int e = test::ResizeElementSize(m);
    std::vector<double> v(bytes.size() / size_t(e));
    for (size_t i = 0; i < v.size(); ++i) {
        if (e == 4) {
            float f;
            std::memcpy(&f, &bytes[i * 4], 4);
            v[i] = f;
        } else if (e == 2) {
            uint16_t h;
            std::memcpy(&h, &bytes[i * 2], 2);
            v[i] = KvFloat::HalfBitsToFloat(h);
        } else {
            v[i] = int8_t(bytes[i]);
        }
    }
    return v;
}

TEST_F(ArmCNNResizeTest, PowerOfTwoScalesAgreeWithTheReference) {
    for (ResizeMember m : {ResizeMember::F32Blocked, ResizeMember::F32ChannelLast, ResizeMember::F16Blocked}) {
        if (m == ResizeMember::F16Blocked && !test::ProcessorRunsFP16()) continue;
        for (int factor : {2, 4, 8})
            for (bool up : {true, false})
                for (int kind = 0; kind < 2; ++kind)
                    for (bool hp : {false, true}) {
                        const int small = 3, large = small * factor;
                        const int inS = up ? small : large, outS = up ? large : small;
                        const int N = 1, C = 6;
                        ResizeTester t;
                        const int inW = up ? small + 1 : (small + 1) * factor,
                                  outW = up ? (small + 1) * factor : small + 1;
                        t.Member(m).Shape(N, inS, inW, C).Out(outS, outW).HalfPixel(hp).Seed(uint32_t(factor));
                        kind == 0 ? t.Nearest() : t.Bilinear();
                        SCOPED_TRACE(t.What());
                        const auto r = t.Test();
                        const test::ResizeGeometry g = test::ResizeGeometryOf(m, N, C);
                        const bool channelFirst = m != ResizeMember::F32ChannelLast;
                        const std::vector<double> want =
                            m == ResizeMember::F16Blocked
                                ? ReferenceResize<KvFloat::Float16>(r.src, g.planes, g.lanes, inS, inW, outS, outW,
                                                                    kind, false, hp, channelFirst)
                                : ReferenceResize<float>(r.src, g.planes, g.lanes, inS, inW, outS, outW, kind, false,
                                                         hp, channelFirst);
                        const EStorageDataKind dk =
                            m == ResizeMember::F16Blocked ? StorageDataKindFloat16 : StorageDataKindFloat32;
                        const test::Tolerance tol =
                            kind == 0 ? test::Tolerance::Exact() : test::ToleranceFor(dk).Scaled(4);
                        EXPECT_TRUE(test::ValuesMatch(
                            Widen(m, r.got), want, tol,
                            test::CompareContext{
                                {g.planes, outS, outW, g.lanes}, test::ResizeMemberName(m), dk, t.What()}));
                    }
    }
}

// Resize kinds other than 0 and 1 leave the front end empty; a later good
// Create works; moves hand the implementation over.
TEST_F(ArmCNNResizeTest, FrontEndContract) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon | uarm::CPUFeatureFP16);
    uarm::ArmCNNResize2D<float, 4> blocked;
    EXPECT_FALSE(blocked.IsCreated());
    EXPECT_TRUE(blocked.Create(contexts.creation, 1, false, false, 1, 4, 4, 4, 4, 8, 8));
    EXPECT_TRUE(blocked.IsCreated());
    for (int kind : {-1, 2, 7}) {
        EXPECT_FALSE(blocked.Create(contexts.creation, kind, false, false, 1, 4, 4, 4, 4, 8, 8));
        EXPECT_FALSE(blocked.IsCreated());
    }
    uarm::ArmCNNResize2D<KvFloat::Float16, 4> half;
    EXPECT_FALSE(half.Create(contexts.creation, 2, false, false, 1, 4, 4, 8, 8, 8, 8));
    EXPECT_FALSE(half.IsCreated());
    uarm::ArmCNNResize2D<float, 1> last;
    EXPECT_FALSE(last.Create(contexts.creation, 3, true, true, 1, 4, 4, 3, 8, 8));
    EXPECT_FALSE(last.IsCreated());
    uarm::ArmCNNResize2D<signed char, 2> bytes;
    EXPECT_FALSE(bytes.Create(contexts.creation, 2, false, false, 1, 4, 4, 3, 8, 8));
    EXPECT_FALSE(bytes.IsCreated());

    EXPECT_TRUE(last.Create(contexts.creation, 0, false, false, 1, 2, 2, 1, 4, 4));
    uarm::ArmCNNResize2D<float, 1> moved(std::move(last));
    EXPECT_FALSE(last.IsCreated());
    EXPECT_TRUE(moved.IsCreated());
    const float src[4] = {1, 2, 3, 4};
    float dst[16] = {};
    EXPECT_TRUE(moved.Execute(contexts.execution, 1, 2, 2, 4, 4, src, dst));
    EXPECT_EQ(dst[15], 4.f);
    uarm::ArmCNNResize2D<float, 1> target;
    EXPECT_TRUE(target.Create(contexts.creation, 1, false, false, 1, 2, 2, 1, 4, 4));
    target = std::move(moved);
    EXPECT_FALSE(moved.IsCreated());
    EXPECT_TRUE(target.IsCreated());
    target.Destroy();
    EXPECT_FALSE(target.IsCreated());
}

// The fp16 blends need half-precision arithmetic: without the feature bit
// bilinear is refused; nearest only copies bits and is served.
TEST_F(ArmCNNResizeTest, HalfBilinearNeedsTheFp16Feature) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNResize2D<KvFloat::Float16, 4> half;
    EXPECT_FALSE(half.Create(contexts.creation, 1, false, false, 1, 4, 4, 8, 8, 8, 8));
    EXPECT_FALSE(half.IsCreated());
    EXPECT_TRUE(half.Create(contexts.creation, 0, false, false, 1, 4, 4, 8, 8, 8, 8));
    EXPECT_TRUE(half.IsCreated());
}

using ArmCNNResizeDeathTest = ArmCNNResizeTest;

TEST_F(ArmCNNResizeDeathTest, BrokenArgumentsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon | uarm::CPUFeatureFP16);
    uarm::ArmCNNResize2D<float, 4> blocked;
    KV_EXPECT_CHECK_FAILURE(blocked.Create(contexts.creation, 0, false, false, 1, 4, 4, 8, 8, 8, 8), "b == neonDlp");
    uarm::ArmCNNResize2D<KvFloat::Float16, 4> half;
    KV_EXPECT_CHECK_FAILURE(half.Create(contexts.creation, 1, false, false, 1, 4, 4, 8, 4, 8, 8), "b == neonDlp");
    float data[64] = {};
    KV_EXPECT_CHECK_FAILURE(blocked.Execute(contexts.execution, 1, 2, 2, 2, 2, data, data + 32), "mPtr != nullptr");
    uarm::ArmCNNResize2D<float, 1> last;
    ASSERT_TRUE(last.Create(contexts.creation, 1, false, false, 1, 2, 2, 1, 4, 4));
    uarm::ExecutionContext bare;
    KV_EXPECT_CHECK_FAILURE(last.Execute(bare, 1, 2, 2, 4, 4, data, data + 32),
                            "tid >= 0 && tid < GetMaxThreadCount()");
}

} // namespace arm_cnn_resize_test
} // namespace kova
