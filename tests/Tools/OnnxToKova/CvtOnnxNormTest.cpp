// Normalisation converters: the records, inputs and weights of single
// nodes, and their refusals.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "DNN/KvDnnOperatorKind.h"
#include "OnnxPrepTestUtil.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_norm_test {

using NodeEdit = std::function<void(onnx::NodeProto*)>;
// Leaves the node's attributes unset, so the checks see the converter's defaults.
const NodeEdit kNoEdit = [](onnx::NodeProto*) {};

// Each conversion rebuilds a one-node graph and an empty model, so LastOperator and the weights
// refer to that node alone.
class CvtOnnxNormTest : public ConverterTest {
protected:
    // x (1, 4, 3, 3) and `inputs` into one node; `constants` are fp32
    // initialisers of 4 values, the other inputs run-time tensors.
    bool ConvertOne(const std::string& opType, const Names& inputs, const Names& constants, const NodeEdit& edit,
                    int opset = 13) {
        // Names listed in constants become fp32 initialisers {1, 2, 3, 4} of shape {4}; the others
        // become run-time inputs of shape {4}.
        GraphBuilder g;
        g.Input("x", {1, 4, 3, 3});
        for (const std::string& name : inputs) {
            // An empty name declares no tensor but is still passed to the node below, holding an
            // optional input position open.
            if (name.empty()) continue;
            bool constant = false;
            for (const std::string& c : constants) constant = constant || c == name;
            if (constant)
                g.FloatInit(name, {1, 2, 3, 4}, {4});
            else
                g.Input(name, {4});
        }
        Names all{"x"};
        all.insert(all.end(), inputs.begin(), inputs.end());
        onnx::NodeProto* node = g.Node(opType, all, {"y"}, "norm");
        edit(node);
        g.Output("y");
        // The weight indices are reset together with the model, so they refer only to this
        // conversion's operands.
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        // A failed preparation also returns false, so a false result covers refusals at either
        // stage.
        if (!Prepare(g, opset)) return false;
        return ConvertNode(0);
    }
    // Names the last operator's weights in their order, for comparison with the tables.
    Names WeightNames() const {
        Names names;
        for (int w : LastOperator().weights) names.push_back(mDnnModel.readOnlyOperands.at(w).name);
        return names;
    }
};

TEST_F(CvtOnnxNormTest, BatchNorm) {
    // constants are the initialiser names, rwInputs the expected read-write inputs, weights the
    // expected weight names in order, and dynamic the expected flags for scale, bias, mean and
    // variance, 1 for a run-time input.
    struct Case {
        const char* what;
        Names constants;
        Names rwInputs, weights;
        int dynamic[4];
    };
    const Case cases[] = {
        {"all constant", {"s", "b", "m", "v"}, {"x"}, {"s", "b", "m", "v"}, {0, 0, 0, 0}},
        {"mean and variance at run time", {"s", "b"}, {"x", "m", "v"}, {"s", "b"}, {0, 0, 1, 1}},
        {"scale at run time", {"b", "m", "v"}, {"x", "s"}, {"b", "m", "v"}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // momentum 0.5 is set, but the record keeps a moving average fraction of 0.999.
        ASSERT_TRUE(ConvertOne("BatchNormalization", {"s", "b", "m", "v"}, c.constants, [](onnx::NodeProto* n) {
            AttrFloat(n, "epsilon", 1e-3f);
            AttrFloat(n, "momentum", 0.5f); // ignored
        }));
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindBatchNorm);
        const dnn::DnnOpBatchNormParams& p = op.params.BatchNormParams;
        EXPECT_EQ(p.axis, 1);
        EXPECT_EQ(p.useGlobalStats, 1);
        EXPECT_EQ(p.movingAverageFraction, 0.999f);
        EXPECT_EQ(p.eps, 1e-3f);
        EXPECT_EQ(p.dynamicScale, c.dynamic[0]);
        EXPECT_EQ(p.dynamicBias, c.dynamic[1]);
        EXPECT_EQ(p.dynamicMean, c.dynamic[2]);
        EXPECT_EQ(p.dynamicVariance, c.dynamic[3]);
        EXPECT_EQ(op.inputs, Indices(c.rwInputs));
        EXPECT_EQ(WeightNames(), c.weights);
        EXPECT_TRUE(op.inLayouts.empty());
    }
    // Three or five extra inputs give a node of 4 or 6 inputs with x, so {s, b, m} is reported as
    // "rather than: 4".
    for (const Names& inputs : {Names{"s", "b", "m"}, Names{"s", "b", "m", "v", "w"}}) {
        AllLogLines log;
        EXPECT_FALSE(ConvertOne("BatchNormalization", inputs, inputs, kNoEdit));
        EXPECT_EQ(log.Errors(), std::vector<std::string>{"Node[0]_Op_BatchNormalization: Number of ONNX input should "
                                                         "be 5, rather than: " +
                                                         std::to_string(inputs.size() + 1)});
    }
}

TEST_F(CvtOnnxNormTest, InstanceNorm) {
    // Constant scale and bias become the two weights; without an epsilon attribute the record uses
    // 1e-5.
    ASSERT_TRUE(ConvertOne("InstanceNormalization", {"s", "b"}, {"s", "b"}, kNoEdit));
    const dnn::DnnOperator& op = LastOperator();
    EXPECT_EQ(op.kind, dnn::OperatorKindInstanceNorm);
    EXPECT_EQ(op.params.InstanceNormParams.eps, 1e-5f);
    EXPECT_EQ(op.params.InstanceNormParams.hasScaleBias, 1);
    EXPECT_EQ(op.physcLayout, dnn::DnnPhyscLayout(6, 0, 0));
    EXPECT_EQ(WeightNames(), (Names{"s", "b"}));

    AllLogLines log;
    // A computed scale leaves two read-write inputs where one is required.
    EXPECT_FALSE(ConvertOne("InstanceNormalization", {"s", "b"}, {"b"}, kNoEdit));
    EXPECT_TRUE(
        log.Has(KvLogging::LogSeverityError, "Node[0]_Op_InstanceNormalization: Number of input tensors MUST == 1"));
    // fp16 scale and bias: refused without a message of its own.
    GraphBuilder g;
    g.Input("x", {1, 4, 3, 3});
    RawInit<uint16_t>(g, "s", onnx::TensorProto::FLOAT16, {0x3c00, 0x3c00, 0x3c00, 0x3c00}, {4});
    RawInit<uint16_t>(g, "b", onnx::TensorProto::FLOAT16, {0, 0, 0, 0}, {4});
    g.Node("InstanceNormalization", {"x", "s", "b"}, {"y"});
    g.Output("y");
    mDnnModel = dnn::DnnModel();
    // A fresh builder, so the fp16 initialisers stand where ConvertOne would create fp32 ones.
    ASSERT_TRUE(Prepare(g));
    EXPECT_FALSE(ConvertNode(0));
    // The refusal adds no operator.
    EXPECT_TRUE(mDnnModel.operators.empty());
}

// GroupNorm takes the data alone or with both scale and bias: a scale
// alone would be dropped without a word, so it is refused.
TEST_F(CvtOnnxNormTest, GroupNorm) {
    // Sets groups to 2 and epsilon to 1e-6; both are copied into the record.
    const NodeEdit groups = [](onnx::NodeProto* n) {
        AttrInt(n, "groups", 2);
        AttrFloat(n, "epsilon", 1e-6f);
    };
    ASSERT_TRUE(ConvertOne("GroupNorm", {"s", "b"}, {"s", "b"}, groups));
    EXPECT_EQ(LastOperator().kind, dnn::OperatorKindGroupNorm);
    EXPECT_EQ(LastOperator().params.GroupNormParams.groups, 2);
    EXPECT_EQ(LastOperator().params.GroupNormParams.eps, 1e-6f);
    EXPECT_EQ(LastOperator().params.GroupNormParams.hasScaleBias, 1);
    EXPECT_EQ(WeightNames(), (Names{"s", "b"}));

    // With neither scale nor bias, the record flags no scale and bias and the operator has no
    // weights.
    ASSERT_TRUE(ConvertOne("GroupNorm", {}, {}, groups));
    EXPECT_EQ(LastOperator().params.GroupNormParams.hasScaleBias, 0);
    EXPECT_TRUE(LastOperator().weights.empty());

    AllLogLines log;
    // The scale alone gives a node of two inputs, reported as "rather than: 2", and no operator is
    // added.
    EXPECT_FALSE(ConvertOne("GroupNorm", {"s"}, {"s"}, groups));
    EXPECT_EQ(log.Errors(),
              std::vector<std::string>{"Node[0]_Op_GroupNorm: Number of ONNX input should be 1 or 3, rather than: 2"});
    EXPECT_TRUE(mDnnModel.operators.empty());
    // Without "groups": refused silently.
    EXPECT_FALSE(ConvertOne("GroupNorm", {}, {}, kNoEdit));
    // The same log is still open, so a count of 1 shows that the missing groups added no error
    // line.
    EXPECT_EQ(log.Errors().size(), 1u);
}

TEST_F(CvtOnnxNormTest, LayerNorm) {
    // The defaults are eps 1e-5 and the axis span 0 to -1.
    ASSERT_TRUE(ConvertOne("LayerNorm", {}, {}, kNoEdit));
    const dnn::DnnOpLayerNormParams& p = LastOperator().params.LayerNormParams;
    EXPECT_EQ(p.eps, 1e-5f);
    EXPECT_EQ(p.startAxis, 0);
    EXPECT_EQ(p.endAxis, -1);

    // Scale and bias are read-write inputs, initialisers included.
    ASSERT_TRUE(ConvertOne("LayerNorm", {"s", "b"}, {"s", "b"}, [](onnx::NodeProto* n) {
        AttrFloat(n, "eps", 1e-6f);
        AttrInt(n, "startAxis", 2);
        AttrInt(n, "endAxis", 4);
    }));
    // x, s and b give three inputs and no weights, even though s and b are initialisers.
    EXPECT_EQ(LastOperator().inputs.size(), 3u);
    EXPECT_TRUE(LastOperator().weights.empty());
    EXPECT_EQ(LastOperator().params.LayerNormParams.startAxis, 2);
    EXPECT_EQ(LastOperator().params.LayerNormParams.endAxis, 4);

    AllLogLines log;
    // A run-time scale alone gives two inputs, which the 1-or-3 rule refuses.
    EXPECT_FALSE(ConvertOne("LayerNorm", {"s"}, {}, kNoEdit));
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"Node[0]_Op_LayerNorm: Number of input tensors MUST == 1 or 3"});
}

TEST_F(CvtOnnxNormTest, LpNorm) {
    struct Case {
        long long axis, p;
        bool ok;
        std::string error;
    };
    // axis must lie in [-8, 8), so 7 and -8 pass while 8 and -9 fail; p must be 1 or 2.
    const Case cases[] = {
        {7, 1, true, ""},
        {-8, 2, true, ""},
        {8, 2, false, ": axis MUST in [-8, 8)"},
        {-9, 2, false, ": axis MUST in [-8, 8)"},
        {1, 0, false, ": p MUST BE 1 or 2, got 0"},
        {1, 3, false, ": p MUST BE 1 or 2, got 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "axis " << c.axis << " p " << c.p);
        AllLogLines log;
        EXPECT_EQ(ConvertOne("LpNormalization", {}, {},
                             [&](onnx::NodeProto* n) {
                                 AttrInt(n, "axis", c.axis);
                                 AttrInt(n, "p", c.p);
                             }),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(LastOperator().params.LpNormParams.axis, c.axis);
            EXPECT_EQ(LastOperator().params.LpNormParams.p, c.p);
            EXPECT_TRUE(log.Errors().empty());
        } else {
            // A refusal logs one line: the node label followed by the row's suffix.
            EXPECT_EQ(log.Errors(), std::vector<std::string>{"Node[0]_Op_LpNormalization" + c.error});
        }
    }
    // Without attributes, the defaults are axis -1 and p 2.
    ASSERT_TRUE(ConvertOne("LpNormalization", {}, {}, kNoEdit));
    EXPECT_EQ(LastOperator().params.LpNormParams.axis, -1);
    EXPECT_EQ(LastOperator().params.LpNormParams.p, 2);
}

// The record's window is 2 * radius + 1 channels around the channel and its
// alpha is ONNX's (divided by that window when applied), so ONNX's
// alpha / size is reproduced exactly for odd sizes; an even size, whose
// ONNX window is lopsided, is refused.
TEST_F(CvtOnnxNormTest, Lrn) {
    struct Case {
        long long size;
        bool ok;
        int radius;
    };
    // Size 5 gives radius 2, 3 gives 1 and 1 gives 0; even sizes, 0 and negative sizes fail the
    // positive-odd rule.
    const Case cases[] = {{5, true, 2},  {3, true, 1},  {1, true, 0},  {4, false, 0},
                          {2, false, 0}, {0, false, 0}, {-3, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        AllLogLines log;
        EXPECT_EQ(ConvertOne("LRN", {}, {},
                             [&](onnx::NodeProto* n) {
                                 AttrInt(n, "size", c.size);
                                 AttrFloat(n, "alpha", 2e-4f);
                                 AttrFloat(n, "bias", 2.0f);
                             }),
                  c.ok);
        if (!c.ok) {
            // The message repeats the refused size, so -3 reads "rather than: -3".
            EXPECT_EQ(log.Errors(), std::vector<std::string>{"Node[0]_Op_LRN: size MUST BE a positive odd number, "
                                                             "rather than: " +
                                                             std::to_string(c.size)});
            continue;
        }
        const dnn::DnnOpLrnParams& p = LastOperator().params.LrnParams;
        EXPECT_EQ(p.radius, c.radius);
        // Checks that the window 2 * radius + 1 equals the size, for example 2 * 2 + 1 = 5.
        EXPECT_EQ(2 * p.radius + 1, c.size);
        EXPECT_EQ(p.alpha, 2e-4f);
        // No row sets beta, so 0.75 is the converter's default; alpha and bias are copied as
        // given.
        EXPECT_EQ(p.beta, 0.75f);
        EXPECT_EQ(p.bias, 2.0f);
        EXPECT_EQ(p.normWithinChannel, 0);
    }
    AllLogLines log;
    // Without a size attribute, the node is refused with no error line.
    EXPECT_FALSE(ConvertOne("LRN", {}, {}, kNoEdit)); // no size
    EXPECT_TRUE(log.Errors().empty());
}

} // namespace cvt_onnx_norm_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
