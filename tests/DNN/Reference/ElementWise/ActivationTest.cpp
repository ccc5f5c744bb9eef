// Activation: the 21 kinds in fp32 and fp16 against NumPy statements of each
// formula, and against the ONNX operator definitions through Debian's node
// tests (HardSigmoid, HardSwish, Selu, Softsign, ThresholdedRelu, PRelu,
// Softplus, Tanh, Sigmoid, Relu, LeakyRelu, Clip).

#include "DNN/Reference/URefCnnActivation.h"
#include "EltwiseTestSupport.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestEmulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace kova {
namespace uref {
namespace activation_test {

using test::MakeTensor;

template<typename T>
bool RunActivation(int kind, float alpha, float beta, CPUTensor& out, const CPUTensor& in,
                   const CPUTensor& slope = CPUTensor(), ETensorLayoutKind layout = TensorLayoutKindNoLayout) {
    RefCnnActivation<T> op;
    RefCnnActivationParams params;
    params.kind = kind;
    params.alpha = alpha;
    params.beta = beta;
    if (!op.Create(params, slope, false)) return false;
    return op.Execute(out, in, layout);
}

bool RunOnTensor(int kind, float alpha, float beta, CPUTensor& out, const CPUTensor& in,
                 const CPUTensor& slope = CPUTensor(), ETensorLayoutKind layout = TensorLayoutKindNoLayout) {
    if (in.DataKind() == StorageDataKindFloat32) return RunActivation<float>(kind, alpha, beta, out, in, slope, layout);
    return RunActivation<KvFloat::Float16>(kind, alpha, beta, out, in, slope, layout);
}

bool IsTranscendental(int kind) {
    return kind == dnn::ActivationKindSELU || kind == dnn::ActivationKindSigmoid ||
           kind == dnn::ActivationKindSoftPlus || kind == dnn::ActivationKindSwish || kind == dnn::ActivationKindTanh ||
           kind == dnn::ActivationKindGELU;
}

// The script states each formula operation by operation in the twin's
// precision (fp16 rounding after every operation, fused multiply-adds
// rounded once, transcendental parts through fp32). The library's SoftPlus
// and Tanh carry alpha and beta (alpha * log(exp(beta x) + 1),
// alpha * tanh(beta x)), unlike ONNX's. Arithmetic kinds are exact; the
// transcendental ones take the C library's functions, within a few units in
// the last place of the correctly rounded values (one in fp16).
TEST(RefActivation, MatchesNumPyForEveryKindInBothPrecisions) {
    const auto cases = test::ReadManifest("activation");
    ASSERT_FALSE(cases.empty()) << "reference data missing";
    for (const auto& c : cases) {
        const int kind = std::stoi(c[1]);
        const float alpha = std::stof(c[2]);
        const float beta = std::stof(c[3]);
        const test::NpyArray want = test::Load(c[0], "out");
        CPUTensor in = test::FromNpy(test::Load(c[0], "in"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        ASSERT_TRUE(RunOnTensor(kind, alpha, beta, out, in)) << c[0];
        const bool half = want.dtype == "<f2";
        test::ExpectMatches(out, want, IsTranscendental(kind) ? (half ? 1 : 4) : 0, c[0]);
    }
}

// One slope per channel on NoLayout (axis 1), NCS, NCHW (axis 1), NSC and
// NHWC (last axis).
TEST(RefActivation, PReLUPerChannelMatchesNumPy) {
    const auto cases = test::ReadManifest("prelu");
    ASSERT_FALSE(cases.empty()) << "reference data missing";
    for (const auto& c : cases) {
        const test::NpyArray want = test::Load(c[0], "out");
        CPUTensor in = test::FromNpy(test::Load(c[0], "in"));
        CPUTensor slope = test::FromNpy(test::Load(c[0], "slope"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        ASSERT_TRUE(RunOnTensor(dnn::ActivationKindPReLU, 0, 0, out, in, slope,
                                static_cast<ETensorLayoutKind>(std::stoi(c[1]))))
            << c[0];
        test::ExpectMatches(out, want, 0, c[0]);
    }
}

float Attr(const std::vector<std::string>& line, const std::string& name, float fallback) {
    for (size_t i = 3; i < line.size(); ++i) {
        if (line[i].rfind(name + "=", 0) == 0) return std::stof(line[i].substr(name.size() + 1));
    }
    return fallback;
}

// ONNX's definitions with the ONNX backend tests' tolerance (rtol 1e-3,
// atol 1e-7). PRelu's node test broadcasts a slope of 5 over (3, 4, 5): the
// library applies slopes along the channel axis, which is the last one in
// channel-last layouts, so it runs as NSC. ONNX's Softplus and Tanh are the
// library's with alpha = beta = 1.
TEST(RefActivation, MatchesOnnxOperatorDefinitions) {
    int ran = 0;
    for (const auto& c : test::ReadManifest("onnx")) {
        const std::string& op = c[1];
        int kind = -1;
        float alpha = 0, beta = 0;
        ETensorLayoutKind layout = TensorLayoutKindNoLayout;
        CPUTensor slope;
        if (op == "HardSigmoid")
            kind = dnn::ActivationKindHardSigmoid, alpha = Attr(c, "alpha", 0.2f), beta = Attr(c, "beta", 0.5f);
        else if (op == "HardSwish")
            kind = dnn::ActivationKindHardSwish, alpha = 1.0f / 6, beta = 0.5f;
        else if (op == "Selu")
            kind = dnn::ActivationKindSELU, alpha = Attr(c, "alpha", 1.67326319217681884765625f),
            beta = Attr(c, "gamma", 1.05070102214813232421875f);
        else if (op == "Softsign")
            kind = dnn::ActivationKindSoftSign;
        else if (op == "ThresholdedRelu")
            kind = dnn::ActivationKindThrReLU, alpha = Attr(c, "alpha", 1.0f);
        else if (op == "Softplus")
            kind = dnn::ActivationKindSoftPlus, alpha = 1, beta = 1;
        else if (op == "Tanh")
            kind = dnn::ActivationKindTanh, alpha = 1, beta = 1;
        else if (op == "Sigmoid")
            kind = dnn::ActivationKindSigmoid;
        else if (op == "Relu")
            kind = dnn::ActivationKindReLU;
        else if (op == "LeakyRelu")
            kind = dnn::ActivationKindLeakyReLU, alpha = Attr(c, "alpha", 0.01f);
        else if (op == "PRelu") {
            kind = dnn::ActivationKindPReLU;
            slope = test::FromNpy(test::Load(c[0], "input_1"));
            layout = TensorLayoutKindNSC;
        } else if (op == "Clip") {
            kind = dnn::ActivationKindClip;
            alpha = test::Load(c[0], "input_1").As<float>()[0];
            beta = test::Load(c[0], "input_2").As<float>()[0];
        } else {
            continue;
        }
        const std::string outRole = "output_0";
        const test::NpyArray want = test::Load(c[0], outRole);
        CPUTensor in = test::FromNpy(test::Load(c[0], "input_0"));
        CPUTensor out = MakeTensor(test::ShapeOf(want), test::KindOfDtype(want.dtype));
        ASSERT_TRUE(RunOnTensor(kind, alpha, beta, out, in, slope, layout)) << c[0];
        const auto got = test::Elements<float>(out);
        const auto ref = want.As<float>();
        for (size_t i = 0; i < ref.size(); ++i) {
            EXPECT_NEAR(got[i], ref[i], 1e-7 + 1e-3 * std::fabs(ref[i])) << c[0] << " element " << i;
        }
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "libonnx-testdata not installed";
}

TEST(RefActivation, NaNAndExactEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int kind;
        float alpha, beta, x, want; // want NaN: expect NaN
    };
    const std::vector<Case> cases = {
        {dnn::ActivationKindClip, -1.0f, 2.0f, nan, -1.0f}, // minNum(maxNum(NaN, a), b) = minNum(a, b)
        {dnn::ActivationKindReLU, 0, 0, nan, 0.0f},
        {dnn::ActivationKindLeakyReLU, 0.1f, 0, nan, nan},
        {dnn::ActivationKindThreshold, 0.5f, 0, nan, 0.0f},
        {dnn::ActivationKindThrReLU, 0.5f, 0, nan, 0.0f},
        {dnn::ActivationKindHSigmoid, 0, 0, 3.0f, 1.0f}, // 6 x c6 rounds to 1
        {dnn::ActivationKindSigmoid, 0, 0, 200.0f, 1.0f},
        {dnn::ActivationKindSigmoid, 0, 0, -200.0f, 0.0f},
        {dnn::ActivationKindSoftPlus, 1.0f, 1.0f, 100.0f, std::numeric_limits<float>::infinity()},
        {dnn::ActivationKindReLUN, 2.0f, -1.0f, -3.0f, -7.0f}, // alpha x + beta for beta < 0
        {dnn::ActivationKindReLUN, 2.0f, -1.0f, 3.0f, -1.0f},
    };
    for (const Case& c : cases) {
        for (bool half : {false, true}) {
            CPUTensor in = half ? MakeTensor<uint16_t>(TensorShape{}, StorageDataKindFloat16, test::HalfBits({c.x}))
                                : MakeTensor<float>(TensorShape{}, StorageDataKindFloat32, {c.x});
            CPUTensor out = MakeTensor(TensorShape{}, in.DataKind());
            ASSERT_TRUE(RunOnTensor(c.kind, c.alpha, c.beta, out, in)) << dnn::GetActivationName(c.kind);
            const float got = half ? KvFloat::Float16::FromBits(test::Elements<uint16_t>(out)[0]).ToFloat()
                                   : test::Elements<float>(out)[0];
            if (std::isnan(c.want)) {
                EXPECT_TRUE(std::isnan(got)) << dnn::GetActivationName(c.kind) << (half ? " fp16" : " fp32");
            } else if (!(half && std::fabs(c.x) > 65504)) {
                EXPECT_EQ(got, c.want) << dnn::GetActivationName(c.kind) << (half ? " fp16" : " fp32");
            }
        }
    }
}

TEST(RefActivation, EmptyInPlaceAndRefusals) {
    CPUTensor empty = MakeTensor(TensorShape{2, 0}, StorageDataKindFloat32);
    EXPECT_TRUE(RunOnTensor(dnn::ActivationKindSigmoid, 0, 0, empty, empty));
    CPUTensor x = MakeTensor<float>(TensorShape{4}, StorageDataKindFloat32, {-2, -1, 1, 2});
    ASSERT_TRUE(RunOnTensor(dnn::ActivationKindLeakyReLU, 0.5f, 0, x, x));
    EXPECT_EQ(test::Elements<float>(x), (std::vector<float>{-1, -0.5f, 1, 2}));

    CPUTensor out = MakeTensor(TensorShape{4}, StorageDataKindFloat32);
    EXPECT_FALSE(RunOnTensor(21, 0, 0, out, x)) << "kind 21";
    EXPECT_FALSE(RunOnTensor(-1, 0, 0, out, x)) << "kind -1";
    // The output must be of the twin's kind and hold the input's elements.
    CPUTensor small = MakeTensor(TensorShape{2}, StorageDataKindFloat32);
    EXPECT_FALSE(RunOnTensor(dnn::ActivationKindReLU, 0, 0, small, x)) << "output smaller than the input";
    CPUTensor halfOut = MakeTensor(TensorShape{4}, StorageDataKindFloat16);
    EXPECT_FALSE(RunOnTensor(dnn::ActivationKindReLU, 0, 0, halfOut, x)) << "fp16 output for fp32 input";
}

TEST(RefActivation, PReLUOnBlockedTensorsLeavesPaddingUntouched) {
    // NCHWcB, C = 6, B = 4: two blocks, lanes 2 and 3 of the second are padding.
    const int C = 6, B = 4, S = 2;
    CPUTensor in = MakeTensor(TensorShape{1, 2, 1, S, B}, StorageDataKindFloat32, C);
    CPUTensor out = MakeTensor(TensorShape{1, 2, 1, S, B}, StorageDataKindFloat32, C);
    auto* x = in.DataAs<float>();
    for (int i = 0; i < 2 * S * B; ++i) x[i] = -1.0f - i;
    std::fill(out.DataAs<float>(), out.DataAs<float>() + 2 * S * B, 99.0f);
    CPUTensor slope = MakeTensor<float>(TensorShape{C}, StorageDataKindFloat32, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(RunOnTensor(dnn::ActivationKindPReLU, 0, 0, out, in, slope, TensorLayoutKindNCHWcB));
    const float* y = out.DataAs<float>();
    for (int j = 0; j < 2; ++j)
        for (int p = 0; p < S; ++p)
            for (int l = 0; l < B; ++l) {
                const int at = (j * S + p) * B + l;
                const int ch = j * B + l;
                if (ch < C)
                    EXPECT_EQ(y[at], x[at] * (ch + 1)) << at;
                else
                    EXPECT_EQ(y[at], 99.0f) << "padding lane " << at;
            }
    CPUTensor wrongSlope = MakeTensor(TensorShape{5}, StorageDataKindFloat32);
    EXPECT_FALSE(RunOnTensor(dnn::ActivationKindPReLU, 0, 0, out, in, wrongSlope, TensorLayoutKindNCHWcB));
    CPUTensor plain = MakeTensor(TensorShape{2, 3, 4}, StorageDataKindFloat32);
    CPUTensor plainOut = MakeTensor(TensorShape{2, 3, 4}, StorageDataKindFloat32);
    CPUTensor slope4 = MakeTensor(TensorShape{4}, StorageDataKindFloat32);
    EXPECT_FALSE(RunOnTensor(dnn::ActivationKindPReLU, 0, 0, plainOut, plain, slope4)) << "4 slopes, 3 channels";
    EXPECT_FALSE(RunOnTensor(dnn::ActivationKindPReLU, 0, 0, plainOut, plain, slope4, TensorLayoutKindNHWC))
        << "NHWC is rank 4";
    CPUTensor one = MakeTensor<float>(TensorShape{}, StorageDataKindFloat32, {0.5f});
    EXPECT_TRUE(RunOnTensor(dnn::ActivationKindPReLU, 0, 0, plainOut, plain, one, TensorLayoutKindNHWCc4))
        << "one slope value works on any layout";
}

// The kernels' compile step: PReLU takes its slope from the read-only
// operand at `position` of the operator's weight list, converted to the
// twin's element type.
TEST(RefActivation, CreateFromTheOperatorRecord) {
    std::vector<dnn::DnnReadWriteOperand> readWrite;
    std::vector<dnn::DnnReadOnlyOperand> readOnly(2);
    CPUTensor slope = MakeTensor<float>(TensorShape{3}, StorageDataKindFloat32, {0.5f, 0.25f, 2.0f});
    ASSERT_TRUE(readOnly[1].ShareFrom(slope));
    dnn::DnnOperandsRef operands(readWrite, readOnly);
    const dnn::DnnOpActivationParams prelu{dnn::ActivationKindPReLU, 0.0f, 0.0f};

    RefCnnActivation<KvFloat::Float16> op;
    EXPECT_FALSE(op.Create(prelu, operands, {1}, 1)) << "position beyond the weight list";
    EXPECT_FALSE(op.Create(prelu, operands, {0}, 0)) << "an operand without values";
    ASSERT_TRUE(op.Create(prelu, operands, {0, 1}, 1));
    EXPECT_TRUE(op.HasWeight());
    int count = 0;
    const KvFloat::Float16* w = op.GetWeightPtr(count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(w[1].ToFloat(), 0.25f);

    const dnn::DnnOpActivationParams relu{dnn::ActivationKindReLU, 0.0f, 0.0f};
    ASSERT_TRUE(op.Create(relu, operands, {}, 0));
    EXPECT_FALSE(op.HasWeight());
    EXPECT_EQ(op.GetWeightPtr(count), nullptr);
    EXPECT_EQ(count, 0);
}

// A weight index outside the model's operands is a broken invariant: model
// validation never lets one through.
TEST(RefActivationDeath, WeightIndexOutsideTheModel) {
    KV_SKIP_DEATH_TEST_UNDER_EMULATOR();
    std::vector<dnn::DnnReadWriteOperand> readWrite;
    std::vector<dnn::DnnReadOnlyOperand> readOnly(1);
    dnn::DnnOperandsRef operands(readWrite, readOnly);
    const dnn::DnnOpActivationParams prelu{dnn::ActivationKindPReLU, 0.0f, 0.0f};
    RefCnnActivation<float> op;
    KV_EXPECT_CHECK_FAILURE(op.Create(prelu, operands, {5}, 0), "IsROOperandIndexValid(idx)");
}

} // namespace activation_test
} // namespace uref
} // namespace kova
