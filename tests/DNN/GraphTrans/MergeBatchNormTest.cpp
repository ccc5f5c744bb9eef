/*
 * Checks three folding passes against NumPy reference arrays: MergeBN2Conv folds a BatchNorm into
 * the Conv2D before it, MergeBN2FullCon into a FullyConnected, and MergeScale2BN folds a Scale
 * into the BatchNorm before it. The fixture graphs load their weights from .npy files through
 * WeightFromRef, link, run a pass and compare the Describe text, the folded weights bit for bit
 * through ExpectWeight, and the links through LinksAreFresh. Cases that must not fold expect a
 * true result with the graph and filter bytes unchanged. Invalid weight setups expect false.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DNN/GraphTrans/GtMergeBN2Conv.h"
#include "DNN/GraphTrans/GtMergeBN2FullCon.h"
#include "DNN/GraphTrans/GtMergeScale2BN.h"
#include "GtTestGraph.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace dnn {
namespace test {
namespace merge_batch_norm_test {

using kova::test::LoadNpy;
using kova::test::NpyArray;
using kova::test::TestDataPath;

// Loads "<name>.npy" from the KOVA_TEST_DATA_DIR directory.
NpyArray Ref(const std::string& name) {
    NpyArray a;
    LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, name + ".npy"), a);
    return a;
}

std::vector<float> RefFloats(const std::string& name) {
    return Ref(name).As<float>();
}

// A read-only operand with a reference file's shape, kind and bytes.
int WeightFromRef(TestGraph& g, const std::string& name) {
    const NpyArray a = Ref(name);
    DnnReadOnlyOperand w;
    w.name = name;
    // "<f2" is NumPy's little-endian half-float code; every other dtype is stored as fp32.
    w.tensorParams.dataKind = a.dtype == "<f2" ? StorageDataKindFloat16 : StorageDataKindFloat32;
    // The shape is copied dimension by dimension, and the bytes then go in unchanged, 64-byte
    // aligned.
    for (int64_t d : a.shape) w.tensorParams.logicShape.PushBack(static_cast<int>(d));
    w.data.Create(a.bytes.size(), 64);
    std::memcpy(w.data.Data(), a.bytes.data(), a.bytes.size());
    g.model.readOnlyOperands.push_back(w);
    return static_cast<int>(g.model.readOnlyOperands.size()) - 1;
}

// Folded values must match NumPy bit for bit: the same fp32 steps and one
// rounding of the fused multiply-add.
void ExpectWeight(const DnnReadOnlyOperand& w, const std::string& refName) {
    const NpyArray ref = Ref(refName);
    // Folded weights are always fp32, even when the inputs were fp16.
    EXPECT_EQ(w.tensorParams.dataKind, StorageDataKindFloat32);
    ASSERT_EQ(w.tensorParams.logicShape.Size(), static_cast<int>(ref.shape.size()));
    for (size_t d = 0; d < ref.shape.size(); ++d) EXPECT_EQ(w.tensorParams.logicShape[int(d)], ref.shape[d]);
    const std::vector<float> got = FloatsOf(w);
    const std::vector<float> want = ref.As<float>();
    ASSERT_EQ(got.size(), want.size());
    // ASSERT stops at the first mismatch, and the message names the reference and element index.
    for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << refName << "[" << k << "]";
}

DnnOpBatchNormParams BatchNorm(int axis, float eps = 1e-3f) {
    DnnOpBatchNormParams bn{};
    bn.axis = axis;
    // Folding needs global statistics; the "training statistics" case sets this to 0 and expects
    // no fold.
    bn.useGlobalStats = 1;
    bn.eps = eps;
    return bn;
}

// x -> Conv2D conv -> c -> BatchNorm bn -> y -> Pooling2D pool -> z.
struct ConvBNGraph : TestGraph {
    // Read-write x 0, c 1, y 2, z 3; read-only filter 0 and bias 1, or bias -1 when the conv has
    // none.
    int x, c, y, z, filter, bias = -1;
    // prefix selects the filter and bias files ("conv16" for fp16); the BatchNorm statistics
    // always come from conv_bn_*.
    explicit ConvBNGraph(bool withBias = true, const std::string& prefix = "conv") {
        x = Tensor("x", {1, 3, 6, 6});
        c = Tensor("c", {1, 8, 4, 4});
        y = Tensor("y", {1, 8, 4, 4});
        z = Tensor("z", {1, 8, 2, 2});
        filter = WeightFromRef(*this, prefix + "_filter");
        std::vector<int> weights = {filter};
        if (withBias) {
            bias = WeightFromRef(*this, prefix + "_bias");
            weights.push_back(bias);
        }
        DnnOperator& conv = Op(OperatorKindConv2D, "conv", {x}, {c}, weights);
        conv.params.Conv2DParams.outputC = 8;
        conv.params.Conv2DParams.inputC = 3;
        conv.params.Conv2DParams.groups = 1;
        conv.params.Conv2DParams.hasBias = withBias ? 1 : 0;
        std::vector<int> stats;
        // Order gamma, beta, mean, var: read-only 2 to 5 with a bias, or 1 to 4 without.
        for (const char* n : {"gamma", "beta", "mean", "var"})
            stats.push_back(WeightFromRef(*this, "conv_bn_" + std::string(n)));
        Op(OperatorKindBatchNorm, "bn", {c}, {y}, stats).params.BatchNormParams = BatchNorm(1);
        Op(OperatorKindPooling2D, "pool", {y}, {z});
    }
    // An empty list means the single output z.
    bool Link(std::vector<int> outputs = {}) {
        return TestGraph::Link({x}, outputs.empty() ? std::vector<int>{z} : outputs);
    }
    // Goes through operator 0's weight slots, so it follows an operand the pass replaced or
    // appended.
    const DnnReadOnlyOperand& ConvWeight(int slot) const {
        return model.readOnlyOperands[model.operators[0].weights[slot]];
    }
};

TEST(MergeBN2Conv, TheBatchNormFoldsIntoFilterRowsAndBias) {
    // On this rank-4 tensor, -3 names the same channel axis as 1 (-3 + 4).
    for (int axis : {1, -3}) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        ConvBNGraph g;
        g.model.operators[1].params.BatchNormParams.axis = axis;
        ASSERT_TRUE(g.Link());
        ASSERT_TRUE(MergeBN2Conv(g.model));
        // bn and c are gone and y renumbers to 1, while the conv keeps weight slots 0 and 1.
        EXPECT_EQ(Describe(g.model), "Conv2D conv [0]->[1] w[0,1]; Pooling2D pool [1]->[2]; | [0]->[2] | x y z");
        ExpectWeight(g.ConvWeight(0), "conv_folded_filter");
        ExpectWeight(g.ConvWeight(1), "conv_folded_bias");
        EXPECT_TRUE(LinksAreFresh(g.model));
    }
}

TEST(MergeBN2Conv, AConvolutionWithoutBiasGainsAZeroBiasAndFolds) {
    ConvBNGraph g(false);
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(MergeBN2Conv(g.model));
    const DnnOperator& conv = g.model.operators[0];
    EXPECT_EQ(conv.params.Conv2DParams.hasBias, 1);
    ASSERT_EQ(conv.weights.size(), 2u);
    // Without a bias the statistics sit at 1 to 4, so the new zero bias gets index 5.
    EXPECT_EQ(conv.weights[1], 5); // appended after the filter and the four statistics
    EXPECT_EQ(g.ConvWeight(1).name, "");
    EXPECT_EQ(g.ConvWeight(1).consumers, std::set<int>{0});
    ExpectWeight(g.ConvWeight(0), "conv_folded_filter");
    ExpectWeight(g.ConvWeight(1), "conv_folded_zero_bias");
}

TEST(MergeBN2Conv, Fp16WeightsFoldInFp32AndComeBackAsFp32) {
    ConvBNGraph g(true, "conv16");
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(MergeBN2Conv(g.model));
    ExpectWeight(g.ConvWeight(0), "conv16_folded_filter");
    ExpectWeight(g.ConvWeight(1), "conv16_folded_bias");
}

// A second conv reuses the filter and bias; folding must give the first conv its own copies.
TEST(MergeBN2Conv, ASharedFilterIsClonedAndTheOtherConvolutionKeepsItsBytes) {
    ConvBNGraph g;
    const int w = g.Tensor("w", {1, 8, 4, 4});
    // Listed after the pool at index 3, it becomes index 2 once bn is removed.
    DnnOperator& other = g.Op(OperatorKindConv2D, "other", {g.x}, {w}, {g.filter, g.bias});
    other.params.Conv2DParams.outputC = 8;
    other.params.Conv2DParams.hasBias = 1;
    ASSERT_TRUE(g.Link({g.z, w}));
    const std::vector<float> original = FloatsOf(g.model.readOnlyOperands[g.filter]);
    ASSERT_TRUE(MergeBN2Conv(g.model));
    const DnnOperator& folded = g.model.operators[0];
    const DnnOperator& kept = g.model.operators[2];
    EXPECT_NE(folded.weights[0], g.filter);
    EXPECT_NE(folded.weights[1], g.bias);
    EXPECT_EQ(kept.weights, (std::vector<int>{g.filter, g.bias}));
    // The clone keeps the shared filter's name.
    EXPECT_EQ(g.ConvWeight(0).name, "conv_filter");
    ExpectWeight(g.ConvWeight(0), "conv_folded_filter");
    ExpectWeight(g.ConvWeight(1), "conv_folded_bias");
    EXPECT_EQ(FloatsOf(g.model.readOnlyOperands[g.filter]), original);
    // Only the untouched conv, now operator 2, still reads the original filter.
    EXPECT_EQ(g.model.readOnlyOperands[g.filter].consumers, std::set<int>{2});
    EXPECT_TRUE(LinksAreFresh(g.model));
}

struct NoFoldCase {
    const char* label;
    std::function<void(ConvBNGraph&)> edit;
    std::vector<int> outputs; // model outputs ({} : z)
};

TEST(MergeBN2Conv, NoFoldUnlessEveryConditionHolds) {
    // Refers to the BatchNorm at operator 1 of the graph passed in.
    auto bnParams = [](ConvBNGraph& g) -> DnnOpBatchNormParams& { return g.model.operators[1].params.BatchNormParams; };
    const NoFoldCase cases[] = {
        {"conv output feeds another operator",
         [](ConvBNGraph& g) { g.Op(OperatorKindPooling2D, "side", {g.c}, {g.Tensor("s")}); },
         {2, 4}},
        {"conv output is a model output", [](ConvBNGraph&) {}, {1, 3}},
        {"training statistics", [&](ConvBNGraph& g) { bnParams(g).useGlobalStats = 0; }, {}},
        {"dynamic scale", [&](ConvBNGraph& g) { bnParams(g).dynamicScale = 1; }, {}},
        {"dynamic bias", [&](ConvBNGraph& g) { bnParams(g).dynamicBias = 1; }, {}},
        {"dynamic mean", [&](ConvBNGraph& g) { bnParams(g).dynamicMean = 1; }, {}},
        {"dynamic variance", [&](ConvBNGraph& g) { bnParams(g).dynamicVariance = 1; }, {}},
        {"NoLayout",
         [](ConvBNGraph& g) { g.model.operators[0].physcLayout.layoutKind = TensorLayoutKindNoLayout; },
         {}},
        {"NCHWcB", [](ConvBNGraph& g) { g.model.operators[0].physcLayout.layoutKind = TensorLayoutKindNCHWcB; }, {}},
        {"axis not the channel axis", [&](ConvBNGraph& g) { bnParams(g).axis = 2; }, {}},
        {"axis below -rank", [&](ConvBNGraph& g) { bnParams(g).axis = -7; }, {}},
        {"quantised filter",
         [](ConvBNGraph& g) { g.model.readOnlyOperands[g.filter].tensorParams.isQuantized = 1; },
         {}},
        {"quantised statistics",
         [](ConvBNGraph& g) { g.model.readOnlyOperands[g.model.operators[1].weights[3]].tensorParams.isQuantized = 1; },
         {}},
        // bn(relu(conv)) is not relu(conv'): the fused activation sits between.
        {"convolution with a fused activation",
         [](ConvBNGraph& g) {
             g.model.operators[0].params.Conv2DParams.activation.activationKind = ActivationKindReLU;
         },
         {}},
        {"a Scale, not a BatchNorm", [](ConvBNGraph& g) { g.model.operators[1].kind = OperatorKindScale; }, {}},
    };
    for (const NoFoldCase& c : cases) {
        SCOPED_TRACE(c.label);
        ConvBNGraph g;
        c.edit(g);
        ASSERT_TRUE(g.Link(c.outputs));
        const std::string before = Describe(g.model);
        const std::vector<float> filter = FloatsOf(g.model.readOnlyOperands[g.filter]);
        ASSERT_TRUE(MergeBN2Conv(g.model));
        EXPECT_EQ(Describe(g.model), before);
        // The filter bytes must stay unchanged too, not only the structure.
        EXPECT_EQ(FloatsOf(g.ConvWeight(0)), filter);
    }
}

TEST(MergeBN2Conv, AFilterWhoseFirstDimensionIsNotTheOutputChannelsFails) {
    ConvBNGraph g;
    g.model.operators[0].params.Conv2DParams.outputC = 4;
    ASSERT_TRUE(g.Link());
    EXPECT_FALSE(MergeBN2Conv(g.model));
}

// hasBias 0 with a second weight: appending a zero bias after it would fold
// into that other weight as if it were the bias.
TEST(MergeBN2Conv, NoBiasFlagWithASecondWeightFails) {
    ConvBNGraph g;
    g.model.operators[0].params.Conv2DParams.hasBias = 0;
    ASSERT_TRUE(g.Link());
    const std::vector<float> bias = FloatsOf(g.model.readOnlyOperands[g.bias]);
    EXPECT_FALSE(MergeBN2Conv(g.model));
    // The failure leaves the second weight's bytes untouched.
    EXPECT_EQ(FloatsOf(g.model.readOnlyOperands[g.bias]), bias);
}

TEST(MergeBN2Conv, ANonMatchingModelIsStillRelinked) {
    ConvBNGraph g;
    g.model.operators[1].params.BatchNormParams.useGlobalStats = 0;
    ASSERT_TRUE(g.Link());
    g.model.readWriteOperands[g.y].consumers.clear();
    ASSERT_TRUE(MergeBN2Conv(g.model));
    EXPECT_EQ(g.model.readWriteOperands[g.y].consumers, std::set<int>{2});
    DnnModel empty;
    EXPECT_FALSE(MergeBN2Conv(empty));
}

// ---------------------------------------------------------------------------

// x -> FullyConnected fc -> f [1, 10] -> BatchNorm bn -> y -> Activation -> z.
struct FcBNGraph : TestGraph {
    // Read-write x 0, f 1, y 2, z 3; matrix and bias are read-only 0 and 1, and the statistics 2
    // to 5.
    int x, f, y, z;
    FcBNGraph() {
        x = Tensor("x", {1, 64});
        f = Tensor("f", {1, 10});
        y = Tensor("y", {1, 10});
        z = Tensor("z", {1, 10});
        DnnOperator& fc = Op(OperatorKindFullyConnected, "fc", {x}, {f},
                             {WeightFromRef(*this, "fc_matrix"), WeightFromRef(*this, "fc_bias")});
        fc.params.FullyConnectedParams.numInputs = 64;
        fc.params.FullyConnectedParams.numOutputs = 10;
        fc.params.FullyConnectedParams.axis = 1;
        fc.params.FullyConnectedParams.hasBias = 1;
        std::vector<int> stats;
        for (const char* n : {"gamma", "beta", "mean", "var"})
            stats.push_back(WeightFromRef(*this, "fc_bn_" + std::string(n)));
        Op(OperatorKindBatchNorm, "bn", {f}, {y}, stats).params.BatchNormParams = BatchNorm(1);
        Op(OperatorKindActivation, "act", {y}, {z});
    }
};

TEST(MergeBN2FullCon, EachColumnOfTheWeightMatrixIsScaled) {
    // On the rank-2 output [1, 10], -1 and 1 both name the last axis.
    for (int axis : {1, -1}) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        FcBNGraph g;
        g.model.operators[1].params.BatchNormParams.axis = axis;
        ASSERT_TRUE(g.Link({g.x}, {g.z}));
        ASSERT_TRUE(MergeBN2FullCon(g.model));
        EXPECT_EQ(Describe(g.model), "FullyConnected fc [0]->[1] w[0,1]; Activation act [1]->[2]; | [0]->[2] | x y z");
        ExpectWeight(g.model.readOnlyOperands[0], "fc_folded_matrix");
        ExpectWeight(g.model.readOnlyOperands[1], "fc_folded_bias");
    }
}

TEST(MergeBN2FullCon, NoBiasFlagWithTwoWeightsFailsAndOtherAxesDoNotFold) {
    FcBNGraph g;
    g.model.operators[0].params.FullyConnectedParams.hasBias = 0;
    ASSERT_TRUE(g.Link({g.x}, {g.z}));
    // hasBias 0 while a second weight is present is an invalid setup and returns false.
    EXPECT_FALSE(MergeBN2FullCon(g.model));

    FcBNGraph other;
    // Axis 0 is not the feature axis, so the pass succeeds but leaves all three operators.
    other.model.operators[1].params.BatchNormParams.axis = 0;
    ASSERT_TRUE(other.Link({other.x}, {other.z}));
    ASSERT_TRUE(MergeBN2FullCon(other.model));
    EXPECT_EQ(other.model.operators.size(), 3u);

    FcBNGraph fused; // bn(act(fc)) is not act(fc')
    // A fused activation sits between fc and bn, so folding is skipped.
    fused.model.operators[0].params.FullyConnectedParams.activation.activationKind = ActivationKindReLU;
    ASSERT_TRUE(fused.Link({fused.x}, {fused.z}));
    ASSERT_TRUE(MergeBN2FullCon(fused.model));
    EXPECT_EQ(fused.model.operators.size(), 3u);
}

// ---------------------------------------------------------------------------

// x -> BatchNorm bn (16 channels) -> b -> Scale sc -> y -> Activation -> z.
struct BNScaleGraph : TestGraph {
    // Read-write x 0, b 1, y 2, z 3; statistics are read-only 0 to 3, the factors 4, and the bias
    // 5 if present.
    int x, b, y, z;
    // Select the reference files for the factors and the bias, so one-factor variants can be
    // loaded.
    explicit BNScaleGraph(bool withBias, const std::string& factors = "sc_factors",
                          const std::string& bias = "sc_bias") {
        x = Tensor("x", {1, 16, 4, 4});
        b = Tensor("b", {1, 16, 4, 4});
        y = Tensor("y", {1, 16, 4, 4});
        z = Tensor("z", {1, 16, 4, 4});
        std::vector<int> stats;
        for (const char* n : {"gamma", "beta", "mean", "var"})
            stats.push_back(WeightFromRef(*this, "sc_bn_" + std::string(n)));
        Op(OperatorKindBatchNorm, "bn", {x}, {b}, stats).params.BatchNormParams = BatchNorm(1);
        std::vector<int> weights = {WeightFromRef(*this, factors)};
        if (withBias) weights.push_back(WeightFromRef(*this, bias));
        DnnOperator& sc = Op(OperatorKindScale, "sc", {b}, {y}, weights);
        sc.params.ScaleParams.axis = 1;
        // One factor for each of the 16 channels on axis 1.
        sc.params.ScaleParams.numAxes = 1;
        sc.params.ScaleParams.hasBias = withBias ? 1 : 0;
        Op(OperatorKindActivation, "act", {y}, {z});
    }
    bool Link() { return TestGraph::Link({x}, {z}); }
};

TEST(MergeScale2BN, TheScaleFoldsIntoGammaAndBeta) {
    BNScaleGraph g(true);
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(MergeScale2BN(g.model));
    // The Scale and b are gone, and the BatchNorm keeps its four statistic slots.
    EXPECT_EQ(Describe(g.model), "BatchNorm bn [0]->[1] w[0,1,2,3]; Activation act [1]->[2]; | [0]->[2] | x y z");
    ExpectWeight(g.model.readOnlyOperands[0], "sc_folded_gamma");
    ExpectWeight(g.model.readOnlyOperands[1], "sc_folded_beta");
    // Mean and variance must stay exactly as loaded.
    EXPECT_EQ(FloatsOf(g.model.readOnlyOperands[2]), RefFloats("sc_bn_mean"));
    EXPECT_EQ(FloatsOf(g.model.readOnlyOperands[3]), RefFloats("sc_bn_var"));
    EXPECT_TRUE(LinksAreFresh(g.model));

    BNScaleGraph noBias(false);
    ASSERT_TRUE(noBias.Link());
    ASSERT_TRUE(MergeScale2BN(noBias.model));
    // Without a Scale bias, beta still changes and has its own reference.
    ExpectWeight(noBias.model.readOnlyOperands[1], "sc_folded_beta_nobias");
}

// A Scale with one factor for every channel carries a one-element factor;
// a multi-channel BatchNorm before it must not fail the model.
TEST(MergeScale2BN, OneFactorForAllChannelsFoldsAfterAMultiChannelBatchNorm) {
    BNScaleGraph g(true, "sc_one_factor", "sc_one_bias");
    // numAxes 0 pairs with the one-element factor, which is applied to all 16 channels.
    g.model.operators[1].params.ScaleParams.numAxes = 0;
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(MergeScale2BN(g.model));
    EXPECT_EQ(g.model.operators.size(), 2u);
    ExpectWeight(g.model.readOnlyOperands[0], "sc_one_folded_gamma");
    ExpectWeight(g.model.readOnlyOperands[1], "sc_one_folded_beta");
}

TEST(MergeScale2BN, MismatchedFactorsFailAndUnfitScalesAreSkipped) {
    // numAxes 1 expects 16 factors but gets one, so the pass returns false.
    BNScaleGraph wrongShape(true, "sc_one_factor", "sc_one_bias"); // numAxes 1 with one factor
    ASSERT_TRUE(wrongShape.Link());
    EXPECT_FALSE(MergeScale2BN(wrongShape.model));

    // Each edit (two factor axes, factors on axis 2, dynamic mean) makes the Scale unfit: the pass
    // returns true and leaves three operators.
    for (int edit = 0; edit < 3; ++edit) {
        BNScaleGraph g(true);
        if (edit == 0) g.model.operators[1].params.ScaleParams.numAxes = 2;
        if (edit == 1) g.model.operators[1].params.ScaleParams.axis = 2;
        if (edit == 2) g.model.operators[0].params.BatchNormParams.dynamicMean = 1;
        ASSERT_TRUE(g.Link());
        ASSERT_TRUE(MergeScale2BN(g.model)) << edit;
        EXPECT_EQ(g.model.operators.size(), 3u) << edit;
    }
}

TEST(MergeScale2BN, ThenMergeBN2ConvFoldsTheWholeChain) {
    ConvBNGraph g;
    // conv -> bn -> Scale(1 for every channel, no bias) -> pool.
    const int s = g.Tensor("s", {1, 8, 4, 4});
    // The pool now reads s, and the Scale appended next writes s from y.
    g.model.operators[2].inputs = {s};
    DnnOperator& sc = g.Op(OperatorKindScale, "sc", {g.y}, {s}, {g.Weight("one", {1}, {1.0f})});
    sc.params.ScaleParams.axis = 1;
    // The Scale is appended after the pool; the swap puts the list in data-flow order conv, bn,
    // sc, pool.
    std::swap(g.model.operators[2], g.model.operators[3]);
    ASSERT_TRUE(g.Link());
    ASSERT_TRUE(MergeScale2BN(g.model));
    ASSERT_TRUE(MergeBN2Conv(g.model));
    // c and y are gone while s stays, so both passes removed their operators.
    EXPECT_EQ(Describe(g.model), "Conv2D conv [0]->[1] w[0,1]; Pooling2D pool [1]->[2]; | [0]->[2] | x s z");
    // A factor of 1 leaves the BatchNorm unchanged, so the filter matches the plain conv fold.
    ExpectWeight(g.ConvWeight(0), "conv_folded_filter");
}

} // namespace merge_batch_norm_test
} // namespace test
} // namespace dnn
} // namespace kova
