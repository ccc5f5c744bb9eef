// The converter base: operand mapping, weights shared by name, labels,
// operator appending and the verbose NumPy dumps.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "OnnxPrepTestUtil.h"
#include "OnnxTestGraph.h"
#include "Support/KvTestNpy.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_base_test {

using kova::test::LoadNpy;
using kova::test::NpyArray;

// A converter that maps the node's inputs by default (or exactly one input
// and output) and takes every read-only input as a weight.
class TestConverter : public CvtOnnxBase {
public:
    // numFixedInputs goes to the base class and decides how many leading node inputs are mapped as
    // operands.
    TestConverter(const Context& context, const std::string& opType, int numFixedInputs, bool oneInOneOut = false)
        : CvtOnnxBase(context, opType, numFixedInputs), mOneInOneOut(oneInOneOut) {
        mOperator.kind = 0; // Activation
    }
    // Chooses between the strict one-in-one-out mapping and the general mapping.
    bool SetInputOutput() override { return mOneInOneOut ? SetOneInputOneOutput() : SetInputOutputBase(true, {}, {}); }
    bool AddWeight() override {
        // Every node input that the model holds as a read-only operand is appended in input order.
        // For conv0 that is w, then b.
        for (const auto& input : mpNode->input()) {
            if (const dnn::DnnReadOnlyOperand* weight = mpOnnxModel->GetReadOnlyOperand(input)) {
                mWeights.push_back(*weight);
            }
        }
        return true;
    }

private:
    bool mOneInOneOut;
};

// A prepared model of the graph and the conversion's shared state.
class CvtOnnxBaseTest : public ::testing::Test {
protected:
    // Wraps the builder's graph in a ModelProto and loads it with the shared fixed-input table. A
    // load failure is reported with its full status.
    bool Prepare(GraphBuilder& g) {
        onnx::ModelProto proto;
        *proto.mutable_graph() = g.Graph();
        mModel.reset(new OnnxModel(false, FixedInputTable()));
        Status status = mModel->Load(proto);
        EXPECT_TRUE(status.IsOk()) << status.FullDesc();
        return status.IsOk();
    }
    // Every converter points at the fixture's own DnnModel and weight-index map, so weights stay
    // shared across nodes.
    CvtOnnxBase::Context ContextOf(size_t nodeIndex, bool verbose = false) {
        CvtOnnxBase::Context context;
        context.mpDnnModel = &mDnnModel;
        context.mpNode = &mModel->mNodes.at(nodeIndex);
        context.mpOnnxModel = mModel.get();
        context.mpRWTensorIndices = &mModel->mRWTensorIndices;
        context.mpWeightIndices = &mWeightIndices;
        context.mNodeIndex = nodeIndex;
        context.mVerbose = verbose;
        return context;
    }
    // Maps tensor names to their read-write indices in the prepared model.
    std::vector<int> Indices(const Names& names) const {
        std::vector<int> indices;
        for (const auto& name : names) indices.push_back(mModel->mRWTensorIndices.at(name));
        return indices;
    }

    std::unique_ptr<OnnxModel> mModel;
    dnn::DnnModel mDnnModel;
    std::map<std::string, int> mWeightIndices;
};

TEST_F(CvtOnnxBaseTest, InitializersBeyondTheFixedInputsBecomeWeights) {
    GraphBuilder g;
    g.Input("x", {1, 2, 4, 4});
    g.FloatInit("w", std::vector<float>(8, 0.5f), {2, 1, 2, 2});
    g.FloatInit("b", {1, 2}, {2});
    g.Node("Conv", {"x", "w", "b"}, {"y"}, "conv0");
    g.Node("Conv", {"y", "w"}, {"z"}, "conv1");
    g.Output("z");
    ASSERT_TRUE(Prepare(g));

    // With one fixed input only x maps as an input, and w and b become weights.
    TestConverter first(ContextOf(0), "Conv", 1);
    EXPECT_EQ(first.Label(), "Node[0]_Op_Conv");
    ASSERT_TRUE(first.Convert());
    TestConverter second(ContextOf(1), "Conv", 1);
    ASSERT_TRUE(second.Convert());

    // One read-only operand per name: both operators list w's index.
    ASSERT_EQ(mDnnModel.readOnlyOperands.size(), 2u);
    ASSERT_EQ(mDnnModel.operators.size(), 2u);
    const dnn::DnnOperator& op0 = mDnnModel.operators[0];
    const dnn::DnnOperator& op1 = mDnnModel.operators[1];
    EXPECT_EQ(op0.name, "conv0");
    EXPECT_EQ(op0.inputs, Indices({"x"}));
    EXPECT_EQ(op0.outputs, Indices({"y"}));
    // Weight indices follow first appearance. conv1 reuses index 0 for w, which is why only two
    // read-only operands exist.
    EXPECT_EQ(op0.weights, (std::vector<int>{0, 1}));
    EXPECT_EQ(op1.inputs, Indices({"y"}));
    EXPECT_EQ(op1.weights, (std::vector<int>{0}));
    EXPECT_EQ(mDnnModel.readOnlyOperands[0].name, "w");
    EXPECT_EQ(mWeightIndices, (std::map<std::string, int>{{"w", 0}, {"b", 1}}));
}

TEST_F(CvtOnnxBaseTest, FixedInputsAreMappedByPosition) {
    GraphBuilder g;
    g.Input("x", {1, 4});
    g.FloatInit("w", {1, 2, 3, 4}, {4});
    g.Node("Concat", {"x", "w", ""}, {"y"});
    g.Node("Conv", {"", "w"}, {"z"});
    g.Output("y");
    ASSERT_TRUE(Prepare(g));
    AllLogLines log;

    // Every input by position: the empty name is not a read-write tensor.
    TestConverter all(ContextOf(0), "Concat", 2147483647);
    EXPECT_FALSE(all.SetInputOutput());
    EXPECT_EQ(log.Errors(), (Names{"Tensor:  not found"}));

    // Without fixed inputs an empty first name and an initializer leave no
    // input; inputs are required.
    TestConverter none(ContextOf(1), "Conv", 0);
    EXPECT_FALSE(none.SetInputOutput());
    EXPECT_EQ(log.Errors().back(), "    Number of input tensor should be > 0");
}

TEST_F(CvtOnnxBaseTest, OneInputOneOutput) {
    GraphBuilder g;
    g.Input("x", {1, 4});
    g.Input("x2", {1, 4});
    g.Node("Relu", {"x", "x2"}, {"y"});
    g.Node("Relu", {"x"}, {"a", "b"});
    g.Output("y");
    ASSERT_TRUE(Prepare(g));
    AllLogLines log;
    // Both nodes break the one-input-one-output rule, and neither adds an operator.
    TestConverter twoIn(ContextOf(0), "Relu", 0, true);
    EXPECT_FALSE(twoIn.Convert());
    TestConverter twoOut(ContextOf(1), "Relu", 0, true);
    EXPECT_FALSE(twoOut.Convert());
    EXPECT_EQ(log.Errors(), (Names{"Node[0]_Op_Relu: Number of input tensors MUST == 1",
                                   "Node[1]_Op_Relu: Number of output tensors MUST == 1"}));
    EXPECT_TRUE(mDnnModel.operators.empty());
}

TEST_F(CvtOnnxBaseTest, VerboseConversionDumpsWeightsAsNumPyFiles) {
    GraphBuilder g;
    g.Input("x", {1, 2});
    g.FloatInit("w", {1, 2, 3, 4, 5, 6}, {2, 3});
    g.Node("Relu", {"x"}, {"r"});
    g.Node("Gemm", {"r", "w"}, {"y"});
    g.Output("y");
    ASSERT_TRUE(Prepare(g));
    // Quantisation parameters on the weight: scales and zero points dumped too.
    dnn::DnnReadOnlyOperand& w = mModel->mReadOnlyOperands.at("w");
    // The sizes 8 and 2 fit two float scales and the two one-byte zero points that are read back
    // below as |i1.
    w.tensorParams.isQuantized = 1;
    w.tensorParams.quantParams.numScaleAndZeroPoints = 2;
    ASSERT_TRUE(w.tensorParams.quantParams.scales.Create(8, 64));
    ASSERT_TRUE(w.tensorParams.quantParams.zeroPoints.Create(2, 64));
    w.tensorParams.quantParams.ScalesData()[0] = 0.5f;
    w.tensorParams.quantParams.ScalesData()[1] = 0.25f;
    w.tensorParams.quantParams.ZeroPointsData()[0] = -3;
    w.tensorParams.quantParams.ZeroPointsData()[1] = 7;

    const std::string dir = std::string(KOVA_TEST_BINARY_DIR) + "/cvt-dump";
    // Clears any leftovers from an earlier run so that mkdir succeeds.
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The dumps are written to the working directory. The result is stored before chdir back, so
    // the directory is restored even when conversion fails.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    TestConverter relu(ContextOf(0, true), "Relu", 0);
    TestConverter gemm(ContextOf(1, true), "Gemm", 1);
    const bool converted = relu.Convert() && gemm.Convert();
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(converted);

    NpyArray data, scales, zeroPoints;
    // Dump names are the converter's label plus the weight's index in that operator, with _scales
    // and _zeroPoints files for quantised weights.
    ASSERT_TRUE(LoadNpy(dir + "/Node[1]_Op_Gemm_weight[0].npy", data));
    ASSERT_TRUE(LoadNpy(dir + "/Node[1]_Op_Gemm_weight[0]_scales.npy", scales));
    ASSERT_TRUE(LoadNpy(dir + "/Node[1]_Op_Gemm_weight[0]_zeroPoints.npy", zeroPoints));
    EXPECT_EQ(data.shape, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(data.As<float>(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(scales.As<float>(), (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(zeroPoints.dtype, "|i1");
    EXPECT_EQ(zeroPoints.As<int8_t>(), (std::vector<int8_t>{-3, 7}));
    struct stat info {};
    // The Relu node has no read-only inputs, so it dumps no weight.
    EXPECT_NE(stat((dir + "/Node[0]_Op_Relu_weight[0].npy").c_str(), &info), 0); // a Relu writes nothing
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Each call leaves out one argument in turn: an empty name, null data, a negative count or null
// sizes.
TEST(CvtOnnxBase, SaveDataToNumPyFileRefusesMissingArguments) {
    const float value = 1.0f;
    const int size = 1;
    EXPECT_FALSE(CvtOnnxBase::SaveDataToNumPyFile("", &value, 1, &size, StorageDataKindFloat32));
    EXPECT_FALSE(CvtOnnxBase::SaveDataToNumPyFile("x", nullptr, 1, &size, StorageDataKindFloat32));
    EXPECT_FALSE(CvtOnnxBase::SaveDataToNumPyFile("x", &value, -1, &size, StorageDataKindFloat32));
    EXPECT_FALSE(CvtOnnxBase::SaveDataToNumPyFile("x", &value, 1, nullptr, StorageDataKindFloat32));
}

} // namespace cvt_onnx_base_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
