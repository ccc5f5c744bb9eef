// Crop and Pad: the forms' refusals, the fill bit patterns, and the hostile
// arguments that would otherwise address memory outside the tensors.
//
// Crop is Caffe's: the box size comes from the output (the reference
// tensor's shape), the start from offsets that cover every axis from `axis`
// on (one for all, or one each). ONNX's Crop (border/scale) is a different
// operator; its imported form is Slice.

#include "DataMovementTestUtil.h"

#include "DNN/DnnOpParams.h"
#include "DNN/Reference/URefCnnCrop.h"
#include "DNN/Reference/URefCnnPad.h"
#include "Foundation/KvFloat.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>

namespace kova {
namespace test {
namespace crop_pad_test {

using uref::PadArray;

SizeLimitedArray<int, int, MaxTensorDim> Offsets(std::initializer_list<int> v) {
    return {v};
}

uref::RefCnnCropParams CropParams(int axis, bool spatial, std::initializer_list<int> offsets) {
    uref::RefCnnCropParams p;
    p.axis = axis;
    p.spatial = spatial;
    p.offsets = Offsets(offsets);
    return p;
}

TEST(DataMoveCrop, ParamsFromTheOperatorRecord) {
    dnn::DnnOpCropParams op{};
    op.activation.activationKind = 1;
    op.axis = -2;
    op.useSpatialAxes = 7;
    op.offsets = {1, 2};
    const uref::RefCnnCropParams params(op);
    EXPECT_EQ(params.axis, -2);
    EXPECT_TRUE(params.spatial);
    EXPECT_EQ(params.offsets, Offsets({1, 2}));

    dnn::DnnOpPadParams pad{};
    pad.boundaryMode = dnn::PadBoundaryModeReflect;
    EXPECT_EQ(uref::RefCnnPadParams(pad).boundaryMode, dnn::PadBoundaryModeReflect);
}

TEST(DataMoveCrop, EachFormServesOneKindOfOperator) {
    uref::RefCnnCrop<0> any;
    uref::RefCnnCrop<1> ncs;
    uref::RefCnnCrop<2> nsc;
    uref::RefCnnCrop<7> blocked;
    EXPECT_FALSE(any.Create(CropParams(1, true, {1})));
    EXPECT_TRUE(any.Create(CropParams(1, false, {1})));
    EXPECT_FALSE(ncs.Create(CropParams(0, false, {1})));
    EXPECT_TRUE(ncs.Create(CropParams(0, true, {1})));
    EXPECT_FALSE(nsc.Create(CropParams(0, false, {})));
    EXPECT_FALSE(blocked.Create(CropParams(0, false, {})));
    EXPECT_EQ(any.GetParams().offsets[0], 1);
}

TEST(DataMoveCrop, OffsetsMustFitTheAxesTheyCover) {
    const CPUTensor in = TensorOf<int32_t>({2, 3, 4, 5}, Iota32(120));
    CPUTensor out = Blank32({2, 3, 2, 2});
    EXPECT_TRUE(uref::CropImplBfr(out, in, 2, Offsets({2, 3})));
    EXPECT_EQ(ValuesOf<int32_t>(out)[0], 2 * 5 + 3);
    EXPECT_FALSE(uref::CropImplBfr(out, in, 1, Offsets({2, 3}))) << "two offsets for three axes";

    // Spatial forms: a 3-D crop takes none, one or three offsets.
    const CPUTensor volume = TensorOf<int32_t>({1, 1, 3, 3, 3}, Iota32(27));
    CPUTensor cube = Blank32({1, 1, 2, 2, 2});
    EXPECT_FALSE(uref::CropSpatialImplNCS(cube, volume, Offsets({1, 1})));
    ASSERT_TRUE(uref::CropSpatialImplNCS(cube, volume, Offsets({1})));
    EXPECT_EQ(ValuesOf<int32_t>(cube), (std::vector<int32_t>{13, 14, 16, 17, 22, 23, 25, 26}));
}

// NCS 2-D input 4×5, output 2×3: offsets (2, 2) fit, (3, 2) leave the input.
TEST(DataMoveCrop, SpatialWindowMustLieInsideTheInput) {
    const CPUTensor in = TensorOf<int32_t>({1, 1, 4, 5}, Iota32(20));
    CPUTensor out = Blank32({1, 1, 2, 3});
    ASSERT_TRUE(uref::CropSpatialImplNCS(out, in, Offsets({2, 2})));
    EXPECT_EQ(ValuesOf<int32_t>(out), (std::vector<int32_t>{12, 13, 14, 17, 18, 19}));
    CPUTensor untouched = Blank32({1, 1, 2, 3});
    EXPECT_FALSE(uref::CropSpatialImplNCS(untouched, in, Offsets({3, 2})));
    EXPECT_FALSE(uref::CropSpatialImplNCS(untouched, in, Offsets({2, 3})));
    EXPECT_EQ(ValuesOf<int32_t>(untouched), std::vector<int32_t>(6, -99));
}

// Negative offsets would read before the input; the any-layout form also
// checks the far end of the box, which shape inference normally guarantees.
TEST(DataMoveCrop, NegativeOffsetsAndBoxesOutsideTheInputAreRefused) {
    EXPECT_FALSE(uref::RefCnnCrop<0>().Create(CropParams(1, false, {-1})));
    EXPECT_FALSE(uref::RefCnnCrop<2>().Create(CropParams(0, true, {0, -2})));

    const CPUTensor in = TensorOf<int32_t>({1, 2, 4, 4}, Iota32(32));
    CPUTensor out = Blank32({1, 2, 2, 2});
    EXPECT_FALSE(uref::CropImplBfr(out, in, 2, Offsets({-1, 0})));
    EXPECT_FALSE(uref::CropImplBfr(out, in, 2, Offsets({3, 0})));
    EXPECT_FALSE(uref::CropImplBfr(out, in, 2, Offsets({INT_MAX, 0})));
    EXPECT_FALSE(uref::CropImplBfr(out, in, -5, Offsets({1})));
    EXPECT_FALSE(uref::CropSpatialImplNCS(out, in, Offsets({-1})));
    EXPECT_FALSE(uref::CropSpatialImplNSC(out, in, Offsets({-1, 0})));
    const CPUTensor blocked = TensorOf<int32_t>({1, 1, 4, 4, 4}, Iota32(64), 3);
    CPUTensor blockedOut = Blank32({1, 1, 2, 2, 4});
    EXPECT_FALSE(uref::CropSpatialImplNCScB(blockedOut, blocked, Offsets({0, -1})));
    EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(8, -99));
    ASSERT_TRUE(uref::CropSpatialImplNCScB(blockedOut, blocked, Offsets({1, 2})));
    EXPECT_EQ(ValuesOf<int32_t>(blockedOut)[0], (1 * 4 + 2) * 4);
}

// ---------------------------------------------------------------- Pad

PadArray Pads(std::initializer_list<long long> v) {
    return {v};
}

template<int L = 0>
bool Pad(int mode, CPUTensor& out, const CPUTensor& in, const PadArray& begin, const PadArray& end,
         float floatFill = 0.0f, int64_t intFill = 0) {
    uref::RefCnnPad<L> pad;
    uref::RefCnnPadParams params;
    params.boundaryMode = mode;
    pad.Create(params);
    return pad.Execute(out, in, begin, end, floatFill, intFill);
}

TEST(DataMovePad, BoundaryModesOnOneRow) {
    const CPUTensor in = TensorOf<int32_t>({1, 3}, {1, 2, 3});
    const struct {
        int mode;
        std::vector<int32_t> expected;
    } cases[] = {
        {dnn::PadBoundaryModeConstant, {0, 0, 1, 2, 3, 0, 0}},
        {dnn::PadBoundaryModeEdge, {1, 1, 1, 2, 3, 3, 3}},
        {dnn::PadBoundaryModeReflect, {3, 2, 1, 2, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        CPUTensor out = Blank32({1, 7});
        ASSERT_TRUE(Pad(c.mode, out, in, Pads({0, 2}), Pads({0, 2}))) << c.mode;
        EXPECT_EQ(ValuesOf<int32_t>(out), c.expected) << c.mode;
    }
}

// The fill is the output's own bit pattern: the float fill converted for the
// float kinds, the low bytes of the 64-bit integer fill for the others.
TEST(DataMovePad, FillBitPatterns) {
    const struct {
        EStorageDataKind kind;
        float floatFill;
        int64_t intFill;
        uint64_t bits;
    } cases[] = {
        {StorageDataKindFloat16, 1.5f, 7, 0x3E00},
        {StorageDataKindFloat16, -0.0f, 7, 0x8000},
        {StorageDataKindFloat32, 1.5f, 7, 0x3FC00000},
        {StorageDataKindFloat64, 1.5f, 7, 0x3FF8000000000000ull},
        {StorageDataKindInt8, 1.5f, -1, 0xFF},
        {StorageDataKindInt8, 1.5f, 257, 0x01},
        {StorageDataKindUInt8, 1.5f, 255, 0xFF},
        {StorageDataKindInt32, 1.5f, -2, 0xFFFFFFFE},
        {StorageDataKindInt64, 1.5f, INT64_MIN, 0x8000000000000000ull},
    };
    for (const auto& c : cases) {
        const int size = StorageDataKindInfo::GetElementSize(c.kind);
        const CPUTensor in = FilledTensor({1}, c.kind, 0x11);
        CPUTensor out = FilledTensor({3}, c.kind, 0xAB);
        ASSERT_TRUE(Pad(dnn::PadBoundaryModeConstant, out, in, Pads({1}), Pads({1}), c.floatFill, c.intFill)) << c.kind;
        const std::vector<uint8_t> bytes = BytesOf(out);
        uint64_t first = 0;
        uint64_t last = 0;
        std::memcpy(&first, bytes.data(), size);
        std::memcpy(&last, bytes.data() + 2 * size, size);
        EXPECT_EQ(first, c.bits) << GetStorageDataKindName(c.kind);
        EXPECT_EQ(last, c.bits) << GetStorageDataKindName(c.kind);
        EXPECT_EQ(bytes[size], 0x11);
    }
}

// Everything that would address outside the tensors is refused before the
// first write: negative pads (cropping), pads beyond 32 bits, outputs that are
// not input plus pads, a pad count other than the rank, Reflect pads that
// reach the axis extent (no second element to mirror to), and modes other
// than Constant, Edge and Reflect (whose pads the engine would leave stale).
TEST(DataMovePad, HostilePadsAreRefusedBeforeAnyWrite) {
    const CPUTensor in = TensorOf<int32_t>({2, 3}, Iota32(6, 1));
    const CPUTensor row = TensorOf<int32_t>({1, 3}, {1, 2, 3});
    const CPUTensor empty = Blank32({2, 0}); // no storage: no border element to repeat
    const struct {
        const char* what;
        int mode;
        std::vector<int> outShape;
        PadArray begin;
        PadArray end;
        const CPUTensor* src = nullptr; // `in` when null
    } cases[] = {
        {"negative begin pad", 0, {2, 3}, Pads({0, -1}), Pads({0, 1})},
        {"negative end pad", 1, {2, 2}, Pads({0, 0}), Pads({0, -1})},
        {"pad beyond 32 bits", 0, {2, 3}, Pads({0, 1ll << 32}), Pads({0, -(1ll << 32)})},
        {"output larger than input plus pads", 0, {2, 6}, Pads({0, 1}), Pads({0, 1})},
        {"output smaller than input plus pads", 0, {2, 4}, Pads({0, 1}), Pads({0, 1})},
        {"too few pads", 0, {2, 5}, Pads({1}), Pads({1})},
        {"too many pads", 0, {2, 5}, Pads({0, 1, 0}), Pads({0, 1, 0})},
        {"begin and end counts differ", 0, {2, 4}, Pads({0, 1}), Pads({0})},
        {"reflect pad equal to the extent", 4, {2, 6}, Pads({0, 3}), Pads({0, 0})},
        {"reflect end pad beyond the extent", 4, {2, 8}, Pads({0, 0}), Pads({0, 5})},
        {"reflect over an axis of one", 4, {4, 3}, Pads({2, 0}), Pads({0, 0}), &row},
        {"edge of an empty axis", 1, {2, 2}, Pads({0, 1}), Pads({0, 1}), &empty},
        {"mode 2", 2, {2, 5}, Pads({0, 1}), Pads({0, 1})},
        {"mode 3 (no wrap padding)", 3, {2, 5}, Pads({0, 1}), Pads({0, 1})},
        {"mode -1", -1, {2, 5}, Pads({0, 1}), Pads({0, 1})},
    };
    for (const auto& c : cases) {
        CPUTensor out = Blank32(c.outShape);
        EXPECT_FALSE(Pad(c.mode, out, c.src ? *c.src : in, c.begin, c.end)) << c.what;
        EXPECT_EQ(ValuesOf<int32_t>(out), std::vector<int32_t>(out.ElementCount(), -99)) << c.what;
    }
    // The largest Reflect pad is the extent minus one.
    CPUTensor out = Blank32({2, 7});
    ASSERT_TRUE(Pad(dnn::PadBoundaryModeReflect, out, in, Pads({0, 2}), Pads({0, 2})));
    EXPECT_EQ(ValuesOf<int32_t>(out), (std::vector<int32_t>{3, 2, 1, 2, 3, 2, 1, 6, 5, 4, 5, 6, 5, 4}));
}

TEST(DataMovePad, NoPadsIsAPlainCopy) {
    const CPUTensor in = TensorOf<int64_t>({2, 2}, {1, -2, 3, INT64_MIN});
    CPUTensor out = TensorOf<int64_t>({2, 2}, {0, 0, 0, 0});
    ASSERT_TRUE(Pad(dnn::PadBoundaryModeEdge, out, in, Pads({0, 0}), Pads({0, 0})));
    EXPECT_EQ(BytesOf(out), BytesOf(in));
    const CPUTensor scalar = TensorOf<float>({}, {2.5f});
    CPUTensor scalarOut = TensorOf<float>({}, {0.0f});
    ASSERT_TRUE(Pad(dnn::PadBoundaryModeConstant, scalarOut, scalar, Pads({}), Pads({})));
    EXPECT_EQ(ValuesOf<float>(scalarOut), std::vector<float>{2.5f});
}

// NCScB, 3 channels in one block of 4: a spatial pad keeps the blocks as they
// are (padding lanes of padded positions take the fill like any other lane);
// a channel pad of 1 in front gives 4 channels, channel 0 being the fill.
TEST(DataMovePad, BlockedChannelFirstSpatialAndChannelPads) {
    const CPUTensor in = TensorOf<float>({1, 1, 1, 4}, {1, 2, 3, 0}, 3);
    CPUTensor spatial = TensorOf<float>({1, 1, 2, 4}, std::vector<float>(8, -1), 3);
    ASSERT_TRUE(Pad<7>(dnn::PadBoundaryModeConstant, spatial, in, Pads({0, 0, 1}), Pads({0, 0, 0}), 9));
    EXPECT_EQ(ValuesOf<float>(spatial), (std::vector<float>{9, 9, 9, 9, 1, 2, 3, 0}));

    CPUTensor channel = TensorOf<float>({1, 1, 1, 4}, std::vector<float>(4, -1), 4);
    ASSERT_TRUE(Pad<7>(dnn::PadBoundaryModeConstant, channel, in, Pads({0, 1, 0}), Pads({0, 0, 0}), 9));
    EXPECT_EQ(ValuesOf<float>(channel), (std::vector<float>{9, 1, 2, 3}));
    EXPECT_EQ(channel.Packing().channels, 4);

    // Padding 3 channels by 2 gives 5: the second block holds one channel and
    // zeros, whatever the fill.
    CPUTensor two = TensorOf<float>({1, 2, 1, 4}, std::vector<float>(8, -1), 5);
    ASSERT_TRUE(Pad<7>(dnn::PadBoundaryModeEdge, two, in, Pads({0, 0, 0}), Pads({0, 2, 0}), 9));
    EXPECT_EQ(ValuesOf<float>(two), (std::vector<float>{1, 2, 3, 3, 3, 0, 0, 0}));
}

TEST(DataMovePad, BlockedPadsPerLogicalAxis) {
    const CPUTensor in = TensorOf<float>({1, 1, 1, 4}, {1, 2, 3, 0}, 3);
    CPUTensor out = TensorOf<float>({1, 1, 1, 4}, std::vector<float>(4, -1), 4);
    EXPECT_FALSE(Pad<7>(0, out, in, Pads({0, 1, 0, 0}), Pads({0, 0, 0, 0}))) << "one pad per blocked axis";
    EXPECT_FALSE(Pad<8>(0, out, in, Pads({0, 0, 1, 0}), Pads({0, 0, 0, 0})));
    EXPECT_FALSE(Pad<7>(0, out, in, Pads({0, -1, 0}), Pads({0, 2, 0}))) << "negative channel pad";
    EXPECT_FALSE(Pad<8>(0, out, in, Pads({0, 0, -1}), Pads({0, 0, 2})));
    EXPECT_EQ(ValuesOf<float>(out), std::vector<float>(4, -1));
    // NSCcB [N, W, Cb, B]: the channel pads are the last entries.
    ASSERT_TRUE(Pad<8>(dnn::PadBoundaryModeConstant, out, in, Pads({0, 0, 0}), Pads({0, 0, 1}), 9));
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{1, 2, 3, 9}));
}

TEST(DataMovePad, PadsFromATensor) {
    PadArray begin;
    PadArray end;
    ASSERT_TRUE(uref::LoadPadsFromTensor(TensorOf<int64_t>({8}, {0, 1, 2, 3, 4, 5, 6, 7}), begin, end));
    EXPECT_EQ(begin, Pads({0, 1, 2, 3}));
    EXPECT_EQ(end, Pads({4, 5, 6, 7}));
    ASSERT_TRUE(uref::LoadPadsFromTensor(TensorOf<int32_t>({2, 2}, {1, -2, 3, 4}), begin, end));
    EXPECT_EQ(begin, Pads({1, -2}));
    EXPECT_EQ(end, Pads({3, 4}));

    const struct {
        const char* what;
        CPUTensor pads;
    } refused[] = {
        {"odd count", TensorOf<int64_t>({7}, std::vector<int64_t>(7, 0))},
        {"rank 0", TensorOf<int64_t>({}, {0})},
        {"more than 8 per side", TensorOf<int64_t>({18}, std::vector<int64_t>(18, 0))},
        {"fp32", TensorOf<float>({2}, {1, 1})},
        {"u8", TensorOf<uint8_t>({2}, {1, 1})},
        {"not created", FilledTensor({0}, StorageDataKindInt64)},
    };
    for (const auto& c : refused) {
        PadArray b = Pads({9});
        PadArray e = Pads({9});
        EXPECT_FALSE(uref::LoadPadsFromTensor(c.pads, b, e)) << c.what;
        EXPECT_EQ(b, Pads({9})) << c.what;
    }
}

} // namespace crop_pad_test
} // namespace test
} // namespace kova
