// Dropout, ElementWise and FakeQuantize against NumPy.

#include "DNN/Reference/URefCnnDropout.h"
#include "DNN/Reference/URefCnnElementWise.h"
#include "DNN/Reference/URefCnnFakeQuant.h"
#include "EltwiseTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kova {
namespace uref {
namespace element_wise_fake_quant_test {

using test::MakeTensor;

// With default params, Execute copies the input unchanged; with scaleTrain false, each value is
// multiplied by 1 - ratio, e.g. 3.0 * 0.75 = 2.25.
TEST(RefDropout, CopyOrScale) {
    const std::vector<float> values = {1.0f, -2.0f, 0.5f, 3.0f};
    CPUTensor in = MakeTensor<float>(TensorShape{2, 2}, StorageDataKindFloat32, values);
    CPUTensor out = MakeTensor(TensorShape{2, 2}, StorageDataKindFloat32);
    RefCnnDropout<float> copy;
    copy.Create({});
    ASSERT_TRUE(copy.Execute(out, in));
    EXPECT_EQ(test::Elements<float>(out), values);

    RefCnnDropout<float>::Params scale;
    scale.ratio = 0.25f;
    scale.scaleTrain = false;
    RefCnnDropout<float> scaling;
    scaling.Create(scale);
    // Output and input are the same tensor here, and the scaled values are expected to overwrite
    // the input.
    ASSERT_TRUE(scaling.Execute(in, in)); // in place
    EXPECT_EQ(test::Elements<float>(in), (std::vector<float>{0.75f, -1.5f, 0.375f, 2.25f}));

    // fp16: the ratio is rounded to half, then 1 - ratio and the product in half.
    RefCnnDropout<KvFloat::Float16>::Params halfScale;
    halfScale.ratio = 0.1f;
    halfScale.scaleTrain = false;
    RefCnnDropout<KvFloat::Float16> half;
    half.Create(halfScale);
    // The input holds raw half bits because the tensor's storage is read as uint16_t.
    CPUTensor hin = MakeTensor<uint16_t>(TensorShape{1}, StorageDataKindFloat16, test::HalfBits({3.0f}));
    CPUTensor hout = MakeTensor(TensorShape{1}, StorageDataKindFloat16);
    ASSERT_TRUE(half.Execute(hout, hin));
    // keep is rounded to half twice, first the ratio and then 1 - ratio, to follow the operator's
    // fp16 steps.
    const float keep = KvFloat::Float16(1.0f - KvFloat::Float16(0.1f).ToFloat()).ToFloat();
    // Bits are compared, not floats, so even a one-ulp difference in the fp16 product fails.
    EXPECT_EQ(test::Elements<uint16_t>(hout)[0], KvFloat::Float16(3.0f * keep).Bits());

    CPUTensor other = MakeTensor(TensorShape{4}, StorageDataKindFloat32);
    // Both tensors hold four elements, so shapes are expected to be checked, not just element
    // counts.
    EXPECT_FALSE(scaling.Execute(other, out)) << "different shapes";
    // The fp16 instance must reject tensors whose storage kind is not Float16.
    EXPECT_FALSE(half.Execute(out, out)) << "fp32 tensors in the fp16 twin";
}

// Max (IEEE maxNum), Prod and Sum with and without coefficients over three
// inputs; Sum with coefficients is 2a - b + 0.5c by fused multiply-adds.
TEST(RefElementWise, MatchesNumPy) {
    // Manifest columns: case name prefix, element-wise kind as an integer, and "1" when
    // coefficients are used.
    const auto cases = test::ReadManifest("elementwise");
    ASSERT_FALSE(cases.empty()) << "reference data missing";
    for (const auto& c : cases) {
        const int kind = std::stoi(c[1]);
        const bool withCoeffs = c[2] == "1";
        const test::NpyArray want = test::Load(c[0], "out");
        std::vector<CPUTensor> inputs;
        // Every case has exactly three inputs, in0 to in2, and all three are selected by indices
        // {0, 1, 2}.
        for (int k = 0; k < 3; ++k) inputs.push_back(test::FromNpy(test::Load(c[0], "in" + std::to_string(k))));
        // Coefficients are always loaded, but a pointer to them is passed only when the case uses
        // them; otherwise nullptr selects the plain operation.
        const test::NpyArray coeffs = test::Load(c[0], "coeffs");
        // The output's shape and kind are taken from the expected array, so fp16 cases get Float16
        // storage.
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        bool ok;
        // "<f4" is NumPy's little-endian float32 dtype; any other dtype is run through the fp16
        // instance.
        if (want.dtype == "<f4") {
            RefCnnElementWise<float> op;
            op.Create({});
            RefCnnElementWise<float>::Params p;
            p.elementWiseKind = kind;
            op.Create(p);
            const std::vector<float> cf = coeffs.As<float>();
            ok = op.Execute(out, {0, 1, 2}, inputs, withCoeffs ? cf.data() : nullptr);
        } else {
            RefCnnElementWise<KvFloat::Float16> op;
            RefCnnElementWise<KvFloat::Float16>::Params p;
            p.elementWiseKind = kind;
            op.Create(p);
            const std::vector<KvFloat::Float16> cf = coeffs.As<KvFloat::Float16>();
            ok = op.Execute(out, {0, 1, 2}, inputs, withCoeffs ? cf.data() : nullptr);
        }
        ASSERT_TRUE(ok) << c[0];
        // An ulp tolerance of 0 requires bit-exact results, except that NaN matches NaN.
        test::ExpectMatches(out, want, 0, c[0]);
    }
}

TEST(RefElementWise, EdgeCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each input has its NaN at a different position, so both operand orders of the NaN rule are
    // tested.
    CPUTensor a = MakeTensor<float>(TensorShape{3}, StorageDataKindFloat32, {nan, 1.0f, -2.0f});
    CPUTensor b = MakeTensor<float>(TensorShape{3}, StorageDataKindFloat32, {4.0f, nan, -3.0f});
    std::vector<CPUTensor> tensors = {a, b};
    CPUTensor out = MakeTensor(TensorShape{3}, StorageDataKindFloat32);
    RefCnnElementWise<float> op;
    RefCnnElementWise<float>::Params p;
    p.elementWiseKind = dnn::ElementWiseKindMax;
    op.Create(p);
    ASSERT_TRUE(op.Execute(out, {0, 1}, tensors, nullptr));
    // Elementwise, max(NaN, 4) is 4, max(1, NaN) is 1, and max(-2, -3) is -2.
    EXPECT_EQ(test::Elements<float>(out), (std::vector<float>{4.0f, 1.0f, -2.0f})) << "NaN yields the other value";

    // With one selected tensor there is nothing to compare, so b is copied as it is, NaN included.
    ASSERT_TRUE(op.Execute(out, {1}, tensors, nullptr));
    const auto copy = test::Elements<float>(out);
    EXPECT_TRUE(std::isnan(copy[1]));
    EXPECT_EQ(copy[2], -3.0f) << "one selected tensor is copied";

    // The 0x5A fill acts as a sentinel: a rejected call must leave it untouched, so the check also
    // catches partial writes.
    std::memset(out.Data(), 0x5A, out.GetStorage().Size());
    // The list holds two tensors, so index 2 is out of range.
    EXPECT_FALSE(op.Execute(out, {0, 2}, tensors, nullptr)) << "index outside the tensor list";
    EXPECT_EQ(test::Elements<uint32_t>(out)[0], 0x5A5A5A5Au) << "nothing written";
    CPUTensor other = MakeTensor(TensorShape{4}, StorageDataKindFloat32);
    std::vector<CPUTensor> mismatched = {a, other};
    // The second input has shape {4} against the output's {3}.
    EXPECT_FALSE(op.Execute(out, {0, 1}, mismatched, nullptr)) << "an input of another shape";
}

// Per-tensor and per-channel (axis 1, axis -1, and axis 4 wrapping to 1 on a
// rank-3 input), full and narrow ranges, bit depths 8 and 7. The reference
// is the NumPy statement of q = clamp(rint(x * (1/s)) + z), y = (q - z) * s
// in fp32 with ties to even.
TEST(RefFakeQuant, MatchesNumPy) {
    // Manifest columns: case name, axis, number of scale and zero-point pairs, bit depth, and a
    // full-range flag.
    const auto cases = test::ReadManifest("fakequant");
    ASSERT_FALSE(cases.empty()) << "reference data missing";
    for (const auto& c : cases) {
        // Value-initialized, so any field the manifest does not set is zero.
        dnn::DnnOpFakeQuantizeParams params{};
        params.axis = std::stoi(c[1]);
        params.numScaleAndZeroPoints = std::stoi(c[2]);
        params.range.bitDepth = std::stoi(c[3]);
        params.range.fullRange = std::stoi(c[4]);
        const test::NpyArray want = test::Load(c[0], "out");
        CPUTensor in = test::FromNpy(test::Load(c[0], "in"));
        CPUTensor scales = test::FromNpy(test::Load(c[0], "scale"));
        CPUTensor zps = test::FromNpy(test::Load(c[0], "zp"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        bool ok;
        if (want.dtype == "<f4") {
            RefCnnFakeQuant<0, float> op;
            op.Create(params);
            ok = op.Execute(out, in, scales, zps);
        } else {
            RefCnnFakeQuant<0, KvFloat::Float16> op;
            op.Create(params);
            ok = op.Execute(out, in, scales, zps);
        }
        ASSERT_TRUE(ok) << c[0];
        // fp32 and fp16 cases must both match the reference exactly.
        test::ExpectMatches(out, want, 0, c[0]);
    }
}

TEST(RefFakeQuant, EdgeCases) {
    dnn::DnnOpFakeQuantizeParams params{};
    params.range.bitDepth = 8;
    params.range.fullRange = 1;
    params.numScaleAndZeroPoints = 1;
    CPUTensor in = MakeTensor<float>(TensorShape{3}, StorageDataKindFloat32, {0.25f, 100.0f, -100.0f});
    // A single scale of 0.1 and a zero point of 0 are given as 0-d tensors.
    CPUTensor scale = MakeTensor<float>(TensorShape{}, StorageDataKindFloat32, {0.1f});
    CPUTensor zp = MakeTensor<int8_t>(TensorShape{}, StorageDataKindInt8, {0});
    CPUTensor out = MakeTensor(TensorShape{3}, StorageDataKindFloat32);
    RefCnnFakeQuant<0, float> op;
    op.Create(params);
    ASSERT_TRUE(op.Execute(out, in, scale, zp));
    const auto y = test::Elements<float>(out);
    // 0.25 * (1 / 0.1f) gives 2.5, which rounds to 2, so y = 2 * 0.1.
    EXPECT_EQ(y[0], 2.0f * 0.1f) << "round(2.5) ties to even";
    // 100 / 0.1 = 1000 is clamped to 127, the top of the full signed 8-bit range.
    EXPECT_EQ(y[1], 127.0f * 0.1f);
    EXPECT_EQ(y[2], -128.0f * 0.1f);

    params.range.fullRange = 0;
    op.Create(params);
    ASSERT_TRUE(op.Execute(out, in, scale, zp));
    // The narrow range drops -128, so -1000 clamps to -127.
    EXPECT_EQ(test::Elements<float>(out)[2], -127.0f * 0.1f) << "narrow range";

    CPUTensor zero = MakeTensor<float>(TensorShape{}, StorageDataKindFloat32, {0.0f});
    // Stderr is captured so the rejection of a zero scale can be checked for its log message.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(op.Execute(out, in, zero, zp));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quantize scale: "), std::string::npos) << log;
    EXPECT_NE(log.find(" is too small"), std::string::npos) << log;

    // Three scales along an axis of length 4 must fail, since the counts have to agree; z3 is
    // zero-filled by MakeTensor.
    params.numScaleAndZeroPoints = 3;
    params.axis = 1;
    op.Create(params);
    CPUTensor x4 = MakeTensor(TensorShape{2, 4}, StorageDataKindFloat32);
    CPUTensor o4 = MakeTensor(TensorShape{2, 4}, StorageDataKindFloat32);
    CPUTensor s3 = MakeTensor<float>(TensorShape{3}, StorageDataKindFloat32, {0.1f, 0.1f, 0.1f});
    CPUTensor z3 = MakeTensor(TensorShape{3}, StorageDataKindInt8);
    EXPECT_FALSE(op.Execute(o4, x4, s3, z3)) << "3 scales for an axis of 4";
    // On a rank-2 input, axis -3 falls below -rank and is expected to be rejected, while the NumPy
    // cases expect an axis above the rank to wrap.
    params.axis = -3;
    op.Create(params);
    CPUTensor x3 = MakeTensor(TensorShape{2, 3}, StorageDataKindFloat32);
    CPUTensor o3 = MakeTensor(TensorShape{2, 3}, StorageDataKindFloat32);
    EXPECT_FALSE(op.Execute(o3, x3, s3, z3)) << "axis below -rank";
}

} // namespace element_wise_fake_quant_test
} // namespace uref
} // namespace kova
