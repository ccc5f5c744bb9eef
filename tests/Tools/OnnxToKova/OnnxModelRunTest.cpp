// Whole ONNX models written by make_onnx_run_models.py with onnx.helper go
// through the model loader (CreateFromFile converts them), run in a session on
// the fp32 reference kernels, channel-first and channel-last, and match the
// script's NumPy evaluation of the same graph, output by output.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "OnnxPrepTestUtil.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"
#include "Tools/OnnxToKova/OnnxToKova.h"

namespace kova {
namespace onnxtokova {
namespace onnx_model_run_test {

using kova::test::LoadNpy;
using kova::test::NpyArray;
using kova::test::TestDataPath;

template<ETensorLayoutKind Layout>
bool RegisterReference(dnn::DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    dnn::DnnFpKernelRegistererCpu<dnn::DnnImplKindReference, dnn::DnnAllKernels, Layout, float>::Register(device);
    floatLayout = Layout;
    return true;
}

struct KernelSet {
    const char* name;
    dnn::DnnKernelRegistrar registrar;
};
const KernelSet kKernelSets[] = {
    {"channel-first", RegisterReference<TensorLayoutKindNCHW>},
    {"channel-last", RegisterReference<TensorLayoutKindNHWC>},
};

struct RunCase {
    const char* model;
    std::vector<const char*> inputs;
    std::vector<const char*> outputs;
    float atol; // plus the same relative tolerance, fp32 against float64
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.model;
}

class OnnxModelRunTest : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override { InstallOnnxImporter(); }
};

TEST_P(OnnxModelRunTest, OutputsMatchNumPy) {
    const RunCase& c = GetParam();
    const std::string prefix = TestDataPath(KOVA_TEST_DATA_DIR, c.model);
    for (const KernelSet& set : kKernelSets) {
        SCOPED_TRACE(set.name);
        dnn::DnnInferenceModel model;
        const Status created = model.CreateFromFile(prefix + ".onnx", dnn::DnnInferenceOptions(), {}, nullptr,
                                                    set.registrar, nullptr, nullptr);
        ASSERT_TRUE(created.IsOk()) << created.FullDesc();
        dnn::DnnInferenceSession session;
        ASSERT_TRUE(session.Create(model).IsOk());

        std::map<std::string, CPUTensor> inputs;
        for (const char* name : c.inputs) {
            NpyArray a;
            ASSERT_TRUE(LoadNpy(prefix + "_in_" + name + ".npy", a));
            inputs[name] = kova::test::TensorFromNpy(a);
        }
        std::map<std::string, CPUTensor> outputs;
        // The second run reuses the planned workspace and must give the same numbers.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const Status ran = session.Run(inputs, outputs, false);
            ASSERT_TRUE(ran.IsOk()) << ran.FullDesc();
            for (const char* name : c.outputs) {
                SCOPED_TRACE(name);
                NpyArray expected;
                ASSERT_TRUE(LoadNpy(prefix + "_out_" + name + ".npy", expected));
                ASSERT_EQ(outputs.count(name), 1u);
                const CPUTensor& got = outputs.at(name);
                ASSERT_EQ(got.Rank(), static_cast<int>(expected.shape.size()));
                for (int d = 0; d < got.Rank(); ++d) EXPECT_EQ(got.Shape()[d], expected.shape[d]) << "axis " << d;
                const std::vector<float> want = expected.As<float>();
                const std::vector<float> have = kova::test::ValuesOf<float>(got);
                ASSERT_EQ(have.size(), want.size());
                for (size_t i = 0; i < have.size(); ++i) {
                    EXPECT_NEAR(have[i], want[i], c.atol * (1.0f + std::fabs(want[i]))) << "element " << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, OnnxModelRunTest,
                         ::testing::Values(RunCase{"mobilenet", {"image"}, {"logits"}, 1e-4f},
                                           RunCase{"shape_chain", {"x"}, {"y"}, 0.0f},
                                           RunCase{"heads_split", {"x"}, {"y"}, 0.0f},
                                           RunCase{"attention", {"x"}, {"y"}, 1e-5f},
                                           RunCase{"lstm_bidir", {"X"}, {"Y", "Y_h", "Y_c"}, 1e-5f},
                                           RunCase{"reducemean18", {"x"}, {"mean02", "meanLast"}, 1e-6f},
                                           RunCase{"conv_no_kernel_shape", {"x"}, {"y"}, 1e-5f}),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.model); });

// The converted graphs themselves: the conversion rounds fold each
// BatchNormalization into its convolution and fuse the Relu behind it; the
// run-time reshape chain keeps its shape operators and a Reshape whose shape
// is computed while running; the head split and merge stays Reshape ->
// Permute -> Reshape (merging them into one Reshape would reorder elements).
TEST(OnnxModelGraphs, ConvertedOperators) {
    struct Case {
        const char* model;
        std::vector<std::string> kinds;
    };
    const Case cases[] = {
        {"mobilenet", {"Conv2D", "Conv2D", "Conv2D", "Pooling2D", "GlobalPooling", "Conv2D"}},
        {"shape_chain", {"Shape", "Gather", "Gather", "Unsqueeze", "Unsqueeze", "Concat", "Reshape", "Const"}},
        {"heads_split", {"Reshape", "Permute", "Reshape"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        dnn::DnnModel model;
        OnnxToKovaOptions options;
        const Status converted = OnnxToKova(TestDataPath(KOVA_TEST_DATA_DIR, c.model) + ".onnx", model, options);
        ASSERT_TRUE(converted.IsOk()) << converted.FullDesc();
        std::vector<std::string> kinds;
        for (const dnn::DnnOperator& op : model.operators) kinds.emplace_back(dnn::GetOperatorName(op.kind));
        EXPECT_EQ(kinds, c.kinds);
        for (const dnn::DnnOperator& op : model.operators) {
            if (op.kind == dnn::OperatorKindConv2D && op.params.Conv2DParams.outputC != 10) {
                EXPECT_EQ(op.params.Conv2DParams.activation.activationKind, dnn::ActivationKindReLU)
                    << "every convolution but the head carries its Relu";
            }
            if (op.kind == dnn::OperatorKindReshape && std::string(c.model) == "shape_chain") {
                EXPECT_NE(op.shapeCalcMode, dnn::ShapeCalculationModeStatic) << "the shape is known only while running";
            }
        }
    }
}

// Initialisers the converters take into their operators (filters, Gather
// indices) and those that only fed folded nodes (the batch norms'
// statistics) leave no operand behind: every operand of the converted graph
// is produced or read, loading logs no warning about unlinked operands, and
// the model still computes NumPy's outputs.
TEST(OnnxModelGraphs, ConstantsLeaveNoUnlinkedOperands) {
    InstallOnnxImporter();
    const RunCase cases[] = {{"mobilenet", {"image"}, {"logits"}, 1e-4f}, {"shape_chain", {"x"}, {"y"}, 0.0f}};
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string prefix = TestDataPath(KOVA_TEST_DATA_DIR, c.model);
        dnn::DnnModel converted;
        ASSERT_TRUE(OnnxToKova(prefix + ".onnx", converted, OnnxToKovaOptions()).IsOk());
        for (const dnn::DnnReadWriteOperand& operand : converted.readWriteOperands) {
            EXPECT_TRUE(operand.producer >= 0 || !operand.consumers.empty()) << operand.name;
        }

        test::AllLogLines log;
        dnn::DnnInferenceModel model;
        const Status created = model.CreateFromFile(prefix + ".onnx", dnn::DnnInferenceOptions(), {}, nullptr,
                                                    RegisterReference<TensorLayoutKindNCHW>, nullptr, nullptr);
        ASSERT_TRUE(created.IsOk()) << created.FullDesc();
        for (const std::string& line : log.Warnings()) {
            EXPECT_EQ(line.find("has no producing operator"), std::string::npos) << line;
        }
        dnn::DnnInferenceSession session;
        ASSERT_TRUE(session.Create(model).IsOk());
        NpyArray in, expected;
        ASSERT_TRUE(LoadNpy(prefix + "_in_" + c.inputs[0] + ".npy", in));
        ASSERT_TRUE(LoadNpy(prefix + "_out_" + c.outputs[0] + ".npy", expected));
        std::map<std::string, CPUTensor> outputs;
        ASSERT_TRUE(session.Run({{c.inputs[0], kova::test::TensorFromNpy(in)}}, outputs, false).IsOk());
        ASSERT_EQ(outputs.count(c.outputs[0]), 1u);
        const std::vector<float> want = expected.As<float>();
        const std::vector<float> have = kova::test::ValuesOf<float>(outputs.at(c.outputs[0]));
        ASSERT_EQ(have.size(), want.size());
        for (size_t i = 0; i < have.size(); ++i) {
            EXPECT_NEAR(have[i], want[i], c.atol * (1.0f + std::fabs(want[i]))) << "element " << i;
        }
    }
}

// The reshape chain with its batch left open: one session runs batches of 3,
// 1 and 3 again, and the target shape the chain computes follows each input.
TEST(OnnxModelDynamicRun, ReshapeChainFollowsTheBatch) {
    InstallOnnxImporter();
    const std::string prefix = TestDataPath(KOVA_TEST_DATA_DIR, "shape_chain_dynamic");
    for (const KernelSet& set : kKernelSets) {
        SCOPED_TRACE(set.name);
        dnn::DnnInferenceModel model;
        const Status created = model.CreateFromFile(prefix + ".onnx", dnn::DnnInferenceOptions(), {}, nullptr,
                                                    set.registrar, nullptr, nullptr);
        ASSERT_TRUE(created.IsOk()) << created.FullDesc();
        dnn::DnnInferenceSession session;
        ASSERT_TRUE(session.Create(model).IsOk());
        for (int batch : {3, 1, 3}) {
            SCOPED_TRACE("batch " + std::to_string(batch));
            const std::string suffix = "_b" + std::to_string(batch) + ".npy";
            NpyArray x, y;
            ASSERT_TRUE(LoadNpy(prefix + "_in_x" + suffix, x));
            ASSERT_TRUE(LoadNpy(prefix + "_out_y" + suffix, y));
            std::map<std::string, CPUTensor> outputs;
            const Status ran = session.Run({{"x", kova::test::TensorFromNpy(x)}}, outputs, false);
            ASSERT_TRUE(ran.IsOk()) << ran.FullDesc();
            const CPUTensor& got = outputs.at("y");
            ASSERT_EQ(got.Rank(), 3);
            EXPECT_EQ(got.Shape()[0], batch);
            EXPECT_EQ(got.Shape()[1], 3);
            EXPECT_EQ(got.Shape()[2], 20);
            EXPECT_EQ(kova::test::ValuesOf<float>(got), y.As<float>());
        }
    }
}

} // namespace onnx_model_run_test
} // namespace onnxtokova
} // namespace kova
