// The model families of the CoreML offload: which operators each family's
// strategy lets start or join a sub-graph (as tables, against the default
// CoreML rules where a family defers to them), the related operators, the
// pattern lists of the managers, their common post-processing statuses, the
// pair SetPortfolio installs per model kind, and each family offloading a
// small graph of its kind on the CoreML stand-in.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "DNN/GraphPattern/Common/PtnFuseFullCon.h"
#include "DNN/GraphPattern/Common/PtnRemoveDiv.h"
#include "DNN/GraphPattern/Coreml/PtnCmbShapeTrans.h"
#include "DNN/GraphPattern/Coreml/PtnDefuseLN.h"
#include "DNN/GraphPattern/Coreml/PtnFuseGeluNew.h"
#include "DNN/GraphPattern/Coreml/PtnFuseLinear2BN.h"
#include "DNN/GraphPattern/Coreml/PtnFuseSplit.h"
#include "DNN/GraphPattern/Coreml/PtnGemm2Conv.h"
#include "DNN/GraphPattern/Coreml/PtnGroupNorm.h"
#include "DNN/GraphPattern/Coreml/PtnInsertShapeTrans.h"
#include "DNN/GraphPattern/Coreml/PtnMatmul2Conv.h"
#include "DNN/GraphPattern/Coreml/PtnRmvShapeTrans.h"
#include "DNN/GraphPattern/Coreml/PtnSDAttention.h"
#include "DNN/KvDnnCompilation.h"
#include "DNN/Portfolio/KvDnnPortfolioCml.h"
#include "DNN/Portfolio/Models/GPT2/CoreML/ModelGpt2.h"
#include "DNN/Portfolio/Models/SD/CoreML/MSerial/ModelSDDecoder.h"
#include "DNN/Portfolio/Models/SD/CoreML/MSerial/ModelSDUNet.h"
#include "PortfolioTestStage.h"
#include "Support/Coreml/CoremlStandIn.h"
#include "Support/KvTestDynamicType.h"
#include "Support/KvTestGraph.h"
#include "Support/KvTestRewrite.h"
#include "Vendor/Apple/CoreML/CoremlTestFolder.h"

namespace model_families_test {

using namespace kova;
using namespace kova::dnn;
using kova::dnn::portfolio_test::CoremlOperators;
using kova::dnn::portfolio_test::CoremlStandInStage;
using kova::dnn::test::LogCapture;
using kova::test::ComputeShapes;
using kova::test::GraphBuilder;
using kova::ucml::test::CoremlStandIn;
using kova::ucml::test::CoremlTestFolder;
using kova::ucml::test::ScopedCoremlPlatform;

// One operator of the kind under test at index 0, with shaped operands.
enum class Probe {
    Conv2D,
    Conv2DFp16,
    MatMulWeight, // one read-write input
    MatMulTwoInputs,
    Split,
    BigReLU, // 2000 elements: the default strategy would let it start a sub-graph
    Sigmoid,
    Add,
    ReshapeOdd, // a Reshape to a rank-6 shape
    Shape,
    Pad,
    Concat,
    InstanceNorm,
};

const char* NameOf(Probe p) {
    switch (p) {
    case Probe::Conv2D: return "Conv2D";
    case Probe::Conv2DFp16: return "Conv2D fp16";
    case Probe::MatMulWeight: return "MatMul x weight";
    case Probe::MatMulTwoInputs: return "MatMul x y";
    case Probe::Split: return "Split";
    case Probe::BigReLU: return "ReLU [1, 2000]";
    case Probe::Sigmoid: return "Sigmoid";
    case Probe::Add: return "Add";
    case Probe::ReshapeOdd: return "Reshape to rank 6";
    case Probe::Shape: return "Shape";
    case Probe::Pad: return "Pad";
    case Probe::Concat: return "Concat";
    case Probe::InstanceNorm: return "InstanceNorm";
    }
    return "?";
}

// Builds a graph with one operator of the probed kind, so the operator under test is always at
// index 0. x is [1, 4, 8, 8] except for BigReLU, which gets [1, 2000]. y is always a model output,
// and Split also outputs z. Link must succeed, or the tables would test a graph without producers
// or consumers.
GraphBuilder ProbeGraph(Probe p) {
    GraphBuilder g;
    // The same kind goes to x and y, so Conv2DFp16 differs from Conv2D only in data kind (Float16
    // instead of Float32).
    const EStorageDataKind kind = p == Probe::Conv2DFp16 ? StorageDataKindFloat16 : StorageDataKindFloat32;
    // BigReLU has 1 * 2000 = 2000 elements. Every other probe has 1 * 4 * 8 * 8 = 256.
    const int x = g.Input("x", p == Probe::BigReLU ? std::vector<int>{1, 2000} : std::vector<int>{1, 4, 8, 8}, kind);
    const int y = g.Tensor("y", kind);
    switch (p) {
    case Probe::Conv2D:
    case Probe::Conv2DFp16: {
        // 4 * 4 * 1 * 1 = 16 weights, matching inputC = outputC = 4 and the 1x1 kernel set below.
        const int w = g.Constant("w", {4, 4, 1, 1}, std::vector<float>(16, 0.5f));
        DnnOperator& conv = g.Op(OperatorKindConv2D, "conv", {x}, {y}, {w});
        // Both sides are NCHW, so the 4 channels sit on axis 1 of [1, 4, 8, 8].
        DnnPhyscLayouts::ReplaceLayoutKindsWith(TensorLayoutKindNCHW, conv.inLayouts);
        DnnPhyscLayouts::ReplaceLayoutKindsWith(TensorLayoutKindNCHW, conv.outLayouts);
        DnnOpConv2DParams& c = conv.params.Conv2DParams;
        c.inputC = 4;
        c.outputC = 4;
        c.groups = 1;
        // Height and width get the same 1x1 kernel, stride 1 and dilation 1, so the output keeps
        // its 8x8 plane and y stays [1, 4, 8, 8].
        for (DnnOpFilter1DParams* a : {&c.filter2DParams.height, &c.filter2DParams.width}) {
            a->kernelSize = 1;
            a->stride = 1;
            a->dilation = 1;
            a->paddingKind = PaddingKindExplicit;
        }
        break;
    }
    case Probe::MatMulWeight: {
        // An 8x8 weight fits the last axis of x (8), so [1, 4, 8, 8] x [8, 8] keeps x's shape.
        // Only dynamicA is set, leaving the constant as the non-read-write side.
        const int w = g.Constant("w", {8, 8}, std::vector<float>(64, 0.5f));
        g.Op(OperatorKindMatMul, "mm", {x}, {y}, {w}, TensorLayoutKindNoLayout).params.MatMulParams.dynamicA = 1;
        break;
    }
    case Probe::MatMulTwoInputs: {
        // Both operands are x and there is no constant, so dynamicA and dynamicB are both set.
        DnnOpMatMulParams& m =
            g.Op(OperatorKindMatMul, "mm", {x, x}, {y}, {}, TensorLayoutKindNoLayout).params.MatMulParams;
        m.dynamicA = 1;
        m.dynamicB = 1;
        break;
    }
    case Probe::Split: {
        // Split has two outputs. z is marked as a model output here, and y is marked at the end
        // like every probe. Axis 1 splits the 4 channels.
        const int z = g.Tensor("z");
        g.Op(OperatorKindSplit, "split", {x}, {y, z}, {}, TensorLayoutKindNoLayout).params.SplitParams.axis = 1;
        g.Output(z);
        break;
    }
    case Probe::BigReLU:
        // No layout argument is passed here, unlike the Add, Reshape or Concat probes.
        g.Op(OperatorKindActivation, "relu", {x}, {y}).params.ActivationParams.activationKind = ActivationKindReLU;
        break;
    case Probe::Sigmoid:
        g.Op(OperatorKindActivation, "sigmoid", {x}, {y}).params.ActivationParams.activationKind =
            ActivationKindSigmoid;
        break;
    case Probe::Add:
        g.Op(OperatorKindBinary, "add", {x, x}, {y}, {}, TensorLayoutKindNoLayout).params.BinaryParams.binaryKind =
            BinaryKindAdd;
        break;
    case Probe::ReshapeOdd: {
        DnnOpReshapeParams& r =
            g.Op(OperatorKindReshape, "reshape", {x}, {y}, {}, TensorLayoutKindNoLayout).params.ReshapeParams;
        // 1 * 2 * 2 * 2 * 4 * 8 = 256, the same element count as x, so only the rank of 6 is
        // unusual.
        r.shapeOrOrders = {1, 2, 2, 2, 4, 8};
        break;
    }
    case Probe::Shape:
        // y was created with a float kind. It is switched to Int64 before the operator is added,
        // so the operand agrees with dstDataKind.
        g.Model().readWriteOperands[static_cast<size_t>(y)].tensorParams.dataKind = StorageDataKindInt64;
        g.Op(OperatorKindShape, "shape", {x}, {y}, {}, TensorLayoutKindNoLayout).params.ShapeParams.dstDataKind =
            StorageDataKindInt64;
        break;
    // The Pad keeps its default parameters; only its kind is probed.
    case Probe::Pad: g.Op(OperatorKindPad, "pad", {x}, {y}); break;
    case Probe::Concat:
        // x is joined with itself along the channel axis.
        g.Op(OperatorKindConcat, "concat", {x, x}, {y}, {}, TensorLayoutKindNoLayout).params.ConcatParams.axis = 1;
        break;
    case Probe::InstanceNorm: {
        // One scale (1.0) and one bias (0.0) per channel, 4 each, as constants read by the norm.
        const int s = g.Constant("s", {4}, std::vector<float>(4, 1.0f));
        const int b = g.Constant("b", {4}, std::vector<float>(4, 0.0f));
        g.Op(OperatorKindInstanceNorm, "norm", {x}, {y}, {s, b}).params.InstanceNormParams.eps = 1e-5f;
        break;
    }
    }
    g.Output(y);
    EXPECT_TRUE(g.Link());
    return g;
}

// What a family answers: fixed, or whatever the default CoreML strategy
// answers for a member (the family defers to the kind's rule).
enum Answer { No, Yes, Default };

// Expected answers for one probe: seed is CanSelectOp with true (may start a sub-graph), member is
// CanSelectOp with false (may join one).
struct StrategyCase {
    Probe probe;
    Answer seed, member;
};

// For each row, a fresh default CoreML strategy is asked whether the probe may join a sub-graph,
// and Default resolves to that answer in both columns. So a Default seed means the family seeds
// exactly when the default rule lets the operator join, not when the default would seed it. For
// example, SDUNet's Conv2D row passes only if SDUNet seeds and admits the operator whenever the
// default admits it as a member.
void ExpectAnswers(IDnnGraphPartitionStrategy& strategy, const std::vector<StrategyCase>& cases) {
    for (const StrategyCase& c : cases) {
        SCOPED_TRACE(NameOf(c.probe));
        GraphBuilder g = ProbeGraph(c.probe);
        const DnnGraphRef graph = g.Graph();
        DnnGraphPartitionStrategyCoreml defaults;
        // The member answer is used even for the seed column; see the resolve lambda below.
        const bool defaultMember = defaults.CanSelectOp(graph, 0, false);
        auto resolve = [&](Answer a) { return a == Default ? defaultMember : a == Yes; };
        EXPECT_EQ(strategy.CanSelectOp(graph, 0, true), resolve(c.seed)) << "seed";
        EXPECT_EQ(strategy.CanSelectOp(graph, 0, false), resolve(c.member)) << "member";
    }
}

// GPT-2 lets fp32 Conv2D and MatMul with a weight start a sub-graph, and that MatMul never joins
// one. The 2000-element ReLU never seeds.
TEST(ModelFamiliesTest, Gpt2Selection) {
    Gpt2Strategy strategy;
    ExpectAnswers(strategy, {
                                // Seeds: no kind rule and no size test.
                                {Probe::Conv2D, Yes, Default},
                                {Probe::Conv2DFp16, No, Default},
                                {Probe::MatMulWeight, Yes, No},
                                // Neither starts nor joins a sub-graph.
                                {Probe::MatMulTwoInputs, No, No},
                                {Probe::Split, No, No},
                                {Probe::BigReLU, No, Default},
                                {Probe::Add, No, Default},
                                {Probe::Shape, No, Default},
                            });
}

// For UNet, Conv2D and both MatMul forms seed and join exactly as the default member rule says.
// The fp16 Conv2D still never seeds.
TEST(ModelFamiliesTest, SDUNetSelection) {
    SDUNetStrategy strategy;
    ExpectAnswers(strategy, {
                                // The heavy kinds start a sub-graph when their rule accepts them.
                                {Probe::Conv2D, Default, Default},
                                {Probe::Conv2DFp16, No, Default},
                                {Probe::MatMulWeight, Default, Default},
                                {Probe::MatMulTwoInputs, Default, Default},
                                // An activation, however large, only joins.
                                {Probe::BigReLU, No, Default},
                                {Probe::Add, No, Default},
                                // Every Reshape joins, no Shape does.
                                {Probe::ReshapeOdd, No, Yes},
                                {Probe::Shape, No, No},
                            });
}

// The decoder's table has no Default entry, so its answers must not depend on the default strategy
// at all. Only Conv2D fp32, InstanceNorm and the two-input MatMul may seed.
TEST(ModelFamiliesTest, SDDecoderSelection) {
    SDDecoderStrategy strategy;
    ExpectAnswers(strategy, {
                                {Probe::Conv2D, Yes, Yes},
                                {Probe::Conv2DFp16, No, Yes},
                                {Probe::InstanceNorm, Yes, Yes},
                                {Probe::MatMulTwoInputs, Yes, Yes},
                                {Probe::MatMulWeight, No, No},
                                {Probe::Sigmoid, No, Yes},
                                {Probe::BigReLU, No, No},
                                {Probe::Add, No, Yes},
                                {Probe::ReshapeOdd, No, Yes},
                                {Probe::Pad, No, No},
                                {Probe::Concat, No, No},
                                {Probe::Split, No, No},
                                {Probe::Shape, No, No},
                            });
}

// A new instance of each family strategy on every call, owned by the returned vector, in the order
// GPT-2, SD decoder, SD UNet.
std::vector<std::unique_ptr<IDnnGraphPartitionStrategy>> FamilyStrategies() {
    std::vector<std::unique_ptr<IDnnGraphPartitionStrategy>> s;
    s.emplace_back(new Gpt2Strategy());
    s.emplace_back(new SDDecoderStrategy());
    s.emplace_back(new SDUNetStrategy());
    return s;
}

// Each family must refuse three inputs: an index one past the only operator, an empty graph, and a
// graph whose operators remain but whose read-write operands are gone.
TEST(ModelFamiliesTest, InvalidIndicesAndEmptyGraphsAreRefused) {
    for (const auto& strategy : FamilyStrategies()) {
        SCOPED_TRACE(kova::test::DynamicType(*strategy).name());
        GraphBuilder g = ProbeGraph(Probe::Conv2D);
        for (const bool seed : {true, false}) {
            // A new capture per seed value, so each call must log exactly that one error line.
            LogCapture log;
            EXPECT_FALSE(strategy->CanSelectOp(g.Graph(), 1, seed));
            EXPECT_EQ(log.Errors(), std::vector<std::string>{"Illegal operator index: 1"});
        }
        // The empty builder is never linked and holds no operators, so index 0 is already out of
        // range.
        GraphBuilder empty;
        EXPECT_FALSE(strategy->CanSelectOp(empty.Graph(), 0, true));
        // Operators but no read-write operands.
        g.Model().readWriteOperands.clear();
        EXPECT_FALSE(strategy->CanSelectOp(g.Graph(), 0, true));
    }
}

// x -> relu -> a -> sigmoid -> y, and a -> abs -> z: the related operators
// of each are its producers (-1 for the model input) and its consumers.
TEST(ModelFamiliesTest, RelatedOperatorsAreProducersAndConsumers) {
    // Operators get indices 0 (relu), 1 (sigmoid) and 2 (abs) in the order they are added. Tensor
    // a is produced by 0 and consumed by 1 and 2.
    GraphBuilder g;
    const int x = g.Input("x", {1, 8});
    const int a = g.Tensor("a");
    const int y = g.Tensor("y");
    const int z = g.Tensor("z");
    g.Op(OperatorKindActivation, "relu", {x}, {a}).params.ActivationParams.activationKind = ActivationKindReLU;
    g.Op(OperatorKindActivation, "sigmoid", {a}, {y}).params.ActivationParams.activationKind = ActivationKindSigmoid;
    g.Op(OperatorKindUnary, "abs", {a}, {z}).params.UnaryParams.unaryKind = UnaryKindAbs;
    g.Output(y);
    g.Output(z);
    ASSERT_TRUE(g.Link());
    for (const auto& strategy : FamilyStrategies()) {
        SCOPED_TRACE(kova::test::DynamicType(*strategy).name());
        // relu: -1 for the model input x, plus its consumers 1 and 2. sigmoid and abs: only their
        // producer 0, since their outputs y and z are model outputs with no consumer. Every family
        // must give the same sets.
        const std::vector<std::set<int>> want = {{-1, 1, 2}, {0}, {0}};
        for (int op = 0; op < 3; ++op) {
            std::set<int> related;
            EXPECT_TRUE(strategy->GetRelatedOps(g.Graph(), related, op));
            EXPECT_EQ(related, want[static_cast<size_t>(op)]) << op;
        }
    }
}

// Load must succeed before Patterns is read. The dynamic types are collected in the order the
// manager holds them, so comparing vectors checks members, count and order at once.
std::vector<std::type_index> LoadedPatterns(DnnPatternMgr& manager) {
    EXPECT_TRUE(manager.Load());
    std::vector<std::type_index> types;
    for (const auto& pattern : manager.Patterns()) types.emplace_back(kova::test::DynamicType(*pattern));
    return types;
}

// The decoder and UNet lists both begin with PtnRemoveDiv and PtnFuseLinear2BN, and PtnDefuseLN
// appears in both GPT-2 and UNet. Reordering any list fails here.
TEST(ModelFamiliesTest, PatternListsInOrder) {
    Gpt2PatternMgr gpt2;
    EXPECT_EQ(LoadedPatterns(gpt2),
              (std::vector<std::type_index>{typeid(PtnGemm2Conv), typeid(PtnFuseGeluNew), typeid(PtnDefuseLN)}));
    SDDecoderPatternMgr decoder;
    EXPECT_EQ(LoadedPatterns(decoder), (std::vector<std::type_index>{typeid(PtnRemoveDiv), typeid(PtnFuseLinear2BN),
                                                                     typeid(PtnFuseFullCon), typeid(PtnGroupNorm)}));
    SDUNetPatternMgr unet;
    EXPECT_EQ(LoadedPatterns(unet),
              (std::vector<std::type_index>{typeid(PtnRemoveDiv), typeid(PtnFuseLinear2BN), typeid(PtnSDAttention),
                                            typeid(PtnGroupNorm), typeid(PtnDefuseLN), typeid(PtnMatmul2Conv),
                                            typeid(PtnFuseSplit), typeid(PtnRmvShapeTrans), typeid(PtnInsertShapeTrans),
                                            typeid(PtnCmbShapeTrans)}));
}

// A device and a compilation holding the options the post-processing and
// Apply read, on the CoreML stand-in.
class ModelFamiliesApplyTest : public CoremlStandInStage {
protected:
    // The compilation is created from an empty model with its cache under the fixture's folder, so
    // post-processing and Apply have options to read. Logs from Create are captured by the scoped
    // LogCapture.
    ModelFamiliesApplyTest() {
        DnnCompilationOptions options;
        options.cachePath = mFolder / "cache/";
        LogCapture quiet;
        mCompilation.Create(DnnModel(), DnnLayoutRequirements(), options, KvMemory::MtWorkspaceAllocator());
    }
};

// x -> relu -> a -> sigmoid -> y on [1, 4, 8, 8], linked, not shaped.
GraphBuilder Chain() {
    // a and y start as AnyFloat and have no shape. Post-processing must turn them into Float32 [1,
    // 4, 8, 8], taken from x.
    GraphBuilder g;
    const int x = g.Input("x", {1, 4, 8, 8});
    const int a = g.Tensor("a", StorageDataKindAnyFloat);
    const int y = g.Tensor("y", StorageDataKindAnyFloat);
    g.Op(OperatorKindActivation, "relu", {x}, {a}).params.ActivationParams.activationKind = ActivationKindReLU;
    g.Op(OperatorKindActivation, "sigmoid", {a}, {y}).params.ActivationParams.activationKind = ActivationKindSigmoid;
    g.Output(y);
    EXPECT_TRUE(g.Link());
    return g;
}

// Every manager must leave the unshaped chain with Float32 operands of x's shape. Both activations
// keep their input's shape, so x, a and y all end up [1, 4, 8, 8].
TEST_F(ModelFamiliesApplyTest, PostProcessingRefreshesTheRewrittenGraph) {
    std::vector<std::unique_ptr<DnnPatternMgr>> managers;
    managers.emplace_back(new Gpt2PatternMgr());
    managers.emplace_back(new SDDecoderPatternMgr());
    managers.emplace_back(new SDUNetPatternMgr());
    for (const auto& manager : managers) {
        SCOPED_TRACE(kova::test::DynamicType(*manager).name());
        GraphBuilder g = Chain();
        g.Model().operators[0].name = "relu.0"; // not normalised here
        ASSERT_TRUE(manager->PostProcess(g.Model(), mDevice, mCompilation).IsOk());
        for (const DnnReadWriteOperand& t : g.Model().readWriteOperands) {
            EXPECT_EQ(t.tensorParams.dataKind, StorageDataKindFloat32) << t.name;
            EXPECT_EQ(std::vector<int>(t.tensorParams.logicShape.begin(), t.tensorParams.logicShape.end()),
                      (std::vector<int>{1, 4, 8, 8}))
                << t.name;
        }
    }
}

TEST_F(ModelFamiliesApplyTest, PostProcessingStatusesAreTheSameForTheThreeManagers) {
    // spoil takes a plain function pointer, which the captureless lambdas below convert to. code
    // and desc are what the failing status must end with.
    struct Case {
        const char* name;
        void (*spoil)(DnnModel&);
        uint32_t code;
        const char* desc;
    };
    const Case cases[] = {
        {"stale read-only consumer",
         [](DnnModel& m) {
             // An Int8 constant whose consumer index 7 does not exist in the two-operator chain.
             DnnReadOnlyOperand w;
             w.tensorParams.dataKind = StorageDataKindInt8;
             w.consumers = {7};
             m.readOnlyOperands.push_back(w);
         },
         0x8002000B, "Failed to dequantize readOnlyOperands"},
        {"a cycle",
         [](DnnModel& m) {
             // relu now reads operand 2. Re-linking makes the producer and consumer lists follow
             // the edit, so the execution-order step sees the loop.
             m.operators[0].inputs = {2};
             m.GraphRef().Link(false);
         },
         0x80020008, "Failed in FillExecutionOrder()"},
        {"a model input out of range", [](DnnModel& m) { m.inputs.push_back(99); }, 0x80020008,
         "Failed to replace any float data kinds in round #1"},
        {"a data kind that cannot be computed",
         [](DnnModel& m) {
             // sigmoid becomes a Split with default parameters and three inputs, all operand 1.
             m.operators[1].kind = OperatorKindSplit;
             m.operators[1].params.SplitParams = DnnOpSplitParams();
             m.operators[1].inputs = {1, 1, 1};
         },
         0x80020009, "Failed to calculate data kinds in round #1"},
        {"a shape that cannot be computed",
         [](DnnModel& m) {
             // sigmoid becomes a Reshape to [3, 7]. That is 21 elements against a's 256, so no
             // shape can be derived.
             DnnOperator& op = m.operators[1];
             op.kind = OperatorKindReshape;
             op.physcLayout.layoutKind = TensorLayoutKindNoLayout;
             op.params.ReshapeParams = DnnOpReshapeParams();
             op.params.ReshapeParams.shapeOrOrders = {3, 7};
         },
         0x80020009, "Failed to calculate shapes"},
    };
    // The managers are built anew for each case, so every case starts from managers no earlier
    // failing call has used.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<DnnPatternMgr>> managers;
        managers.emplace_back(new Gpt2PatternMgr());
        managers.emplace_back(new SDDecoderPatternMgr());
        managers.emplace_back(new SDUNetPatternMgr());
        for (const auto& manager : managers) {
            SCOPED_TRACE(kova::test::DynamicType(*manager).name());
            GraphBuilder g = Chain();
            c.spoil(g.Model());
            LogCapture log;
            const Status status = manager->PostProcess(g.Model(), mDevice, mCompilation);
            ASSERT_FALSE(status.IsOk());
            // Only the last code and description are compared, and all three managers must agree
            // on them.
            EXPECT_EQ(status.LastCode().Value(), c.code);
            EXPECT_EQ(status.LastDesc(), c.desc);
        }
    }
}

// Model kinds 1, 4 and 5 install the family pairs. Kinds 0, 3 and 6 get the default strategy with
// a plain DnnPatternMgr. The dynamic types are compared exactly, so a subclass would not pass.
TEST_F(ModelFamiliesApplyTest, SetPortfolioInstallsTheFamilyPair) {
    struct Case {
        const char* name;
        int kind;
        std::type_index strategy, manager;
    };
    const Case cases[] = {
        {"GPT-2", 1, typeid(Gpt2Strategy), typeid(Gpt2PatternMgr)},
        {"SD decoder", 4, typeid(SDDecoderStrategy), typeid(SDDecoderPatternMgr)},
        {"SD UNet", 5, typeid(SDUNetStrategy), typeid(SDUNetPatternMgr)},
        {"none", 0, typeid(DnnGraphPartitionStrategyCoreml), typeid(DnnPatternMgr)},
        {"orvy_sr", 6, typeid(DnnGraphPartitionStrategyCoreml), typeid(DnnPatternMgr)},
        {"unknown", 3, typeid(DnnGraphPartitionStrategyCoreml), typeid(DnnPatternMgr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMLPortfolio portfolio;
        DnnModelSpecOptions modelSpec;
        modelSpec.modelFamily = c.kind;
        portfolio.SetPortfolio(modelSpec);
        // Strategy and PatternMgr are checked by their most-derived type, not by what they convert
        // to.
        EXPECT_EQ(std::type_index(kova::test::DynamicType(portfolio.Strategy())), c.strategy);
        EXPECT_EQ(std::type_index(kova::test::DynamicType(portfolio.PatternMgr())), c.manager);
    }
    // Through the model-specification name: "gpt2" in any letter case; the
    // SD families have no name.
    for (const char* name : {"gpt2", "GPT2", "Gpt2", "gpt-2", "sd_unet", "orvy_sr"}) {
        SCOPED_TRACE(name);
        DnnModelSpecOptions modelSpec;
        // Only the name is set; modelFamily keeps its default.
        modelSpec.SetModel(name);
        CMLPortfolio portfolio;
        portfolio.SetPortfolio(modelSpec);
        // Only these three spellings select GPT-2. "gpt-2" with a hyphen, "sd_unet" and "orvy_sr"
        // all fall back to the default strategy.
        const bool gpt2 = std::string(name) == "gpt2" || std::string(name) == "GPT2" || std::string(name) == "Gpt2";
        EXPECT_EQ(std::type_index(kova::test::DynamicType(portfolio.Strategy())),
                  gpt2 ? std::type_index(typeid(Gpt2Strategy))
                       : std::type_index(typeid(DnnGraphPartitionStrategyCoreml)));
    }
}

// x -> abs -> t -> t / ones -> y: the SD decoder drops the division.
GraphBuilder DivisionByOnes() {
    // ones is a one-element constant holding 1.0, read by the Div as its non-read-write operand.
    // After the decoder's rewrite only the Unary remains, as the case table below expects.
    GraphBuilder g;
    const int x = g.Input("x", {1, 4, 8, 8});
    const int t = g.Tensor("t", StorageDataKindAnyFloat);
    const int y = g.Tensor("y", StorageDataKindAnyFloat);
    const int ones = g.Constant("ones", {1}, std::vector<float>{1.0f});
    g.Op(OperatorKindUnary, "abs", {x}, {t}, {}, TensorLayoutKindNoLayout).params.UnaryParams.unaryKind = UnaryKindAbs;
    g.Op(OperatorKindBinary, "div", {t}, {y}, {ones}, TensorLayoutKindNoLayout).params.BinaryParams.binaryKind =
        BinaryKindDiv;
    g.Output(y);
    EXPECT_TRUE(g.Link());
    return g;
}

// x [1, 4, 1, 3] -> Permute -> Squeeze -> a [1, 3, 4]; m = a - other
// [1, 3, 4] -> two Unsqueeze -> Permute chains -> abs, sigmoid: the SD UNet
// brings `other` into [1, 4, 1, 3] and moves the Sub in front of the
// layout changes.
GraphBuilder SubBetweenLayoutChanges() {
    // Shapes: x [1, 4, 1, 3] is permuted with {0, 3, 2, 1} to [1, 3, 1, 4], then squeezed on axis
    // 2 to [1, 3, 4] and subtracted from other. Each branch unsqueezes m on axis 2 back to [1, 3,
    // 1, 4] and permutes to [1, 4, 1, 3]. That is nine operators before the rewrite.
    GraphBuilder g;
    const int x = g.Input("x", {1, 4, 1, 3});
    const int other = g.Input("other", {1, 3, 4});
    // Adds one layout operator on a new AnyFloat tensor and returns that tensor, so calls nest.
    // The parameter set depends on kind; other kinds keep their defaults.
    auto step = [&](int kind, const std::string& name, int in) {
        const int out = g.Tensor(name, StorageDataKindAnyFloat);
        DnnOperator& op = g.Op(kind, name, {in}, {out}, {}, TensorLayoutKindNoLayout);
        if (kind == OperatorKindPermute) op.params.PermuteParams.orders = {0, 3, 2, 1};
        if (kind == OperatorKindSqueeze) op.params.SqueezeParams.axes = {2};
        if (kind == OperatorKindUnsqueeze) op.params.UnsqueezeParams.axes = {2};
        return out;
    };
    const int a = step(OperatorKindSqueeze, "s", step(OperatorKindPermute, "t", x));
    const int m = g.Tensor("m", StorageDataKindAnyFloat);
    g.Op(OperatorKindBinary, "sub", {a, other}, {m}, {}, TensorLayoutKindNoLayout).params.BinaryParams.binaryKind =
        BinaryKindSub;
    // The two branches are identical. After the UNet rewrite the expected list holds a single
    // Unsqueeze and a single Permute for both.
    const int o0 = step(OperatorKindPermute, "p0", step(OperatorKindUnsqueeze, "u0", m));
    const int o1 = step(OperatorKindPermute, "p1", step(OperatorKindUnsqueeze, "u1", m));
    const int y0 = g.Tensor("y0", StorageDataKindAnyFloat);
    const int y1 = g.Tensor("y1", StorageDataKindAnyFloat);
    g.Op(OperatorKindUnary, "abs", {o0}, {y0}, {}, TensorLayoutKindNoLayout).params.UnaryParams.unaryKind =
        UnaryKindAbs;
    g.Op(OperatorKindActivation, "sigmoid", {o1}, {y1}).params.ActivationParams.activationKind = ActivationKindSigmoid;
    g.Output(y0);
    g.Output(y1);
    EXPECT_TRUE(g.Link());
    return g;
}

// A family's manager on a graph of its kind: the patterns rewrite it
// (keeping its outputs on the reference kernels) and the post-processing
// gives every operand its data kind and shape (the graphs come unshaped).
TEST_F(ModelFamiliesApplyTest, ManagersRewriteAndRefreshTheirGraphs) {
    // manager points at the locals below and is not owned. graph builds a fresh, unshaped graph
    // for each case. kinds lists the operator kinds expected after rewriting, in order.
    struct Case {
        const char* name;
        DnnPatternMgr* manager;
        GraphBuilder (*graph)();
        std::vector<int> kinds;
    };
    Gpt2PatternMgr gpt2;
    SDDecoderPatternMgr decoder;
    SDUNetPatternMgr unet;
    const Case cases[] = {
        {"GPT-2, nothing to rewrite", &gpt2, &Chain, {OperatorKindActivation, OperatorKindActivation}},
        {"SD decoder, division by ones", &decoder, &DivisionByOnes, {OperatorKindUnary}},
        {"SD UNet, layout changes around a Sub",
         &unet,
         &SubBetweenLayoutChanges,
         {OperatorKindBinary, OperatorKindUnsqueeze, OperatorKindPermute, OperatorKindUnary, OperatorKindActivation}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphBuilder g = c.graph();
        // A copy taken before the rewrite and shaped on its own. It is the reference that
        // RewriteKeepsOutputs compares against with exact tolerance.
        DnnModel before = g.Model();
        ASSERT_TRUE(ComputeShapes(before));
        // Load fills the pattern list that Run applies, so it must come first.
        ASSERT_TRUE(c.manager->Load());
        LogCapture log;
        ASSERT_TRUE(c.manager->Run(g.Model()));
        const Status status = c.manager->PostProcess(g.Model(), mDevice, mCompilation);
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        const DnnModel& m = g.Model();
        std::vector<int> kinds;
        for (const DnnOperator& op : m.operators) kinds.push_back(op.kind);
        EXPECT_EQ(kinds, c.kinds) << kova::test::DescribeGraph(m);
        for (const DnnReadWriteOperand& t : m.readWriteOperands) {
            // An operand with no producer and no consumers is skipped, since nothing in the graph
            // reads it any more.
            if (t.producer < 0 && t.consumers.empty()) continue; // left by a rewrite
            EXPECT_EQ(t.tensorParams.dataKind, StorageDataKindFloat32) << t.name;
            EXPECT_GT(t.tensorParams.logicShape.Size(), 0) << t.name;
        }
        EXPECT_TRUE(kova::test::RewriteKeepsOutputs(before, m, kova::test::Tolerance::Exact()));
    }
}

// x -> abs -> a -> sigmoid -> y on [1, 4, 8, 8]: operators every family
// lets join a sub-graph.
GraphBuilder AbsThenSigmoid() {
    // Abs and sigmoid on [1, 4, 8, 8] with AnyFloat intermediates, unshaped like Chain.
    GraphBuilder g;
    const int x = g.Input("x", {1, 4, 8, 8});
    const int a = g.Tensor("a", StorageDataKindAnyFloat);
    const int y = g.Tensor("y", StorageDataKindAnyFloat);
    g.Op(OperatorKindUnary, "abs", {x}, {a}, {}, TensorLayoutKindNoLayout).params.UnaryParams.unaryKind = UnaryKindAbs;
    g.Op(OperatorKindActivation, "sigmoid", {a}, {y}).params.ActivationParams.activationKind = ActivationKindSigmoid;
    g.Output(y);
    EXPECT_TRUE(g.Link());
    return g;
}

// Apply with each family's pair on the stand-in: every operator may join,
// so the whole graph becomes one CoreML operator. The three sub-graphs are
// the same, so the first family's compiled model serves the other two.
TEST_F(ModelFamiliesApplyTest, EachFamilyOffloadsAGraphOfItsKind) {
    // 1, 4 and 5 are the GPT-2, SD decoder and SD UNet kinds, as in the SetPortfolio cases.
    for (const int kind : {1, 4, 5}) {
        SCOPED_TRACE(kind);
        CMLPortfolio portfolio;
        DnnModelSpecOptions modelSpec;
        modelSpec.modelFamily = kind;
        portfolio.SetPortfolio(modelSpec);
        GraphBuilder g = AbsThenSigmoid();
        // Apply runs on the fixture's device and compilation, so all three families share the same
        // compilation and cache path.
        const Status status = portfolio.Apply(g.Model(), mDevice, mCompilation);
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        ASSERT_EQ(g.Model().operators.size(), 1u);
        EXPECT_EQ(CoremlOperators(g.Model()), 1);
    }
    // Counted after the loop, across all three Apply calls.
    EXPECT_EQ(mStandIn.Count("compile"), 1);
}

// x -> Conv2D 1x1 -> a -> sigmoid -> y on [1, 4, 8, 8]: every family lets
// the convolution start a sub-graph and the sigmoid join it.
GraphBuilder ConvThenSigmoid() {
    // The same 1x1 convolution as ProbeGraph's Conv2D probe, but with 0.25 weights. Unlike the
    // other Apply graphs, it is shaped before it is returned.
    GraphBuilder g;
    const int x = g.Input("x", {1, 4, 8, 8});
    const int a = g.Tensor("a");
    const int y = g.Tensor("y");
    const int w = g.Constant("w", {4, 4, 1, 1}, std::vector<float>(16, 0.25f));
    DnnOperator& conv = g.Op(OperatorKindConv2D, "conv", {x}, {a}, {w});
    DnnPhyscLayouts::ReplaceLayoutKindsWith(TensorLayoutKindNCHW, conv.inLayouts);
    DnnPhyscLayouts::ReplaceLayoutKindsWith(TensorLayoutKindNCHW, conv.outLayouts);
    DnnOpConv2DParams& c = conv.params.Conv2DParams;
    c.inputC = 4;
    c.outputC = 4;
    c.groups = 1;
    // Both spatial axes get kernel 1, stride 1 and dilation 1, so a keeps the [1, 4, 8, 8] shape
    // that sigmoid passes on to y.
    for (DnnOpFilter1DParams* axis : {&c.filter2DParams.height, &c.filter2DParams.width}) {
        axis->kernelSize = 1;
        axis->stride = 1;
        axis->dilation = 1;
        axis->paddingKind = PaddingKindExplicit;
    }
    g.Op(OperatorKindActivation, "sigmoid", {a}, {y}).params.ActivationParams.activationKind = ActivationKindSigmoid;
    g.Output(y);
    EXPECT_TRUE(g.Link());
    // Shapes are computed here, so Apply starts from an operand list that already has data kinds
    // and shapes.
    EXPECT_TRUE(ComputeShapes(g.Model()));
    return g;
}

// A sub-graph started by the Conv2D.
TEST_F(ModelFamiliesApplyTest, EachFamilyOffloadsAConvolution) {
    // Per the selection tables, fp32 Conv2D seeds directly for GPT-2 and the decoder, and through
    // the default member rule for UNet. The sigmoid then joins the same sub-graph.
    for (const int kind : {1, 4, 5}) {
        SCOPED_TRACE(kind);
        CMLPortfolio portfolio;
        DnnModelSpecOptions modelSpec;
        modelSpec.modelFamily = kind;
        portfolio.SetPortfolio(modelSpec);
        GraphBuilder g = ConvThenSigmoid();
        const Status status = portfolio.Apply(g.Model(), mDevice, mCompilation);
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        // After Apply, the conv and sigmoid are replaced by a single operator, which
        // CoremlOperators must count as CoreML.
        EXPECT_EQ(g.Model().operators.size(), 1u);
        EXPECT_EQ(CoremlOperators(g.Model()), 1);
    }
}

} // namespace model_families_test
