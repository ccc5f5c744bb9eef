// Resize on literal values: the coordinate records of each rule, strategy
// replacement, bit-exact nearest copies in fp16, and the refusals
// (including outputs the batch loop would overrun).

#include "DataMovementTestUtil.h"

#include "DNN/Reference/URefCnnResize2D.h"
#include "Foundation/KvFloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kova {
namespace test {
namespace resize_test {

using Interp = uref::BilinearResizeHelper::CachedInterp;

std::vector<int> NearestIndices(int in, int out, bool ac, bool hp) {
    std::vector<int> idx(static_cast<size_t>(out) + 1, -1);
    uref::NearestResizeHelper::FillCachedCoords(idx.data(), in, out, uref::ResizeScale(in, out, ac), ac, hp);
    idx.pop_back();
    return idx;
}

TEST(DataMoveResize, NearestIndices) {
    const struct {
        int in, out;
        bool ac, hp;
        std::vector<int> want;
    } cases[] = {
        {4, 8, false, false, {0, 0, 1, 1, 2, 2, 3, 3}},
        {4, 8, false, true, {0, 0, 1, 1, 2, 2, 3, 3}},
        {4, 8, true, false, {0, 0, 1, 1, 2, 2, 3, 3}}, // scale 3/7, rounded: the last is the last
        {8, 3, false, false, {0, 2, 5}},
        {5, 1, true, false, {0}},         // one aligned output: scale 5, index 0
        {4, 4, true, true, {1, 2, 3, 3}}, // i + 0.5 rounds away from zero
        {4, 4, false, true, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NearestIndices(c.in, c.out, c.ac, c.hp), c.want)
            << c.in << "->" << c.out << " ac " << c.ac << " hp " << c.hp;
    }
}

TEST(DataMoveResize, BilinearRecords) {
    std::vector<Interp> r(5, Interp{9, 9, 9.f});
    uref::BilinearResizeHelper::FillCachedInterps(r.data(), 2, 4, uref::ResizeScale(2, 4, false), true);
    const Interp want[] = {{0, 0, 0.75f}, {0, 1, 0.25f}, {0, 1, 0.75f}, {1, 1, 0.25f}, {0, 0, 0.f}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].lo, want[i].lo) << i;
        EXPECT_EQ(r[i].hi, want[i].hi) << i;
        EXPECT_EQ(r[i].frac, want[i].frac) << i;
    }
    // Aligned corners, 3 -> 5: positions 0, 0.5, 1, 1.5, 2.
    std::vector<Interp> a(6);
    uref::BilinearResizeHelper::FillCachedInterps(a.data(), 3, 5, uref::ResizeScale(3, 5, true), false);
    EXPECT_EQ(a[4].lo, 2);
    EXPECT_EQ(a[4].hi, 2);
    EXPECT_EQ(a[3].frac, 0.5f);
}

TEST(DataMoveResize, StrategyFollowsCreate) {
    uref::RefCnnResize2D<1, float> resize;
    const CPUTensor in = TensorOf<float>({1, 1, 1, 2}, {0.f, 4.f});
    CPUTensor out = BlankF({1, 1, 1, 4});
    EXPECT_FALSE(resize.Execute(out, in)) << "no strategy yet";
    uref::RefCnnResize2DParams p;
    p.resizeKind = 2;
    EXPECT_FALSE(resize.Create(p));
    EXPECT_FALSE(resize.Execute(out, in));
    EXPECT_EQ(resize.GetParams().resizeKind, 0) << "parameters kept on refusal";
    p.resizeKind = 0;
    ASSERT_TRUE(resize.Create(p));
    ASSERT_TRUE(resize.Execute(out, in));
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{0, 0, 4, 4}));
    p.resizeKind = 1;
    ASSERT_TRUE(resize.Create(p));
    ASSERT_TRUE(resize.Execute(out, in));
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{0, 2, 4, 4}));
    resize.Destroy();
    EXPECT_FALSE(resize.Execute(out, in));
}

// Nearest sampling moves bits: NaN payloads and signed zeros survive.
TEST(DataMoveResize, HalfNearestCopiesBits) {
    const std::vector<uint16_t> bits = {0x7D01, 0x8000, 0xFC00, 0x3C00};
    CPUTensor in = TensorOf<KvFloat::Float16>({1, 2, 2, 1}, std::vector<KvFloat::Float16>(4));
    std::memcpy(in.Data(), bits.data(), 8);
    CPUTensor out = FilledTensor({1, 4, 4, 1}, StorageDataKindFloat16);
    uref::RefCnnResize2D<2, KvFloat::Float16> resize;
    ASSERT_TRUE(resize.Create(uref::RefCnnResize2DParams()));
    ASSERT_TRUE(resize.Execute(out, in));
    const std::vector<uint16_t> got = ValuesOf<uint16_t>(out);
    EXPECT_EQ(got[0], 0x7D01);
    EXPECT_EQ(got[2], 0x8000);
    EXPECT_EQ(got[15], 0x3C00);
}

TEST(DataMoveResize, Refusals) {
    uref::RefCnnResize2D<1, float> ncs;
    uref::RefCnnResize2D<2, float> nsc;
    uref::RefCnnResize2DParams p;
    p.resizeKind = 1;
    ASSERT_TRUE(ncs.Create(p));
    ASSERT_TRUE(nsc.Create(p));
    const CPUTensor in = TensorOf<float>({2, 3, 2, 2}, IotaF(24, 0));
    // The batch and channel counts come from the input: an output with fewer
    // images or channels would be written past its end.
    const struct {
        const char* what;
        std::vector<int> out;
    } shapes[] = {{"fewer images", {1, 3, 4, 4}}, {"fewer channels", {2, 2, 4, 4}}, {"rank 3", {6, 4, 4}}};
    for (const auto& s : shapes) {
        CPUTensor out = BlankF(s.out);
        EXPECT_FALSE(ncs.Execute(out, in)) << s.what;
        EXPECT_EQ(ValuesOf<float>(out), std::vector<float>(ValuesOf<float>(out).size(), kBlankF));
    }
    CPUTensor fewerChannels = BlankF({2, 4, 4, 2});
    EXPECT_FALSE(nsc.Execute(fewerChannels, TensorOf<float>({2, 2, 2, 3}, IotaF(24, 0))));
    CPUTensor half = FilledTensor({2, 3, 4, 4}, StorageDataKindFloat16);
    EXPECT_FALSE(ncs.Execute(half, in)) << "fp16 output for the fp32 form";
    CPUTensor padded = BlankF({2, 3, 4, 4});
    padded.Strides()[2] = 5;
    EXPECT_FALSE(ncs.Execute(padded, in)) << "padded rows";
}

// An image without rows or columns has no sample to repeat: every clamped
// index would be -1, a read before the data. A planned buffer keeps its
// memory when its shape shrinks to nothing, so such an input arrives with
// storage behind it; both kinds and both families refuse it and leave the
// output as it was.
CPUTensor EmptyView(const std::vector<int>& shape) {
    std::vector<int> backed = shape;
    for (int& d : backed) d = std::max(d, 1);
    CPUTensor t = BlankF(backed);
    t.SetShape(TensorShape(static_cast<int>(shape.size()), shape.data()));
    EXPECT_TRUE(t.UpdateStrides());
    return t;
}

TEST(DataMoveResize, EmptyInputHasNothingToSample) {
    const struct {
        int kind;
        std::vector<int> in, out; // NCHW
    } cases[] = {
        {0, {1, 2, 0, 3}, {1, 2, 2, 3}},
        {1, {1, 2, 0, 3}, {1, 2, 2, 3}},
        {0, {1, 2, 3, 0}, {1, 2, 3, 2}},
        {1, {1, 2, 3, 0}, {1, 2, 3, 2}},
    };
    for (const auto& c : cases) {
        uref::RefCnnResize2DParams p;
        p.resizeKind = c.kind;
        uref::RefCnnResize2D<1, float> ncs;
        ASSERT_TRUE(ncs.Create(p));
        const CPUTensor in = EmptyView(c.in);
        ASSERT_TRUE(in.IsCreated());
        CPUTensor out = BlankF(c.out);
        EXPECT_FALSE(ncs.Execute(out, in)) << "kind " << c.kind;
        EXPECT_EQ(ValuesOf<float>(out), std::vector<float>(ValuesOf<float>(out).size(), kBlankF));

        uref::RefCnnResize2D<2, float> nsc;
        ASSERT_TRUE(nsc.Create(p));
        const CPUTensor inNsc = EmptyView({c.in[0], c.in[2], c.in[3], c.in[1]});
        CPUTensor outNsc = BlankF({c.out[0], c.out[2], c.out[3], c.out[1]});
        EXPECT_FALSE(nsc.Execute(outNsc, inNsc)) << "kind " << c.kind;
        EXPECT_EQ(ValuesOf<float>(outNsc), std::vector<float>(ValuesOf<float>(outNsc).size(), kBlankF));
    }
}

} // namespace resize_test
} // namespace test
} // namespace kova
