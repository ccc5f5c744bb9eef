// Two-dimensional resize of int8 channel groups: bit for bit against the
// fixed-point model (weights trunc(w·4096 + 0.5), the two vertical forms by
// position), the buffered/unbuffered switch at a vertical scale of 1.75,
// exact reproduction at equal sizes, and within one code of the float
// reference on the same (dequantised) data.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DNN/Reference/URefCnnResize2D.h"
#include "PP/ArmPP/ArmCNN/ResizeTester.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace arm_cnn_resize_int8_test {

using test::ResizeMember;
using test::ResizeTester;

using ArmCNNResizeInt8Test = test::ArmPPFourThreadTest;

struct Case {
    int N, inH, inW, C, outH, outW;
};

// C 3 (one group of four), 8 (form A only), 12 (8 in form A, 4 in form B),
// 5 (padded to 8); 4-channel rows of 10 (pixels 8 and 9 in form B) and of
// 16; vertical scales 1.75 (buffered) and 1.8, 2, 4 (unbuffered); a
// single input column with a shrinking height (stays buffered).
const Case kCases[] = {
    {1, 5, 7, 3, 9, 10}, {1, 5, 7, 8, 9, 13},  {2, 6, 6, 12, 3, 4}, {1, 7, 9, 3, 4, 10},  {1, 7, 9, 12, 4, 10},
    {1, 9, 5, 3, 5, 10}, {1, 9, 5, 12, 5, 11}, {1, 8, 6, 5, 4, 16}, {1, 16, 8, 4, 4, 10}, {1, 9, 1, 3, 4, 10},
    {1, 9, 1, 8, 4, 7},  {1, 1, 6, 4, 3, 17},  {2, 4, 4, 16, 4, 4}, {1, 3, 2, 20, 7, 9},  {1, 6, 6, 2, 6, 6},
};

TEST_F(ArmCNNResizeInt8Test, MatchesTheFixedPointModel) {
    uint32_t seed = 1;
    for (const Case& c : kCases)
        for (int kind = 0; kind < 2; ++kind)
            for (int flags = 0; flags < 4; ++flags)
                for (int threads : {1, 3}) {
                    ResizeTester t;
                    t.Member(ResizeMember::I8Grouped).Shape(c.N, c.inH, c.inW, c.C).Out(c.outH, c.outW);
                    t.AlignCorners(flags & 1).HalfPixel((flags & 2) != 0).Seed(seed++).Threads(threads);
                    kind == 0 ? t.Nearest() : t.Bilinear();
                    t.Test();
                }
}

// Weights 0 and 4096 reproduce the codes: equal sizes without aligned
// corners give back the input bytes, last row and column included, over the
// whole int8 range.
TEST_F(ArmCNNResizeInt8Test, EqualSizesReproduceTheBytes) {
    for (int C : {3, 4, 8, 12})
        for (int kind = 0; kind < 2; ++kind)
            for (bool hp : {false, true}) {
                ResizeTester t;
                t.Member(ResizeMember::I8Grouped).Shape(2, 5, 11, C).Out(5, 11).HalfPixel(hp).Seed(uint32_t(C));
                kind == 0 ? t.Nearest() : t.Bilinear();
                const auto r = t.Test();
                EXPECT_EQ(r.got, r.src) << "C " << C << " kind " << kind << " hp " << hp;
            }
}

// The vertical scale 1.75 stays buffered, just above it runs unbuffered; the
// bytes are the model's either way (the model knows no variants), so the
// two variants of each pair give the same bytes.
TEST_F(ArmCNNResizeInt8Test, VariantSwitchKeepsTheBytes) {
    for (int C : {4, 12})
        for (const int inH : {7, 15}) { // 7 -> 4: 1.75; 15 -> 8: 1.875
            ResizeTester t;
            t.Member(ResizeMember::I8Grouped).Bilinear().Shape(1, inH, 9, C).Out(inH == 7 ? 4 : 8, 13).Seed(7);
            t.Test();
        }
    // A 4-channel single column shrinking by 3: the buffered 4-channel
    // variant (the unbuffered one needs a right neighbour).
    ResizeTester().Member(ResizeMember::I8Grouped).Bilinear().Shape(1, 12, 1, 4).Out(4, 5).Test();
}

// The float reference on the codes as values (one shared quantisation, so
// the scale drops out) at 2x, 4x and 8x: the fixed-point result is within
// one code of the reference rounded.
TEST_F(ArmCNNResizeInt8Test, WithinOneCodeOfTheFloatReference) {
    for (int factor : {2, 4, 8})
        for (bool up : {true, false})
            for (bool hp : {false, true})
                for (int C : {4, 12}) {
                    const int small = 3, large = small * factor;
                    const int inH = up ? small : large, outH = up ? large : small;
                    const int inW = up ? small + 2 : (small + 2) * factor, outW = up ? (small + 2) * factor : small + 2;
                    ResizeTester t;
                    t.Member(ResizeMember::I8Grouped).Bilinear().HalfPixel(hp).Shape(1, inH, inW, C).Out(outH, outW);
                    SCOPED_TRACE(t.What());
                    const auto r = t.Seed(uint32_t(factor * 10 + C)).Test();
                    std::vector<float> values(r.src.size());
                    for (size_t i = 0; i < values.size(); ++i) values[i] = float(int8_t(r.src[i]));
                    CPUTensor in = test::MakeTensorOf({1, inH, inW, C}, StorageDataKindFloat32, values);
                    CPUTensor out = test::MakeTensor({1, outH, outW, C}, StorageDataKindFloat32);
                    uref::RefCnnResize2D<2, float> ref;
                    uref::RefCnnResize2DParams params;
                    params.resizeKind = 1;
                    params.halfPixel = hp;
                    ASSERT_TRUE(ref.Create(params));
                    ASSERT_TRUE(ref.Execute(out, in));
                    const auto want = test::ValuesOf<float>(out);
                    int worst = 0;
                    for (size_t i = 0; i < want.size(); ++i)
                        worst = std::max(worst, std::abs(int(int8_t(r.got[i])) - int(std::lround(want[i]))));
                    EXPECT_LE(worst, 1);
                }
}

} // namespace arm_cnn_resize_int8_test
} // namespace kova
