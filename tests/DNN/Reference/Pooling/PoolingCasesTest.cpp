// Reference pooling against NumPy window loops and the ONNX MaxPool,
// AveragePool, GlobalAveragePool and GlobalMaxPool node tests, in both
// layouts (and channel-blocked for 1-D) and both element types.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DNN/KvDnnFilter.h"
#include "Foundation/KvParallel.h"
#include "PoolingRunner.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {
namespace pooling_cases_test {

EPoolLayout LayoutOf(const std::string& name) {
    if (name == "nsc") return EPoolLayout::NSC;
    if (name == "ncscb") return EPoolLayout::NCScB;
    return EPoolLayout::NCS;
}

PoolCall CallOf(const RefCase& c) {
    PoolCall call;
    call.dims = c.Int("dims");
    call.layout = LayoutOf(c.Str("layout"));
    call.half = c.Str("dtype") == "fp16";
    call.kind = c.Int("kind");
    call.countIncludePad = c.Int("cip") != 0;
    const std::vector<int> k = c.Ints("kernel"), s = c.Ints("stride"), d = c.Ints("dilation"), p = c.Ints("pads");
    for (size_t i = 0; i < k.size(); ++i) {
        call.kernel[i] = k[i];
        call.stride[i] = s[i];
        call.dilation[i] = d[i];
    }
    for (size_t i = 0; i < p.size(); ++i) call.pads[i] = p[i];
    return call;
}

// An output of the expected array's shape and kind, filled with a marker
// that no case expects, so an element left unwritten shows.
CPUTensor MarkedOutput(const NpyArray& expected) {
    CPUTensor out = TensorFromNpy(expected);
    std::memset(out.Data(), 0x7b, expected.bytes.size());
    return out;
}

CPUTensor InputOf(const RefCase& c, int i) {
    CPUTensor in = TensorFromNpy(c.inputs[i]);
    PackingInfo packing;
    packing.channels = c.Int("channels");
    in.SetPacking(packing);
    return in;
}

TEST(PoolingCases, WindowsAgreeWithNumPy) {
    for (const RefCase& c : LoadRefCases("pool")) {
        CPUTensor in = InputOf(c, 0);
        CPUTensor out = MarkedOutput(c.outputs[0]);
        ASSERT_TRUE(RunPool(CallOf(c), out, in)) << c.name;
        ExpectArrayNear(c.name, out.Data(), c.outputs[0]);
    }
}

TEST(PoolingCases, GlobalPoolingAgreesWithNumPy) {
    for (const RefCase& c : LoadRefCases("gpool")) {
        CPUTensor in = InputOf(c, 0);
        CPUTensor out = MarkedOutput(c.outputs[0]);
        ASSERT_TRUE(RunGlobalPool(LayoutOf(c.Str("layout")), c.Str("dtype") == "fp16", c.Int("kind"), out, in))
            << c.name;
        ExpectArrayNear(c.name, out.Data(), c.outputs[0]);
    }
}

// Pooling runs on the calling thread; its results must not depend on how
// many threads the process allows parallel loops.
TEST(PoolingCases, ResultsDoNotDependOnTheThreadCount) {
    const int saved = KvParallel::GetMaxParallelThreadCount();
    for (const char* family : {"pool", "gpool"}) {
        for (const RefCase& c : LoadRefCases(family)) {
            CPUTensor in = InputOf(c, 0);
            std::vector<uint8_t> first;
            for (int threads : {1, 2, 4}) {
                KvParallel::SetMaxParallelThreadCount(threads);
                CPUTensor out = MarkedOutput(c.outputs[0]);
                const bool ok = c.family == "pool" ? RunPool(CallOf(c), out, in)
                                                   : RunGlobalPool(LayoutOf(c.Str("layout")), c.Str("dtype") == "fp16",
                                                                   c.Int("kind"), out, in);
                ASSERT_TRUE(ok) << c.name;
                const uint8_t* bytes = out.DataAs<uint8_t>();
                std::vector<uint8_t> got(bytes, bytes + c.outputs[0].bytes.size());
                if (first.empty())
                    first = got;
                else
                    EXPECT_EQ(got, first) << c.name << " with " << threads << " threads";
            }
        }
    }
    KvParallel::SetMaxParallelThreadCount(saved);
}

// The filter geometry of one ONNX spatial axis (i of `dims`).
dnn::DnnOpFilter1DParams OnnxAxis(const RefCase& c, int i, int dims) {
    const std::vector<int> k = c.Ints("kernel_shape"), s = c.Ints("strides"), d = c.Ints("dilations"),
                           p = c.Ints("pads");
    dnn::DnnOpFilter1DParams a{};
    a.kernelSize = k[i];
    a.stride = s.empty() ? 1 : s[i];
    a.dilation = d.empty() ? 1 : d[i];
    a.paddingBefore = p.empty() ? 0 : p[i];
    a.paddingAfter = p.empty() ? 0 : p[i + dims];
    // The library's SAME padding puts the odd pad at the end, as ONNX's
    // SAME_UPPER does; SAME_LOWER models reach it as explicit pads (below).
    a.paddingKind = c.Str("auto_pad") == "SAME_UPPER" ? dnn::PaddingKindSame : dnn::PaddingKindExplicit;
    return a;
}

// The pads a model importer hands over for ONNX's SAME_LOWER: the odd pad first.
void SameLowerPads(const dnn::DnnOpFilter1DParams& a, int in, int out, int& before, int& after) {
    const int total = std::max(0, a.stride * (out - 1) + a.dilation * (a.kernelSize - 1) + 1 - in);
    after = total / 2;
    before = total - after;
}

// Output size by the graph's rule and this run's pads, as a kernel gets them.
bool OnnxAxisRun(const RefCase& c, const dnn::DnnOpFilter1DParams& a, int in, int& out, int& before, int& after) {
    if (c.Str("auto_pad") == "SAME_LOWER") {
        dnn::DnnOpFilter1DParams same = a;
        same.paddingKind = dnn::PaddingKindSame;
        if (!same.GetPooling1DOutputSize(in, out, false)) return false;
        SameLowerPads(a, in, out, before, after);
        return true;
    }
    if (!a.GetPooling1DOutputSize(in, out, c.Int("ceil_mode") != 0)) return false;
    before = a.paddingBefore;
    after = a.paddingAfter;
    if (a.paddingKind == dnn::PaddingKindSame) return a.RecomputeConvPoolingSamePaddingAndCheck(in, out, before, after);
    return true;
}

TEST(PoolingCases, OnnxNodeTests) {
    const std::vector<RefCase> cases = LoadRefCases("onnx");
    for (const RefCase& c : cases) {
        const std::string op = c.Str("op");
        // Variants: fp32 NCS, fp32 NSC, fp16 NCS, fp16 NSC.
        for (int v = 0; v < 4; ++v) {
            const std::string what = c.name + " variant " + std::to_string(v);
            const EPoolLayout layout = v % 2 ? EPoolLayout::NSC : EPoolLayout::NCS;
            const bool half = v >= 2;
            CPUTensor in = TensorFromNpy(c.inputs[v]);
            CPUTensor out = MarkedOutput(c.outputs[v]);
            // fp16 inputs are the fp32 ones rounded: averages may move by a few
            // half steps of the inputs' magnitude.
            const double tol16 = 4e-3;
            if (op == "GlobalAveragePool" || op == "GlobalMaxPool") {
                ASSERT_TRUE(RunGlobalPool(layout, half, op == "GlobalMaxPool", out, in)) << what;
                ExpectArrayNear(what, out.Data(), c.outputs[v], 1e-5, tol16);
                continue;
            }
            const int dims = in.Rank() - 2;
            PoolCall call;
            call.dims = dims;
            call.layout = layout;
            call.half = half;
            call.kind = op == "MaxPool";
            call.countIncludePad = c.Int("count_include_pad") != 0;
            const int spatial0 = layout == EPoolLayout::NSC ? 1 : 2;
            for (int i = 0; i < dims; ++i) {
                const dnn::DnnOpFilter1DParams a = OnnxAxis(c, i, dims);
                int outSize = 0, before = 0, after = 0;
                ASSERT_TRUE(OnnxAxisRun(c, a, in.Shape()[spatial0 + i], outSize, before, after)) << what;
                EXPECT_EQ(outSize, out.Shape()[spatial0 + i]) << what << " axis " << i;
                call.kernel[i] = a.kernelSize;
                call.stride[i] = a.stride;
                call.dilation[i] = a.dilation;
                call.pads[2 * i] = before;
                call.pads[2 * i + 1] = after;
            }
            ASSERT_TRUE(RunPool(call, out, in)) << what;
            ExpectArrayNear(what, out.Data(), c.outputs[v], 1e-5, tol16);
        }
    }
}

} // namespace pooling_cases_test
} // namespace test
} // namespace kova
