// The CoreML partition: which operators start and join a sub-graph (seed
// sizes, data kinds, the kind table, Gemm), and the callback that turns a
// sub-graph into a compiled model in the cache and one CoreML operator: in
// place or relinked, the boundary the graph-IO strategy allows, execution
// order, enumerated shapes, and the cache name, recomputed here from the
// bytes it is made of.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "DNN/GraphOps/Vendor/Apple/CoreML/OpCoreml.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Foundation/KvHash.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Support/KvTestGraph.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"
#include "Vendor/Apple/CoreML/Format/CoremlFormat.pb.h"
#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace dnn_graph_coreml_partition_test {

namespace cml = CoreML::Specification;
using namespace kova;
using namespace kova::dnn;
using kova::dnn::test::LogCapture;
using kova::test::ComputeShapes;
using kova::test::GraphBuilder;
using kova::test::LinksAreFresh;
using kova::ucml::CoremlModelBuilder;
using kova::ucml::test::CoremlStandIn;
using kova::ucml::test::CoremlTestFolder;
using kova::ucml::test::ReadStandInFile;
using kova::ucml::test::ScopedCoremlPlatform;
using kova::ucml::test::StandInCall;
using Shape = OpCoreml::Shape;
using Strategy = DnnGraphPartitionStrategyCoreml;

// ---------------------------------------------------------------------------
// Selection.

// One operator of `kind` reading x (of `shape` and `dataKind`), written to y.
struct OneOperator {
    GraphBuilder g;
    int x;
    // Builds x → op → y, with y of the same shape and data kind and marked as the graph output;
    // linking must succeed.
    OneOperator(int kind, const std::vector<int>& shape, EStorageDataKind dataKind = StorageDataKindFloat32) {
        x = g.Input("x", shape, dataKind);
        const int y = g.Tensor("y", dataKind, shape);
        g.Op(kind, "op", {x}, {y});
        g.Output(y);
        EXPECT_TRUE(g.Link());
    }
};

struct SeedCase {
    const char* name;
    int kind;
    std::vector<int> shape;
    EStorageDataKind dataKind;
    // The expected result of IsSeed for this operator.
    bool seed;
};

// fp32 element-wise kinds seed from 1000 elements ([10, 100] seeds, 999 does not), rank 0 and zero
// elements never; s32 seeds while fp16 and s64 do not; heavy kinds seed at any size; Unary, Concat
// and Where never seed, even at 5000.
const SeedCase kSeedCases[] = {
    {"Activation1000", OperatorKindActivation, {10, 100}, StorageDataKindFloat32, true},
    {"Activation999", OperatorKindActivation, {999}, StorageDataKindFloat32, false},
    {"ActivationRank0", OperatorKindActivation, {}, StorageDataKindFloat32, false},
    {"ActivationEmpty", OperatorKindActivation, {0, 2000}, StorageDataKindFloat32, false},
    {"ActivationS32", OperatorKindActivation, {1000}, StorageDataKindInt32, true},
    {"ActivationFp16", OperatorKindActivation, {1000}, StorageDataKindFloat16, false},
    {"ActivationS64", OperatorKindActivation, {1000}, StorageDataKindInt64, false},
    {"Binary1000", OperatorKindBinary, {1, 1000}, StorageDataKindFloat32, true},
    {"Binary999", OperatorKindBinary, {1, 999}, StorageDataKindFloat32, false},
    {"ElementWise1000", OperatorKindElementWise, {2, 500}, StorageDataKindFloat32, true},
    {"ElementWise999", OperatorKindElementWise, {3, 333}, StorageDataKindFloat32, false},
    {"Softmax1000", OperatorKindSoftmax, {1000}, StorageDataKindFloat32, true},
    {"Softmax999", OperatorKindSoftmax, {999}, StorageDataKindFloat32, false},
    {"Conv2DAnySize", OperatorKindConv2D, {1, 1, 1, 1}, StorageDataKindFloat32, true},
    {"Conv2DTransposeAnySize", OperatorKindConv2DTranspose, {1, 1, 1, 1}, StorageDataKindFloat32, true},
    {"FullyConnectedAnySize", OperatorKindFullyConnected, {1, 2}, StorageDataKindFloat32, true},
    {"GlobalPoolingAnySize", OperatorKindGlobalPooling, {1, 1, 2, 2}, StorageDataKindFloat32, true},
    {"MatMulAnySize", OperatorKindMatMul, {2, 2}, StorageDataKindFloat32, true},
    {"Pooling2DAnySize", OperatorKindPooling2D, {1, 1, 2, 2}, StorageDataKindFloat32, true},
    {"Pooling2DFp16", OperatorKindPooling2D, {1, 1, 2, 2}, StorageDataKindFloat16, false},
    {"UnaryNeverSeeds", OperatorKindUnary, {5000}, StorageDataKindFloat32, false},
    {"ConcatNeverSeeds", OperatorKindConcat, {5000}, StorageDataKindFloat32, false},
    {"WhereNeverSeeds", OperatorKindWhere, {5000}, StorageDataKindFloat32, false},
};

class CoremlSeed : public ::testing::TestWithParam<SeedCase> {};

TEST_P(CoremlSeed, HeavyKindsOfAnySizeAndLargeElementWiseOperators) {
    const SeedCase& c = GetParam();
    OneOperator one(c.kind, c.shape, c.dataKind);
    const DnnGraphRef graph = one.g.Graph();
    // Operators()[0] is the single operator the helper built.
    EXPECT_EQ(Strategy::IsSeed(graph, graph.Operators()[0]), c.seed);
    // A seed is also a member when its kind's rule agrees.
    Strategy strategy;
    if (c.seed) {
        // For a seed, selecting with the seed flag set agrees with the kind rule; a non-seed is
        // refused with the seed flag set, whatever its rule says.
        EXPECT_EQ(strategy.CanSelectOp(graph, 0, true), Strategy::CanSelectOpKind(graph, graph.Operators()[0]));
    } else {
        EXPECT_FALSE(strategy.CanSelectOp(graph, 0, true));
    }
}

// Test names come from the case names, so these must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, CoremlSeed, ::testing::ValuesIn(kSeedCases),
                         [](const ::testing::TestParamInfo<SeedCase>& info) { return info.param.name; });

TEST(CoremlSelection, SmallOperatorsJoinButDoNotStart) {
    OneOperator small(OperatorKindActivation, {999});
    const DnnGraphRef graph = small.g.Graph();
    Strategy strategy;
    // At 999 elements the operator cannot start a sub-graph, but with the seed flag false it may
    // join one.
    EXPECT_FALSE(strategy.CanSelectOp(graph, 0, true));
    EXPECT_TRUE(strategy.CanSelectOp(graph, 0, false));
}

TEST(CoremlSelection, GemmNeverTakesPart) {
    OneOperator gemm(OperatorKindGemm, {2, 2});
    const DnnGraphRef graph = gemm.g.Graph();
    Strategy strategy;
    EXPECT_FALSE(strategy.CanSelectOp(graph, 0, true));
    EXPECT_FALSE(strategy.CanSelectOp(graph, 0, false));
    // Gemm has no kind rule, so selection refuses it both ways, and ConvertOp refuses it with a
    // fresh builder.
    EXPECT_EQ(FindCoremlKindRule(OperatorKindGemm), nullptr);
    CoremlModelBuilder builder;
    EXPECT_FALSE(DnnGraphPartitionCallbackCoreml::ConvertOp(graph, graph.Operators()[0], builder));
}

TEST(CoremlSelection, EmptyGraphsAndInvalidIndicesAreRefused) {
    Strategy strategy;
    OneOperator one(OperatorKindActivation, {1000});
    LogCapture log;
    const DnnGraphRef graph = one.g.Graph();
    EXPECT_FALSE(strategy.CanSelectOp(graph, 1, false));
    EXPECT_FALSE(strategy.CanSelectOp(graph, -1, true));
    // Both out-of-range indices are logged, in call order.
    EXPECT_EQ(log.Errors(), (std::vector<std::string>{"Illegal operator index: 1", "Illegal operator index: -1"}));

    // An operator reading an operand that does not exist cannot seed.
    one.g.Model().operators[0].inputs = {7};
    EXPECT_FALSE(strategy.CanSelectOp(one.g.Graph(), 0, true));

    GraphBuilder empty;
    // A graph without operators, and one with an operator but no read-write operands, are both
    // refused for index 0.
    EXPECT_FALSE(strategy.CanSelectOp(empty.Graph(), 0, false));
    // Operators but no read-write operands.
    empty.Op(OperatorKindConst, "c", {}, {});
    EXPECT_FALSE(strategy.CanSelectOp(empty.Graph(), 0, false));
}

// The kinds CoreML takes, each with one rule and one conversion; every other
// kind has neither.
TEST(CoremlSelection, KindTableHoldsTheThirtyFiveKinds) {
    const std::set<int> expected = {
        OperatorKindActivation,   OperatorKindArgMaxMin,      OperatorKindBatchNorm,       OperatorKindBinary,
        OperatorKindConcat,       OperatorKindConst,          OperatorKindConv2D,          OperatorKindConv2DTranspose,
        OperatorKindElementWise,  OperatorKindExpand,         OperatorKindFlatten,         OperatorKindFullyConnected,
        OperatorKindGather,       OperatorKindGlobalPooling,  OperatorKindInstanceNorm,    OperatorKindMatMul,
        OperatorKindPad,          OperatorKindPermute,        OperatorKindPooling2D,       OperatorKindReduce,
        OperatorKindReshape,      OperatorKindResize2D,       OperatorKindShape,           OperatorKindSplit,
        OperatorKindSlice,        OperatorKindSoftmax,        OperatorKindSqueeze,         OperatorKindTile,
        OperatorKindUnary,        OperatorKindUnsqueeze,      OperatorKindWhere,           OperatorKindDepthToSpace,
        OperatorKindSpaceToDepth, OperatorKindGatherElements, OperatorKindScatterElements,
    };
    // The set would shrink on a duplicate, so this guards the hand-written list.
    ASSERT_EQ(expected.size(), 35u);
    // A multiset, so a kind listed twice in the rule table shows up as a mismatch.
    std::multiset<int> listed;
    for (const DnnCoremlKindRule& rule : DnnCoremlKindRules()) {
        listed.insert(rule.kind);
        EXPECT_NE(rule.select, nullptr);
        EXPECT_NE(rule.convert, nullptr);
    }
    EXPECT_EQ(listed, std::multiset<int>(expected.begin(), expected.end()));
    // Each kind below OperatorKindCount has a rule exactly when it is in the list, and the rule
    // found carries that kind.
    for (int kind = 0; kind < OperatorKindCount; ++kind) {
        const DnnCoremlKindRule* rule = FindCoremlKindRule(kind);
        EXPECT_EQ(rule != nullptr, expected.count(kind) == 1) << kind;
        if (rule != nullptr) {
            EXPECT_EQ(rule->kind, kind);
        }
    }
}

// ---------------------------------------------------------------------------
// Sub-graph conversion.

// The stand-in (system 13.0), a cache folder, and a graph to partition.
class CoremlCallback : public ::testing::Test {
protected:
    // The creator of the CoreML operator is the driver's to register.
    CoremlCallback() : mStandIn(mFolder / "work"), mInstalled(&mStandIn) {
        // This version string becomes the suffix of every cache name unless a test changes it.
        mStandIn.SetSystemVersion("13.0");
        std::error_code ignored;
        // The error_code overload does not throw; a failure surfaces later as failed writes.
        std::filesystem::create_directories(mFolder / "cache", ignored);
        DnnOperator::RegisterCustomOp<OpCoreml>();
    }

    // The trailing slash makes Cache() + name + ".mlmodelc" the model path, and NameOf strips this
    // prefix.
    std::string Cache() const { return mFolder / "cache/"; }

    // Shapes the graph, then converts `part` with the execution order.
    bool Convert(GraphBuilder& g, const DnnGraphPart& part, bool& changed,
                 const DnnGraphPartitionCallbackCoreml::ShapeTable& table = {}) {
        // EXPECT rather than ASSERT: the conversion is still attempted when shapes or order fail.
        EXPECT_TRUE(ComputeShapes(g.Model()));
        std::vector<int> order;
        EXPECT_TRUE(g.Model().FillExecutionOrder(order, false));
        DnnGraphPartitionCallbackCoreml callback(Cache(), table, mIO);
        DnnGraphRef graph = g.Graph();
        // The result is OnConnected's; `changed` reports whether the operator list was rewritten
        // rather than a slot replaced in place.
        return callback.OnConnected(part, graph, order, changed);
    }

    // The CoreML object of the operator (none when it is not one).
    static const OpCoreml* CoremlOf(const DnnOperator& op) {
        // Only a custom operator with a non-null custom object of the CoreML type ID counts.
        if (op.kind != OperatorKindCustom || op.customOp.Get() == nullptr ||
            op.customOp->GetTypeID() != CustomOpTypeIDCoreml) {
            return nullptr;
        }
        return static_cast<const OpCoreml*>(op.customOp.Get());
    }

    // The model the stand-in compiled at the CoreML operator's path.
    static bool CompiledModel(const OpCoreml& coreml, cml::Model& model) {
        std::string bytes;
        if (!ReadStandInFile(coreml.modelPath + "/" + CoremlStandIn::CompiledModelFile(), &bytes)) return false;
        return model.ParseFromString(bytes);
    }

    // The cache name of the CoreML operator at `op`.
    std::string NameOf(const DnnOperator& op) {
        const OpCoreml* coreml = CoremlOf(op);
        if (coreml == nullptr) return "<not a CoreML operator>";
        const std::string prefix = Cache();
        const std::string& path = coreml->modelPath;
        const std::string suffix = ".mlmodelc";
        // A path outside the cache, or too short, is returned whole; otherwise the prefix and
        // suffix are cut: Cache() + "abc_13.0.mlmodelc" gives "abc_13.0".
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() < prefix.size() + suffix.size()) return path;
        return path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    }

    CoremlTestFolder mFolder;
    CoremlStandIn mStandIn;
    ScopedCoremlPlatform mInstalled;
    // The default graph-IO strategy, handed to every callback the fixture builds.
    DnnGraphIOStrategy mIO;
};

// x [1, 1000] -> relu -> y.
GraphBuilder Relu(const std::string& name = "relu", std::vector<int> shape = {1, 1000}) {
    GraphBuilder g;
    const int x = g.Input("x", shape);
    // y gets no shape here; ComputeShapes inside Convert fills it in.
    const int y = g.Tensor("y");
    g.Op(OperatorKindActivation, name, {x}, {y}).params.ActivationParams.activationKind = ActivationKindReLU;
    g.Output(y);
    EXPECT_TRUE(g.Link());
    return g;
}

TEST_F(CoremlCallback, OneOperatorIsReplacedInPlace) {
    GraphBuilder g = Relu();
    g.Model().operators[0].weights.clear();
    // Set to true beforehand so the check below shows the callback resetting it.
    bool changed = true;
    ASSERT_TRUE(Convert(g, {0}, changed));
    EXPECT_FALSE(changed);
    ASSERT_EQ(g.Model().operators.size(), 1u);
    const DnnOperator& op = g.Model().operators[0];
    const OpCoreml* coreml = CoremlOf(op);
    ASSERT_NE(coreml, nullptr);
    EXPECT_EQ(op.name, "relu");
    EXPECT_EQ(op.params.CustomParams.customOpTypeID, 65275);
    EXPECT_EQ(op.inputs, std::vector<int>{0});
    EXPECT_EQ(op.outputs, std::vector<int>{1});
    EXPECT_TRUE(op.weights.empty());
    // The operator, its single input and its single output all take NCHW on the CPU with any data
    // kind.
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindAny);
    EXPECT_EQ(op.physcLayout, nchw);
    EXPECT_EQ(op.inLayouts, std::vector<DnnPhyscLayout>{nchw});
    EXPECT_EQ(op.outLayouts, std::vector<DnnPhyscLayout>{nchw});
    // No shape table was passed, so none is stored.
    EXPECT_TRUE(coreml->shapeTable.empty());
    EXPECT_TRUE(LinksAreFresh(g.Model()));

    // 40 lower-case hex digits, "_", the system version; compiled in the cache.
    EXPECT_TRUE(std::regex_match(NameOf(op), std::regex("[0-9a-f]{40}_13\\.0"))) << NameOf(op);
    EXPECT_EQ(coreml->modelPath, Cache() + NameOf(op) + ".mlmodelc");
    cml::Model model;
    ASSERT_TRUE(CompiledModel(*coreml, model));
    ASSERT_EQ(model.description().input_size(), 1);
    EXPECT_EQ(model.description().input(0).name(), "x");
    ASSERT_EQ(model.description().output_size(), 1);
    EXPECT_EQ(model.description().output(0).name(), "y");
    ASSERT_EQ(model.neuralnetwork().layers_size(), 1);
    EXPECT_EQ(model.neuralnetwork().layers(0).name(), "relu");
}

// x -> relu (index 2) -> a -> add w (index 0) -> b -> softmax (index 1) -> y,
// and a Cast after y that CoreML does not take. Operator indices differ from
// the execution order on purpose.
struct Chain {
    GraphBuilder g;
    int x, a, b, y, z, w;
    // The Op calls fix the indices: add 0, softmax 1, relu 2, cast 3. The default weight is 1000
    // halves, shaped [1, 1000].
    explicit Chain(std::vector<float> weight = std::vector<float>(1000, 0.5f), std::vector<int> shape = {1, 1000}) {
        x = g.Input("x", shape);
        a = g.Tensor("a");
        b = g.Tensor("b");
        y = g.Tensor("y");
        z = g.Tensor("z", StorageDataKindInt32);
        w = g.Constant("w", {1, static_cast<int>(weight.size())}, weight);
        g.Op(OperatorKindBinary, "add", {a}, {b}, {w}, TensorLayoutKindNoLayout).params.BinaryParams.binaryKind =
            BinaryKindAdd;
        DnnOpSoftmaxParams& softmax = g.Op(OperatorKindSoftmax, "softmax", {b}, {y}).params.SoftmaxParams;
        softmax.axis = 1;
        softmax.beta = 1.0f;
        softmax.logSoftmax = 0;
        g.Op(OperatorKindActivation, "relu", {x}, {a}).params.ActivationParams.activationKind = ActivationKindReLU;
        g.Op(OperatorKindCast, "cast", {y}, {z}, {}, TensorLayoutKindNoLayout).params.CastParams.toDataKind =
            StorageDataKindInt32;
        g.Output(y);
        g.Output(z);
        EXPECT_TRUE(g.Link());
    }
};

TEST_F(CoremlCallback, SeveralOperatorsLeaveTheListAndTheGraphIsRelinked) {
    Chain c;
    bool changed = false;
    // Members 0–2 (add, softmax, relu) are converted; the list shrinks from four operators to two,
    // so `changed` becomes true.
    ASSERT_TRUE(Convert(c.g, {0, 1, 2}, changed));
    EXPECT_TRUE(changed);
    const DnnModel& model = c.g.Model();
    // The slot (the first of the set) and the operator outside it.
    ASSERT_EQ(model.operators.size(), 2u);
    const DnnOperator& op = model.operators[0];
    const OpCoreml* coreml = CoremlOf(op);
    ASSERT_NE(coreml, nullptr);
    // The CoreML operator takes the slot of the lowest member index, add, and keeps its name.
    EXPECT_EQ(op.name, "add");
    EXPECT_EQ(op.inputs, std::vector<int>{c.x});
    // y is read by the Cast and is a model output.
    EXPECT_EQ(op.outputs, std::vector<int>{c.y});
    EXPECT_TRUE(op.weights.empty());
    EXPECT_EQ(model.operators[1].name, "cast");
    EXPECT_TRUE(LinksAreFresh(model));
    // Internal operands stay, with neither producer nor consumer.
    for (const int internal : {c.a, c.b}) {
        EXPECT_EQ(model.readWriteOperands[internal].producer, -1);
        EXPECT_TRUE(model.readWriteOperands[internal].consumers.empty());
    }

    // Layers in execution order, not in operator order.
    cml::Model compiled;
    ASSERT_TRUE(CompiledModel(*coreml, compiled));
    std::vector<std::string> layers;
    for (const cml::NeuralNetworkLayer& layer : compiled.neuralnetwork().layers()) layers.push_back(layer.name());
    // Only the first and last layers are pinned; the count is just a lower bound.
    ASSERT_GE(layers.size(), 3u);
    EXPECT_EQ(layers.front(), "relu");
    EXPECT_EQ(layers.back(), "softmax");
}

TEST_F(CoremlCallback, PartsTheBoundaryEmptiesFail) {
    // An fp16 input feeding the only member: nothing can stay.
    GraphBuilder g;
    const int x = g.Input("x", {1, 1000}, StorageDataKindFloat16);
    const int y = g.Tensor("y", StorageDataKindFloat16);
    g.Op(OperatorKindActivation, "relu", {x}, {y});
    g.Output(y);
    ASSERT_TRUE(g.Link());
    bool changed = false;
    LogCapture log;
    // An fp16 input cannot cross the boundary, so the only member leaves the set: the operator
    // stays as it was and nothing is compiled.
    EXPECT_FALSE(Convert(g, {0}, changed));
    EXPECT_EQ(CoremlOf(g.Model().operators[0]), nullptr);
    EXPECT_EQ(mStandIn.Count("compile"), 0);
    // And the empty part.
    GraphBuilder r = Relu();
    // The same fixture converts an empty part, which fails too.
    EXPECT_FALSE(Convert(r, {}, changed));
}

TEST_F(CoremlCallback, OperatorsBehindARefusedInputAreDropped) {
    // x (s64) -> cast -> c (fp32) -> relu -> y: the Cast's input cannot cross
    // the boundary, so only the activation is converted, in place.
    GraphBuilder g;
    const int x = g.Input("x", {1, 1000}, StorageDataKindInt64);
    const int c = g.Tensor("c");
    const int y = g.Tensor("y");
    g.Op(OperatorKindCast, "cast", {x}, {c}, {}, TensorLayoutKindNoLayout).params.CastParams.toDataKind =
        StorageDataKindFloat32;
    g.Op(OperatorKindActivation, "relu", {c}, {y}).params.ActivationParams.activationKind = ActivationKindReLU;
    g.Output(y);
    ASSERT_TRUE(g.Link());
    bool changed = true;
    // The Cast reads the s64 x and is dropped from the set; the activation alone is converted in
    // its own slot, so the list keeps its size and `changed` turns false.
    ASSERT_TRUE(Convert(g, {0, 1}, changed));
    EXPECT_FALSE(changed);
    ASSERT_EQ(g.Model().operators.size(), 2u);
    EXPECT_EQ(g.Model().operators[0].kind, OperatorKindCast);
    const OpCoreml* coreml = CoremlOf(g.Model().operators[1]);
    ASSERT_NE(coreml, nullptr);
    EXPECT_EQ(g.Model().operators[1].inputs, std::vector<int>{c});
}

struct FailureCase {
    const char* name;
    int activationKind;
    StandInCall failing;
};

TEST_F(CoremlCallback, AFailedConversionOrSaveFailsThePart) {
    const FailureCase cases[] = {
        {"PReLU without its slopes", ActivationKindPReLU, StandInCall::Count},
        {"compile fails", ActivationKindReLU, StandInCall::CompileModel},
        {"write fails", ActivationKindReLU, StandInCall::WriteFile},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder g = Relu();
        g.Model().operators[0].params.ActivationParams.activationKind = c.activationKind;
        if (c.failing != StandInCall::Count) mStandIn.FailNext(c.failing, "refused");
        bool changed = false;
        LogCapture log;
        EXPECT_FALSE(Convert(g, {0}, changed));
        // After every failure the operator stays unconverted.
        EXPECT_EQ(CoremlOf(g.Model().operators[0]), nullptr);
    }
}

// The digest, recomputed from the bytes the name is made of: per input its
// sizes (and, when listed, its name and enumerated shapes), per operator in
// execution order its input indices, kind and weight bytes, then the saved
// specification.
void HashInt(SHA1Calculator& hash, int32_t value) {
    // Always little-endian, whatever the host: 1000 gives e8 03 00 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    hash.Update(bytes, 4);
}

TEST_F(CoremlCallback, CacheNameHashesTheSubGraphAndItsSpecification) {
    Chain c;
    const Shape small{1, 500};
    const Shape large{1, 1000};
    DnnGraphPartitionCallbackCoreml::ShapeTable table;
    table["x"] = {small, large};
    bool changed = false;
    ASSERT_TRUE(Convert(c.g, {0, 1, 2}, changed, table));
    const DnnOperator& op = c.g.Model().operators[0];
    const OpCoreml* coreml = CoremlOf(op);
    ASSERT_NE(coreml, nullptr);
    cml::Model compiled;
    ASSERT_TRUE(CompiledModel(*coreml, compiled));

    SHA1Calculator hash;
    // x's sizes, 1 and 1000, without a rank before them, unlike the enumerated shapes below.
    HashInt(hash, 1);
    HashInt(hash, 1000);
    // The name "x" is hashed as its single byte, without a terminator, because x is listed in the
    // table.
    hash.Update("x", 1);
    for (const Shape& shape : {small, large}) {
        // Each enumerated shape is hashed as its rank, then its sizes: small gives 2, 1, 500.
        HashInt(hash, shape.Size());
        for (int i = 0; i < shape.Size(); ++i) HashInt(hash, shape[i]);
    }
    // relu (x), add (a; kind, weight bytes), softmax (b).
    HashInt(hash, c.x);
    HashInt(hash, OperatorKindActivation);
    HashInt(hash, c.a);
    HashInt(hash, OperatorKindBinary);
    const std::vector<float> weight(1000, 0.5f);
    // The raw bytes of add's weight: 1000 floats, 4000 bytes.
    hash.Update(weight.data(), weight.size() * sizeof(float));
    HashInt(hash, c.b);
    HashInt(hash, OperatorKindSoftmax);
    const std::string specification = compiled.SerializeAsString();
    hash.Update(specification.data(), specification.size());
    // The expected name is the digest's text followed by "_13.0".
    EXPECT_EQ(NameOf(op), hash.EndUpdate().ToString(true) + "_13.0");

    // The input's enumerated shapes reach the model and the operator.
    const cml::ArrayFeatureType& input = compiled.description().input(0).type().multiarraytype();
    ASSERT_EQ(input.enumeratedshapes().shapes_size(), 2);
    EXPECT_EQ(input.enumeratedshapes().shapes(0).shape_size(), 2);
    EXPECT_EQ(input.enumeratedshapes().shapes(0).shape(1), 500);
    // The table reaches the operator unchanged, since its only entry names the input.
    EXPECT_EQ(coreml->shapeTable, table);
}

TEST_F(CoremlCallback, ListedOutputsGetEnumeratedShapesAndATableEntry) {
    GraphBuilder g = Relu();
    DnnGraphPartitionCallbackCoreml::ShapeTable table;
    table["y"] = {Shape{1, 1000}, Shape{1, 2000}};
    table["unrelated"] = {Shape{3}};
    bool changed = false;
    ASSERT_TRUE(Convert(g, {0}, changed, table));
    const OpCoreml* coreml = CoremlOf(g.Model().operators[0]);
    ASSERT_NE(coreml, nullptr);
    // An output listed in the table gets enumerated shapes and its own entry; an entry naming no
    // operand of the part is dropped from the operator's table.
    EXPECT_EQ(coreml->shapeTable, (OpCoreml::ShapeTable{{"y", table["y"]}}));
    cml::Model compiled;
    ASSERT_TRUE(CompiledModel(*coreml, compiled));
    // The input is not listed, so it gets no enumerated shapes.
    EXPECT_EQ(compiled.description().input(0).type().multiarraytype().enumeratedshapes().shapes_size(), 0);
    EXPECT_EQ(compiled.description().output(0).type().multiarraytype().enumeratedshapes().shapes_size(), 2);
}

// Which changes give another compiled model. Each case edits the chain
// before it is converted; the name must differ from the plain chain's
// exactly when the compiled model would.
struct NameCase {
    const char* name;
    void (*edit)(Chain& c);
    bool sameName;
};

// Each edit is checked against a plain chain: only the unedited chain must keep the name.
const NameCase kNameCases[] = {
    {"SameSubGraph", [](Chain&) {}, true},
    // Not in the sub-graph's own bytes: only the hashed specification tells
    // these apart.
    {"SoftmaxAxis", [](Chain& c) { c.g.Model().operators[1].params.SoftmaxParams.axis = -1; }, false},
    {"ActivationKind",
     [](Chain& c) { c.g.Model().operators[2].params.ActivationParams.activationKind = ActivationKindSigmoid; }, false},
    {"BinaryKind", [](Chain& c) { c.g.Model().operators[0].params.BinaryParams.binaryKind = BinaryKindMul; }, false},
    {"ConstantData", [](Chain& c) { static_cast<float*>(c.g.Model().readOnlyOperands[c.w].data.Data())[7] = 0.25f; },
     false},
    {"OperandNumbering",
     [](Chain& c) {
         // a and b swap their numbers: the same graph, other indices.
         DnnModel& m = c.g.Model();
         // a and b swap their slots, and the four references are rewired, so the data flow is
         // unchanged while the indices the digest hashes differ; Link(false) rebuilds the links.
         std::swap(m.readWriteOperands[c.a], m.readWriteOperands[c.b]);
         m.operators[2].outputs = {c.b};
         m.operators[0].inputs = {c.b};
         m.operators[0].outputs = {c.a};
         m.operators[1].inputs = {c.a};
         EXPECT_TRUE(m.Link(false));
     },
     false},
};

class CoremlCacheName : public CoremlCallback, public ::testing::WithParamInterface<NameCase> {};

TEST_P(CoremlCacheName, ChangesExactlyWhenTheCompiledModelWould) {
    Chain plain;
    bool changed = false;
    // Both chains are converted into the same cache; `changed` is reused, and only the names are
    // compared.
    ASSERT_TRUE(Convert(plain.g, {0, 1, 2}, changed));
    const std::string before = NameOf(plain.g.Model().operators[0]);
    Chain edited;
    GetParam().edit(edited);
    ASSERT_TRUE(Convert(edited.g, {0, 1, 2}, changed));
    const std::string after = NameOf(edited.g.Model().operators[0]);
    EXPECT_EQ(before == after, GetParam().sameName) << before << " / " << after;
}

INSTANTIATE_TEST_SUITE_P(Cases, CoremlCacheName, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

TEST_F(CoremlCallback, InputSizeAndOutputShapeChangeTheName) {
    GraphBuilder base = Relu();
    bool changed = false;
    ASSERT_TRUE(Convert(base, {0}, changed));
    const std::string name = NameOf(base.Model().operators[0]);

    // One more element in x changes the input sizes that are hashed.
    GraphBuilder wider = Relu("relu", {1, 1001});
    ASSERT_TRUE(Convert(wider, {0}, changed));
    EXPECT_NE(NameOf(wider.Model().operators[0]), name);

    // Only the output's shape differs (as a stale stored shape would): the
    // compiled model declares another output, so it is another model.
    GraphBuilder reshaped = Relu();
    // Shapes are computed once, then the output's stored shape is overwritten, and the callback is
    // called directly: Convert would recompute the shapes and undo the edit.
    ASSERT_TRUE(ComputeShapes(reshaped.Model()));
    reshaped.Model().readWriteOperands[1].tensorParams.logicShape = Shape{1000};
    std::vector<int> order;
    ASSERT_TRUE(reshaped.Model().FillExecutionOrder(order, false));
    DnnGraphPartitionCallbackCoreml callback(Cache(), {}, mIO);
    DnnGraphRef graph = reshaped.Graph();
    ASSERT_TRUE(callback.OnConnected({0}, graph, order, changed));
    EXPECT_NE(NameOf(reshaped.Model().operators[0]), name);
}

// x [1, 2, 6, 6] -> 3x3 convolution with bias -> y, stride as given; the
// shapes are those of stride 1 whatever the stride.
GraphBuilder Convolution(int stride) {
    GraphBuilder g;
    const int x = g.Input("x", {1, 2, 6, 6});
    const int y = g.Tensor("y");
    const int w = g.Constant("w", {3, 2, 3, 3}, std::vector<float>(54, 0.125f));
    const int b = g.Constant("b", {3}, std::vector<float>{0.5f, -0.5f, 1.0f});
    DnnOperator& op = g.Op(OperatorKindConv2D, "conv", {x}, {y}, {w, b});
    // Convolutions read their input's layout from the operator's lists.
    op.inLayouts = {op.physcLayout};
    op.outLayouts = {op.physcLayout};
    DnnOpConv2DParams& p = op.params.Conv2DParams;
    p = {};
    p.filter2DParams.height = {3, PaddingKindExplicit, 1, 1, 1, 1};
    p.filter2DParams.width = {3, PaddingKindExplicit, 1, 1, 1, 1};
    p.inputC = 2;
    p.outputC = 3;
    p.groups = 1;
    p.hasBias = 1;
    g.Output(y);
    EXPECT_TRUE(g.Link());
    EXPECT_TRUE(ComputeShapes(g.Model()));
    g.Model().operators[0].params.Conv2DParams.filter2DParams.height.stride = stride;
    g.Model().operators[0].params.Conv2DParams.filter2DParams.width.stride = stride;
    return g;
}

// The sub-graph's own bytes are the same for both strides; a name made of
// them alone would load the stride-1 model for the stride-2 one.
TEST_F(CoremlCallback, ConvolutionStrideChangesTheName) {
    std::vector<std::string> names;
    // The callback is called directly, without ComputeShapes, so the stride-1 shapes survive.
    // Stride 2 must change the name, and a repeat of stride 1 must reproduce the first name.
    for (const int stride : {1, 2, 1}) {
        GraphBuilder g = Convolution(stride);
        std::vector<int> order;
        ASSERT_TRUE(g.Model().FillExecutionOrder(order, false));
        DnnGraphPartitionCallbackCoreml callback(Cache(), {}, mIO);
        DnnGraphRef graph = g.Graph();
        bool changed = false;
        ASSERT_TRUE(callback.OnConnected({0}, graph, order, changed));
        names.push_back(NameOf(g.Model().operators[0]));
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(names[0], names[2]);
}

TEST_F(CoremlCallback, SystemVersionFollowsTheDigestWithBlanksReplaced) {
    std::vector<std::string> names;
    for (const char* version : {"13.0", "14.2 beta 3"}) {
        mStandIn.SetSystemVersion(version);
        GraphBuilder g = Relu();
        bool changed = false;
        ASSERT_TRUE(Convert(g, {0}, changed));
        names.push_back(NameOf(g.Model().operators[0]));
    }
    // For "13.0" the name is 40 hex digits, "_" and four characters, 45 in all; the first 41 match
    // for the same graph, and each blank in the version becomes "_".
    ASSERT_EQ(names[0].size(), 45u);
    EXPECT_EQ(names[1], names[0].substr(0, 41) + "14.2_beta_3");

    SHA1Hash digest;
    // The digest bytes 0xA0..0xB3 print in order as lower-case pairs, and each of the three blanks
    // in " 1 2 " becomes "_".
    for (int i = 0; i < 20; ++i) digest.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(DnnGraphPartitionCallbackCoreml::CacheName(digest, " 1 2 "),
              "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3__1_2_");
}

TEST_F(CoremlCallback, ASecondConversionReusesTheCompiledModel) {
    GraphBuilder first = Relu();
    bool changed = false;
    ASSERT_TRUE(Convert(first, {0}, changed));
    // The first conversion compiles once; the journal is cleared so the second conversion's calls
    // can be counted alone.
    EXPECT_EQ(mStandIn.Count("compile"), 1);
    mStandIn.ClearJournal();
    GraphBuilder second = Relu();
    ASSERT_TRUE(Convert(second, {0}, changed));
    // The identical graph finds its model in the cache: nothing is written or compiled, and the
    // name repeats.
    EXPECT_EQ(mStandIn.Count("write"), 0);
    EXPECT_EQ(mStandIn.Count("compile"), 0);
    EXPECT_EQ(NameOf(second.Model().operators[0]), NameOf(first.Model().operators[0]));
}

} // namespace dnn_graph_coreml_partition_test
