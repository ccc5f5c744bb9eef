// Every convolution class against NumPy direct loops and the ONNX Conv and
// ConvTranspose node tests, in both layouts and both element types.
//
// Where the classes differ from ONNX by design: transposed-convolution
// weights are (outC, inC / groups, k...) rather than ONNX's
// (inC, outC / groups, k...) (the reference data is re-ordered when made);
// SAME padding is SAME_UPPER (the odd pad at the end), and SAME_LOWER reaches
// the classes as explicit begin pads; output_padding is no parameter: the
// caller's larger output simply receives whatever taps reach it plus the
// bias.

#include "ConvTestSupport.h"

#include "DNN/KvDnnFilter.h"
#include "Foundation/KvParallel.h"
#include "Support/KvTestEmulator.h"
#include "Support/KvTestTolerance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kova {
namespace test {
namespace conv_reference_test {

// There is no 3-D transposed convolution.
bool Supported(const ConvSpec& s) {
    return !(s.transposed && s.rank == 3);
}

// Begin pads of the case: given, or from the geometry's SAME rule.
std::vector<int> BeginPads(const ConvCase& c) {
    if (!c.same) return c.pads;
    std::vector<int> pads;
    const std::vector<int> in = SizesOf(c.x), out = SizesOf(c.y);
    for (int a = 0; a < c.spec.rank; ++a) {
        dnn::DnnOpFilter1DParams axis{c.spec.kernel[a], dnn::PaddingKindSame, 0, 0,
                                      c.spec.stride[a], c.spec.dilation[a]};
        int before = -1, after = -1;
        const bool ok = c.spec.transposed
                            ? axis.RecomputeConvTransposeSamePaddingAndCheck(in[2 + a], out[2 + a], before, after)
                            : axis.RecomputeConvPoolingSamePaddingAndCheck(in[2 + a], out[2 + a], before, after);
        EXPECT_TRUE(ok) << c.name << " axis " << a;
        // The reference data puts the odd pad at the end as well.
        EXPECT_EQ(before, c.pads[a]) << c.name << " axis " << a;
        pads.push_back(before);
    }
    return pads;
}

// The output sizes the reference data has are the geometry's output sizes.
void ExpectOutputSizeRule(const ConvCase& c) {
    const std::vector<int> in = SizesOf(c.x), out = SizesOf(c.y);
    for (int a = 0; a < c.spec.rank; ++a) {
        dnn::DnnOpFilter1DParams axis{c.spec.kernel[a], c.same ? dnn::PaddingKindSame : dnn::PaddingKindExplicit,
                                      c.pads[a],        c.padsEnd[a],
                                      c.spec.stride[a], c.spec.dilation[a]};
        int size = -1;
        const bool ok = c.spec.transposed ? axis.GetConv1DTransposeOutputSize(in[2 + a], size)
                                          : axis.GetConv1DOutputSize(in[2 + a], size);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(size, out[2 + a]) << c.name << " axis " << a;
    }
}

int64_t MultiplyAdds(const ConvCase& c) {
    int64_t taps = 1;
    for (int k : c.spec.kernel) taps *= k;
    const int64_t outs = c.spec.transposed ? c.x.bytes.size() / 4 * c.spec.outChannels : c.y.bytes.size() / 4;
    return outs * taps * (c.spec.inChannels / c.spec.groups);
}

void RunCase(const ConvCase& c, EStorageDataKind kind, int layout) {
    const std::vector<int> pads = BeginPads(c);
    std::vector<int> xSizes = SizesOf(c.x), ySizes = SizesOf(c.y);
    std::vector<float> x = FloatsOf(c.x), y = FloatsOf(c.y);
    if (layout == 2) {
        x = ToChannelLast(xSizes, x);
        y = ToChannelLast(ySizes, y);
        xSizes = ChannelLastSizes(xSizes);
        ySizes = ChannelLastSizes(ySizes);
    }
    const CPUTensor in = MakeTensor(xSizes, x, kind);
    const CPUTensor weight = MakeTensor(SizesOf(c.w), FloatsOf(c.w), kind);
    CPUTensor bias;
    if (c.spec.hasBias) bias = MakeTensor(SizesOf(c.b), FloatsOf(c.b), kind);

    const bool threaded = layout == 2 && !c.spec.transposed && c.spec.rank == 2;
    std::vector<uint16_t> firstBits;
    for (int threads : threaded ? std::vector<int>{1, 2, 4} : std::vector<int>{1}) {
        const std::string what = c.name + (kind == StorageDataKindFloat16 ? " fp16" : " fp32") +
                                 (layout == 1 ? " NCS" : " NSC") + " threads " + std::to_string(threads);
        // A marker in every element: each one must be written.
        CPUTensor out = MakeTensor(ySizes, std::vector<float>(y.size(), std::nanf("")), kind);
        ASSERT_EQ(RunConv(c.spec, layout, kind, out, in, weight, bias, pads, threads), RunResult::Ran) << what;
        const std::vector<float> got = ReadFloats(out);
        const test::Tolerance tolerance = c.exact ? test::Tolerance::Exact() : test::Tolerance::Relative(1e-4, 1e-4);
        test::CompareContext context;
        context.shape.assign(ySizes.begin(), ySizes.end());
        context.layout = layout == 1 ? "NCS" : "NSC";
        context.kind = kind;
        context.what = what;
        EXPECT_TRUE(test::ValuesMatch(test::Widened(got), test::Widened(y), tolerance, context));
        // Every element sees the same operations whatever the thread count.
        if (firstBits.empty())
            firstBits = ReadBits(out);
        else
            EXPECT_EQ(ReadBits(out), firstBits) << what;
    }
}

class RefConvReference : public ::testing::Test {
protected:
    // Four workers may really run: the process-wide cap is raised for the suite.
    static void SetUpTestSuite() {
        sCases = new std::vector<ConvCase>(LoadConvCases());
        sSavedThreads = KvParallel::GetMaxParallelThreadCount();
        KvParallel::SetMaxParallelThreadCount(4);
    }
    static void TearDownTestSuite() {
        KvParallel::SetMaxParallelThreadCount(sSavedThreads);
        delete sCases;
        sCases = nullptr;
    }
    static std::vector<ConvCase>* sCases;
    static int sSavedThreads;

    // Runs the supported cases that `pick` selects in both layouts; fp16 only
    // for the exact ones (the ONNX data is not representable in half).
    template<typename Pick>
    void RunAll(Pick pick) {
        int ran = 0;
        for (const ConvCase& c : *sCases) {
            if (!Supported(c.spec) || !pick(c)) continue;
            // The emulated leg skips the one large ONNX case.
            if (RunningUnderEmulator() && MultiplyAdds(c) > 2000000) continue;
            SCOPED_TRACE(c.name);
            if (c.rule) ExpectOutputSizeRule(c);
            for (int layout : {1, 2}) {
                RunCase(c, StorageDataKindFloat32, layout);
                if (c.exact) RunCase(c, StorageDataKindFloat16, layout);
            }
            ++ran;
        }
        EXPECT_GT(ran, 0);
    }
};
std::vector<ConvCase>* RefConvReference::sCases = nullptr;
int RefConvReference::sSavedThreads = 2;

TEST_F(RefConvReference, NumPyDirectLoops) {
    RunAll([](const ConvCase& c) { return c.name.rfind("onnx_", 0) != 0; });
}

TEST_F(RefConvReference, OnnxNodeTests) {
    RunAll([](const ConvCase& c) { return c.name.rfind("onnx_", 0) == 0; });
}

} // namespace conv_reference_test
} // namespace test
} // namespace kova
