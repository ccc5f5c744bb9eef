// The reference script's resize and crop-and-resize cases run through the
// algorithms in fp32 and fp16. Nearest sampling copies values, so its
// output must match byte for byte; bilinear outputs are compared with the
// double-precision blend within the tolerance each case carries (the
// algorithm blends in single precision with fused multiply-adds, and fp16
// rounds once at the store). Outputs start filled with 0xAB.

#include "DataMovementTestUtil.h"

#include "DNN/Reference/URefCnnCropResize.h"
#include "DNN/Reference/URefCnnResize2D.h"
#include "Foundation/KvFloat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace test {
namespace resample_numpy_test {

constexpr const char* kDataDir = KOVA_TEST_DATA_DIR "/resample";

std::vector<int> ShapeOf(const NpyArray& a) {
    return std::vector<int>(a.shape.begin(), a.shape.end());
}

// Widens either element kind to double so that one comparison loop serves fp16 and fp32 against
// the double-precision reference; fp16 values are read as raw bits and converted, and any kind
// other than fp16 is read as float.
std::vector<double> AsDoubles(const CPUTensor& t) {
    std::vector<double> v;
    if (t.DataKind() == StorageDataKindFloat16) {
        for (uint16_t bits : ValuesOf<uint16_t>(t)) v.push_back(KvFloat::HalfBitsToFloat(bits));
    } else {
        for (float f : ValuesOf<float>(t)) v.push_back(f);
    }
    return v;
}

void ExpectResampled(const MoveCase& c, const CPUTensor& out, const NpyArray& expected) {
    const double tol = c.Real("tol");
    // A zero tolerance marks a case that must match byte for byte, as nearest sampling does.
    if (tol == 0) return ExpectBytes(out, expected);
    const std::vector<double> want = expected.As<double>();
    const std::vector<double> got = AsDoubles(out);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // ASSERT rather than EXPECT, so a wrong blend reports only its first element instead of
        // flooding the log.
        ASSERT_NEAR(got[i], want[i], tol) << "element " << i;
    }
}

template<int L, typename T>
void RunResize(const MoveCase& c, const Arrays& a) {
    uref::RefCnnResize2D<L, T> resize;
    uref::RefCnnResize2DParams p;
    p.resizeKind = c.Int("kind");
    p.alignCorners = c.Int("ac") != 0;
    p.halfPixel = c.Int("hp") != 0;
    ASSERT_TRUE(resize.Create(p));
    // The output takes its kind from the input's NumPy dtype, so an fp16 case also writes an fp16
    // output; its default fill lets unwritten elements show up.
    CPUTensor out = FilledTensor(ShapeOf(a.out[0]), KindOfDtype(a.in[0].dtype));
    ASSERT_TRUE(resize.Execute(out, TensorFromNpy(a.in[0])));
    ExpectResampled(c, out, a.out[0]);
}

template<int L, typename T>
void RunCropResize(const MoveCase& c, const Arrays& a) {
    uref::RefCnnCropAndResize<L, T> crop;
    uref::RefCnnCropAndResizeParams p;
    p.resizeKind = c.Int("kind");
    p.cropH = c.Int("croph");
    p.cropW = c.Int("cropw");
    p.extrapolationValue = static_cast<float>(c.Real("extrap"));
    ASSERT_TRUE(crop.Create(p));
    // The channel count is optional in the case record; 0 is passed when it is absent. The same
    // count goes to both the output and the image input.
    const int channels = c.kv.count("cin") ? c.Int("cin") : 0;
    CPUTensor out = FilledTensor(ShapeOf(a.out[0]), KindOfDtype(a.in[0].dtype), 0xAB, channels);
    ASSERT_TRUE(crop.Execute(out, TensorFromNpy(a.in[0], channels), TensorFromNpy(a.in[1]), TensorFromNpy(a.in[2])));
    ExpectResampled(c, out, a.out[0]);
}

class ResampleNumPy : public ::testing::TestWithParam<MoveCase> {};

TEST_P(ResampleNumPy, MatchesReference) {
    const MoveCase& c = GetParam();
    const Arrays a = LoadArrays(kDataDir, c);
    ASSERT_FALSE(HasFailure());
    // Only the little-endian half dtype selects the Float16 form; every other dtype runs the float
    // form.
    const bool half = a.in[0].dtype == "<f2";
    const int layout = c.Int("layout");
    const std::string op = c.Get("op");
    if (op == "resize") {
        if (layout == 1) return half ? RunResize<1, KvFloat::Float16>(c, a) : RunResize<1, float>(c, a);
        return half ? RunResize<2, KvFloat::Float16>(c, a) : RunResize<2, float>(c, a);
    }
    if (op == "crop_resize") {
        if (layout == 1) {
            return half ? RunCropResize<1, KvFloat::Float16>(c, a) : RunCropResize<1, float>(c, a);
        }
        if (layout == 2) {
            return half ? RunCropResize<2, KvFloat::Float16>(c, a) : RunCropResize<2, float>(c, a);
        }
        // Any layout other than 1 or 2 falls through to the layout-7 form.
        return half ? RunCropResize<7, KvFloat::Float16>(c, a) : RunCropResize<7, float>(c, a);
    }
    FAIL() << "unknown op " << op;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResampleNumPy, ::testing::ValuesIn(LoadMoveCases(kDataDir, {"resize", "crop_resize"})),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.Name(); });

} // namespace resample_numpy_test
} // namespace test
} // namespace kova
