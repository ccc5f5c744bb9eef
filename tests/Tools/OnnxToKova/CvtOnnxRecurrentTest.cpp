// LSTM, GRU and RNN converters: activation records and their shared
// constant cursors, combined biases, the optional-input rule (absent, empty
// name, constant, run-time), the kernels' weight order and the refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_recurrent_test {

// Expected activation record: the kind and the two constants that ExpectRecord compares with
// activationKind, constA and constB.
struct Act {
    int kind;
    float a;
    float b;
};

// SCOPED_TRACE tags every failure with the record's index, so a mismatch inside a loop over
// several records names the one that broke; EXPECT_FLOAT_EQ lets values such as 0.3f match within
// a few ulps instead of bit for bit.
void ExpectRecord(const dnn::DnnOpActivationParams& record, const Act& expected, int index) {
    SCOPED_TRACE("record " + std::to_string(index));
    EXPECT_EQ(record.activationKind, expected.kind);
    EXPECT_FLOAT_EQ(record.constA, expected.a);
    EXPECT_FLOAT_EQ(record.constB, expected.b);
}

// A recurrent node over X [2, 1, 3] with W, R (and B) initializers sized for
// `gates`, the hidden size and the direction count.
class CvtOnnxRecurrentTest : public ConverterTest {
protected:
    // Builds X [2, 1, 3] (two steps, batch 1, input size 3), W [d, gates*hidden, 3] filled with
    // 0.5, R [d, gates*hidden, hidden] filled with 0.25 and, unless withBias is false, B [d,
    // 2*gates*hidden] holding 0, 1, 2, ... so summed biases can be traced by hand. extraInputs
    // follow B, or R when there is no B, in their given order, and empty strings hold ONNX
    // positions open. hidden_size is the node's first attribute, which later cases reach as
    // attribute 0.
    onnx::NodeProto* Recurrent(GraphBuilder& g, const char* op, int gates, int hidden, int directions,
                               std::vector<std::string> extraInputs = {}, bool withBias = true) {
        // Example: LSTM with gates 4, hidden 2 and one direction gives rows = 8, so W holds 8 * 3
        // = 24 values, R 8 * 2 = 16 and B 2 * 8 = 16.
        const int64_t d = directions, rows = int64_t(gates) * hidden;
        g.Input("X", {2, 1, 3});
        RawInit<float>(g, "W", onnx::TensorProto::FLOAT, std::vector<float>(d * rows * 3, 0.5f), {d, rows, 3});
        RawInit<float>(g, "R", onnx::TensorProto::FLOAT, std::vector<float>(d * rows * hidden, 0.25f),
                       {d, rows, hidden});
        std::vector<std::string> inputs = {"X", "W", "R"};
        if (withBias) {
            std::vector<float> b(d * 2 * rows);
            for (size_t i = 0; i < b.size(); ++i) b[i] = float(i);
            RawInit<float>(g, "B", onnx::TensorProto::FLOAT, b, {d, 2 * rows});
            inputs.push_back("B");
        }
        inputs.insert(inputs.end(), extraInputs.begin(), extraInputs.end());
        onnx::NodeProto* node = g.Node(op, inputs, {"Y", "Y_h"}, "rnn");
        AttrInt(node, "hidden_size", hidden);
        // Only a bidirectional node gets a direction attribute; a one-direction node leaves it
        // out, so the forward default that DefaultActivationRecords expects applies.
        if (directions == 2) AttrString(node, "direction", "bidirectional");
        g.Output("Y");
        g.Output("Y_h");
        return node;
    }
    // Copies the raw bytes of the last operator's i-th weight into floats: the count is the byte
    // size divided by 4 and the bytes are read as 32-bit floats, so it is called here only on
    // float32 weights; .at() throws on a bad index.
    std::vector<float> FloatWeight(size_t i) const {
        const dnn::DnnReadOnlyOperand& operand = mDnnModel.readOnlyOperands.at(LastOperator().weights.at(i));
        std::vector<float> values(operand.data.Size() / sizeof(float));
        std::memcpy(values.data(), operand.data.Data(), values.size() * sizeof(float));
        return values;
    }
    // Lists the names of the last operator's weights in the order the operator holds them, which
    // is how the cases check the order a kernel loads them in.
    std::vector<std::string> WeightNames() const {
        std::vector<std::string> names;
        for (int index : LastOperator().weights) names.push_back(mDnnModel.readOnlyOperands.at(index).name);
        return names;
    }
};

// With no activations attribute each converter fills defaults: a Tanh record carries constants 1
// and 1, a Sigmoid record 0 and 0.
TEST_F(CvtOnnxRecurrentTest, DefaultActivationRecords) {
    const Act tanh = {dnn::ActivationKindTanh, 1, 1}, sigmoid = {dnn::ActivationKindSigmoid, 0, 0};
    {
        GraphBuilder g;
        Recurrent(g, "LSTM", 4, 2, 1);
        ASSERT_TRUE(Prepare(g));
        ASSERT_TRUE(ConvertNode(0));
        const dnn::DnnOpLstmParams& p = LastOperator().params.LstmParams;
        // Records are stored in pairs, one entry per direction: index = 2 * slot + direction, with
        // LSTM slots g, f, h while ONNX lists f, g, h. So the defaults f = Sigmoid and g = h =
        // Tanh become Tanh, Tanh, Sigmoid, Sigmoid, Tanh, Tanh, even for a single direction.
        const Act expected[6] = {tanh, tanh, sigmoid, sigmoid, tanh, tanh};
        for (int i = 0; i < 6; ++i) ExpectRecord(p.activations[i], expected[i], i);
        EXPECT_EQ(p.direction, dnn::RnnDirectionKindForward);
        EXPECT_EQ(p.hiddenSize, 2);
    }
    {
        GraphBuilder g;
        Recurrent(g, "GRU", 3, 2, 1);
        ASSERT_TRUE(Prepare(g));
        // The fixture keeps its model and weight indices across blocks, so each later block clears
        // them and converts into an empty model, as the first block did.
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        ASSERT_TRUE(ConvertNode(0));
        const dnn::DnnOpGruParams& p = LastOperator().params.GruParams;
        // GRU pairs run f then g, each with its two direction entries: defaults f = Sigmoid, g =
        // Tanh.
        const Act expected[4] = {sigmoid, sigmoid, tanh, tanh};
        for (int i = 0; i < 4; ++i) ExpectRecord(p.activations[i], expected[i], i);
        EXPECT_FALSE(p.linearBeforeReset);
    }
    {
        GraphBuilder g;
        // RNN keeps one record per direction instead of an array; gates 1 and two directions, both
        // defaulting to Tanh.
        Recurrent(g, "RNN", 1, 2, 2);
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        ASSERT_TRUE(ConvertNode(0));
        const dnn::DnnOpRnnParams& p = LastOperator().params.RnnParams;
        ExpectRecord(p.forwardActivation, tanh, 0);
        ExpectRecord(p.backwardActivation, tanh, 1);
        EXPECT_EQ(p.direction, dnn::RnnDirectionKindBidirectional);
    }
}

// Only activations that take constants consume entries of activation_alpha, and an entry left
// unread or missing falls back to that activation's default.
TEST_F(CvtOnnxRecurrentTest, ListedActivationsShareTheConstantCursors) {
    {
        GraphBuilder g;
        onnx::NodeProto* node = Recurrent(g, "LSTM", 4, 2, 1);
        onnx::AttributeProto* names = node->add_attribute();
        names->set_name("activations");
        names->set_type(onnx::AttributeProto::STRINGS);
        // Three names for a one-direction LSTM map to f, g, h: HardSigmoid to indices 2 and 3,
        // Tanh to 0 and 1, LeakyRelu to 4 and 5.
        for (const char* n : {"HardSigmoid", "Tanh", "LeakyRelu"}) names->add_strings(n);
        onnx::AttributeProto* alpha = node->add_attribute();
        alpha->set_name("activation_alpha");
        alpha->set_type(onnx::AttributeProto::FLOATS);
        // Trace: HardSigmoid takes alpha 0.5 and, with no activation_beta, beta 0.5; Tanh takes no
        // constant; LeakyRelu then takes the next alpha, 0.3, and its second constant stays 0.
        alpha->add_floats(0.5f);
        alpha->add_floats(0.3f);
        ASSERT_TRUE(Prepare(g));
        ASSERT_TRUE(ConvertNode(0));
        const dnn::DnnOpLstmParams& p = LastOperator().params.LstmParams;
        ExpectRecord(p.activations[2], {dnn::ActivationKindHardSigmoid, 0.5f, 0.5f}, 2);
        ExpectRecord(p.activations[0], {dnn::ActivationKindTanh, 1, 1}, 0);
        ExpectRecord(p.activations[4], {dnn::ActivationKindLeakyReLU, 0.3f, 0}, 4);
        // The second direction's records repeat the first's: a reverse layer
        // reads them on the reference kernels.
        ExpectRecord(p.activations[3], {dnn::ActivationKindHardSigmoid, 0.5f, 0.5f}, 3);
        ExpectRecord(p.activations[1], {dnn::ActivationKindTanh, 1, 1}, 1);
        ExpectRecord(p.activations[5], {dnn::ActivationKindLeakyReLU, 0.3f, 0}, 5);
    }
    {
        // Bidirectional GRU: entry order f, g of the first direction, then
        // of the second; ONNX's spelling ThresholdedRelu.
        GraphBuilder g;
        onnx::NodeProto* node = Recurrent(g, "GRU", 3, 2, 2);
        onnx::AttributeProto* names = node->add_attribute();
        names->set_name("activations");
        names->set_type(onnx::AttributeProto::STRINGS);
        // Four names are two per direction: Sigmoid and Tanh are f and g of the forward direction
        // (indices 0 and 2), HardSigmoid and ThresholdedRelu those of the backward one (indices 1
        // and 3).
        for (const char* n : {"Sigmoid", "Tanh", "HardSigmoid", "ThresholdedRelu"}) names->add_strings(n);
        onnx::AttributeProto* alpha = node->add_attribute();
        alpha->set_name("activation_alpha");
        alpha->set_type(onnx::AttributeProto::FLOATS);
        // One alpha only: HardSigmoid takes 0.3 with its default beta 0.5, and ThresholdedRelu
        // finds the list used up and gets its default alpha 1.0.
        alpha->add_floats(0.3f);
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        ASSERT_TRUE(ConvertNode(0));
        const dnn::DnnOpGruParams& p = LastOperator().params.GruParams;
        ExpectRecord(p.activations[0], {dnn::ActivationKindSigmoid, 0, 0}, 0);
        ExpectRecord(p.activations[2], {dnn::ActivationKindTanh, 1, 1}, 2);
        ExpectRecord(p.activations[1], {dnn::ActivationKindHardSigmoid, 0.3f, 0.5f}, 1);
        ExpectRecord(p.activations[3], {dnn::ActivationKindThrReLU, 1.0f, 0}, 3);
    }
}

TEST_F(CvtOnnxRecurrentTest, RefusedNodes) {
    // One refused node per entry; hidden is long long so zero and negative sizes can be written
    // into the attribute.
    struct Case {
        const char* what;
        const char* op;
        int gates;
        int directions;
        const char* attribute; // string attribute name, or null
        std::vector<std::string> values;
        long long hidden;
        const char* message; // expected in the last error line
    };
    // Each message must appear in the last error line: the capitalised direction Reverse, an
    // unknown name such as Swish or the spelling ThresholdRelu, an activations list shorter than
    // slots times directions (3 for LSTM, 4 for a bidirectional GRU), and hidden_size outside [1,
    // 16384].
    const Case cases[] = {
        {"unknown direction", "LSTM", 4, 1, "direction", {"Reverse"}, 2, ": Wrong direction of LSTM."},
        {"unknown activation", "RNN", 1, 1, "activations", {"Swish"}, 2, "unknown activation Swish"},
        {"old spelling", "RNN", 1, 1, "activations", {"ThresholdRelu"}, 2, "unknown activation"},
        {"short list", "LSTM", 4, 1, "activations", {"Sigmoid", "Tanh"}, 2, "activations MUST name 3"},
        {"short bidirectional list",
         "GRU",
         3,
         2,
         "activations",
         {"Sigmoid", "Tanh", "Sigmoid"},
         2,
         "activations MUST name 4"},
        {"hidden size 0", "GRU", 3, 1, nullptr, {}, 0, "hidden_size MUST be in [1, 16384]"},
        {"hidden size -3", "RNN", 1, 1, nullptr, {}, -3, "hidden_size MUST be in [1, 16384]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        // Tensors need a positive size, so a zero or negative hidden builds with hidden 1 and only
        // the attribute carries the bad value; e.g. RNN with hidden -3 gets W [1, 1, 3] and
        // hidden_size -3.
        onnx::NodeProto* node = Recurrent(g, c.op, c.gates, c.hidden > 0 ? int(c.hidden) : 1, c.directions);
        // Attribute 0 is hidden_size, since Recurrent adds it first; for a valid size this
        // rewrites the same value.
        node->mutable_attribute(0)->set_i(c.hidden);
        // One-direction nodes carry no direction attribute yet, so this adds the only one.
        if (c.attribute && std::string(c.attribute) == "direction") AttrString(node, "direction", c.values[0]);
        if (c.attribute && std::string(c.attribute) == "activations") {
            onnx::AttributeProto* names = node->add_attribute();
            names->set_name("activations");
            names->set_type(onnx::AttributeProto::STRINGS);
            for (const auto& n : c.values) names->add_strings(n);
        }
        ASSERT_TRUE(Prepare(g));
        // Cleared so the empty-operators check below sees only what this refused conversion left.
        mDnnModel = dnn::DnnModel();
        LogLines log;
        EXPECT_FALSE(ConvertNode(0));
        ASSERT_FALSE(log.Errors().empty());
        EXPECT_NE(log.Errors().back().find(c.message), std::string::npos) << log.Errors().back();
        EXPECT_TRUE(mDnnModel.operators.empty());
    }
}

TEST_F(CvtOnnxRecurrentTest, ShortBiasAndMissingHiddenSizeAreRefused) {
    {
        // Bidirectional RNN with H = 2 needs 8 bias values; 4 are given.
        GraphBuilder g;
        // Built without B so the short bias can be placed at position 3 by hand; needed are 2
        // directions * 2 biases * 1 gate * H 2 = 8 values, and 4 are given.
        onnx::NodeProto* node = Recurrent(g, "RNN", 1, 2, 2, {}, false);
        RawInit<float>(g, "B", onnx::TensorProto::FLOAT, {1, 2, 3, 4}, {1, 4});
        node->add_input("B");
        ASSERT_TRUE(Prepare(g));
        LogLines log;
        EXPECT_FALSE(ConvertNode(0));
        ASSERT_FALSE(log.Errors().empty());
        EXPECT_NE(log.Errors().back().find("B MUST hold 8 values"), std::string::npos);
    }
    {
        GraphBuilder g;
        onnx::NodeProto* node = Recurrent(g, "LSTM", 4, 2, 1);
        // Removes attribute 0, hidden_size; a one-direction node has no other attribute, so the
        // node is left with none.
        node->mutable_attribute()->DeleteSubrange(0, 1);
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        LogLines log;
        EXPECT_FALSE(ConvertNode(0));
        ASSERT_FALSE(log.Errors().empty());
        EXPECT_EQ(log.Errors().back(), ": LSTM must have hidden size!");
    }
}

// LSTM and RNN store one bias per gate row, input bias plus recurrence bias, halving B's length;
// GRU passes B through.
TEST_F(CvtOnnxRecurrentTest, CombinedBiases) {
    struct Case {
        const char* op;
        int gates;
        int hidden;
        int directions;
        std::vector<float> expected; // B[i] = i: input bias + recurrence bias per gate
    };
    std::vector<float> lstmBidirectional;
    // Direction 0 spans B[0..15]: input bias B[i] plus recurrence bias B[8 + i].
    for (int i = 0; i < 8; ++i) lstmBidirectional.push_back(float(i + 8 + i));       // 8, 10, ..., 22
    // Direction 1 starts at B[16]: B[16 + i] plus B[24 + i].
    for (int i = 0; i < 8; ++i) lstmBidirectional.push_back(float(16 + i + 24 + i)); // 40, 42, ..., 54
    // RNN H 3: B = 0..5, input 0, 1, 2 plus recurrence 3, 4, 5 gives 3, 5, 7. Bidirectional RNN H
    // 1: B = 0, 1 | 2, 3 gives 1 and 5.
    const Case cases[] = {
        {"LSTM", 4, 2, 2, lstmBidirectional},
        {"RNN", 1, 3, 1, {0 + 3, 1 + 4, 2 + 5}},
        {"RNN", 1, 1, 2, {0 + 1, 2 + 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " H " + std::to_string(c.hidden));
        GraphBuilder g;
        Recurrent(g, c.op, c.gates, c.hidden, c.directions);
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        ASSERT_TRUE(ConvertNode(0));
        // The combined bias stays third, after W and R, as a 1-D operand whose only dimension is
        // the number of combined values.
        ASSERT_EQ(WeightNames(), (std::vector<std::string>{"W", "R", "B"}));
        const dnn::DnnReadOnlyOperand& b = mDnnModel.readOnlyOperands.at(LastOperator().weights[2]);
        ASSERT_EQ(b.tensorParams.logicShape.Size(), 1);
        EXPECT_EQ(b.tensorParams.logicShape[0], int(c.expected.size()));
        EXPECT_EQ(FloatWeight(2), c.expected);
    }
    {
        // GRU keeps both biases: 6 x H values per direction, unchanged.
        GraphBuilder g;
        Recurrent(g, "GRU", 3, 1, 1);
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        ASSERT_TRUE(ConvertNode(0));
        // GRU H 1: B has 2 * 3 * 1 = 6 values, 0..5, and they come through in the same order.
        EXPECT_EQ(FloatWeight(2), (std::vector<float>{0, 1, 2, 3, 4, 5}));
    }
}

TEST_F(CvtOnnxRecurrentTest, Float16BiasStaysFloat16) {
    // The sum stays fp16: 2048 + 1 rounds to 2048, as np.float16(2048) + np.float16(1) does.
    const float in[2] = {2048.0f, 1.0f};
    GraphBuilder g;
    g.Input("X", {2, 1, 3});
    // A single RNN with hidden 1 and input size 3: W holds 3 values, R 1 and B 2, the input and
    // the recurrence bias.
    RawInit<float>(g, "W", onnx::TensorProto::FLOAT, std::vector<float>(3, 0.5f), {1, 1, 3});
    RawInit<float>(g, "R", onnx::TensorProto::FLOAT, {0.25f}, {1, 1, 1});
    // Near 2048 fp16 values lie 2 apart, so 2049 sits halfway between 2048 and 2050 and rounds to
    // the even 2048; a float32 sum would keep 2049.
    std::vector<uint16_t> b = {KvFloat::Float16(in[0]).Bits(), KvFloat::Float16(in[1]).Bits()};
    RawInit<uint16_t>(g, "B", onnx::TensorProto::FLOAT16, b, {1, 2});
    AttrInt(g.Node("RNN", {"X", "W", "R", "B"}, {"Y"}), "hidden_size", 1);
    g.Output("Y");
    ASSERT_TRUE(Prepare(g));
    ASSERT_TRUE(ConvertNode(0));
    const dnn::DnnReadOnlyOperand& bias = mDnnModel.readOnlyOperands.at(LastOperator().weights.at(2));
    EXPECT_EQ(bias.tensorParams.dataKind, StorageDataKindFloat16);
    // Two bytes: the single fp16 value left after the two biases are summed.
    ASSERT_EQ(bias.data.Size(), 2u);
    uint16_t bits = 0;
    std::memcpy(&bits, bias.data.Data(), 2);
    EXPECT_EQ(KvFloat::Float16::FromBits(bits).ToFloat(), 2048.0f);
}

// The optional-input rule for every optional input and each way a node can
// give it: a has-flag for a named input, an is-input flag for a run-time one,
// a weight for a constant one, and inputs X plus the run-time ones in order.
TEST_F(CvtOnnxRecurrentTest, OptionalInputRule) {
    // Absent leaves the input list short, EmptyName writes "" at the position, Constant names an
    // initializer and RunTime a graph input; names must stay in enum order because int(form)
    // indexes it.
    enum class Form { Absent, EmptyName, Constant, RunTime };
    const char* names[] = {"Absent", "EmptyName", "Constant", "RunTime"};
    // position, name, dims of the tensor
    struct Optional {
        int position;
        const char* name;
        std::vector<int64_t> dims;
        int onnxType;
    };
    // ONNX positions 4, 5 and 6 are sequence_lens, initial_h and initial_c; the states are [1
    // direction, batch 1, hidden 2] and sequence_lens has one entry for batch 1.
    const Optional optionals[] = {
        {4, "seq", {1}, onnx::TensorProto::INT32},
        {5, "h0", {1, 1, 2}, onnx::TensorProto::FLOAT},
        {6, "c0", {1, 1, 2}, onnx::TensorProto::FLOAT},
    };
    for (const char* op : {"LSTM", "GRU", "RNN"}) {
        const std::string opName = op;
        const int gates = opName == "LSTM" ? 4 : opName == "GRU" ? 3 : 1;
        for (const Optional& optional : optionals) {
            // Only LSTM has initial_c, so GRU and RNN skip position 6.
            if (opName != "LSTM" && optional.position == 6) continue;
            for (Form form : {Form::Absent, Form::EmptyName, Form::Constant, Form::RunTime}) {
                SCOPED_TRACE(opName + " input " + std::to_string(optional.position) + " " + names[int(form)]);
                GraphBuilder g;
                // Empty names pad the list up to the optional's position: for h0, extra is {""}
                // and then "h0", giving X, W, R, B, "", h0 with h0 at index 5.
                std::vector<std::string> extra(optional.position - 4, "");
                if (form == Form::EmptyName) extra.push_back("");
                if (form == Form::Constant || form == Form::RunTime) extra.push_back(optional.name);
                if (form == Form::Constant) {
                    if (optional.onnxType == onnx::TensorProto::INT32) {
                        // A constant sequence length of 2 matches X's two steps.
                        RawInit<int32_t>(g, optional.name, optional.onnxType, {2}, optional.dims);
                    } else {
                        RawInit<float>(g, optional.name, optional.onnxType, {0.5f, -0.5f}, optional.dims);
                    }
                }
                if (form == Form::RunTime) g.Input(optional.name, optional.dims);
                Recurrent(g, op, gates, 2, 1, extra);
                ASSERT_TRUE(Prepare(g));
                mDnnModel = dnn::DnnModel();
                mWeightIndices.clear();
                ASSERT_TRUE(ConvertNode(0));
                const bool named = form == Form::Constant || form == Form::RunTime;
                const bool runTime = form == Form::RunTime;
                bool has = false, isInput = false;
                const dnn::DnnOperator& o = LastOperator();
                if (opName == "LSTM") {
                    const auto& p = o.params.LstmParams;
                    // Rows are indexed by position - 4; column 0 is the has-flag, column 1 the
                    // run-time flag. RNN names its run-time flags IsInput instead of dynamic.
                    const uint8_t flags[3][2] = {{p.hasSequenceLens, p.dynamicSequenceLens},
                                                 {p.hasInitialH, p.dynamicInitialH},
                                                 {p.hasInitialC, p.dynamicInitialC}};
                    has = flags[optional.position - 4][0];
                    isInput = flags[optional.position - 4][1];
                } else if (opName == "GRU") {
                    const auto& p = o.params.GruParams;
                    has = optional.position == 4 ? p.hasSequenceLens : p.hasInitialH;
                    isInput = optional.position == 4 ? p.dynamicSequenceLens : p.dynamicInitialH;
                } else {
                    const auto& p = o.params.RnnParams;
                    has = optional.position == 4 ? p.hasSequenceLens : p.hasInitialH;
                    isInput = optional.position == 4 ? p.sequenceLensIsInput : p.initialHIsInput;
                }
                // Absent and empty name both mean no input; constant and run-time both set the
                // has-flag, and only run-time sets the run-time flag.
                EXPECT_EQ(has, named);
                EXPECT_EQ(isInput, runTime);
                // A run-time optional follows X among the operator's inputs; a constant one
                // follows W, R, B among the weights instead.
                EXPECT_EQ(o.inputs, runTime ? Indices({"X", optional.name}) : Indices({"X"}));
                std::vector<std::string> weights = {"W", "R", "B"};
                if (form == Form::Constant) weights.push_back(optional.name);
                EXPECT_EQ(WeightNames(), weights);
            }
        }
    }
}

TEST_F(CvtOnnxRecurrentTest, LstmWeightsFollowTheKernelOrder) {
    // Peephole weights come right after R: a kernel loading W, R, P, B would
    // otherwise read P as B.
    GraphBuilder g;
    // Inputs end up X, W, R, B, "", h0, c0, P: sequence_lens empty, h0 constant, c0 run-time and P
    // constant with 3 * H = 6 values.
    RawInit<float>(g, "h0", onnx::TensorProto::FLOAT, {0.5f, 0.5f}, {1, 1, 2});
    RawInit<float>(g, "P", onnx::TensorProto::FLOAT, std::vector<float>(6, 0.1f), {1, 6});
    g.Input("c0", {1, 1, 2});
    Recurrent(g, "LSTM", 4, 2, 1, {"", "h0", "c0", "P"});
    ASSERT_TRUE(Prepare(g));
    ASSERT_TRUE(ConvertNode(0));
    // P sits ahead of B although ONNX places it last; the constant h0 follows B, and the run-time
    // c0 is an operator input.
    EXPECT_EQ(WeightNames(), (std::vector<std::string>{"W", "R", "P", "B", "h0"}));
    EXPECT_EQ(LastOperator().inputs, Indices({"X", "c0"}));
    const dnn::DnnOpLstmParams& p = LastOperator().params.LstmParams;
    EXPECT_TRUE(p.hasPeephole && p.hasBias && p.hasInitialH && p.hasInitialC && p.dynamicInitialC);
    EXPECT_FALSE(p.hasSequenceLens || p.dynamicInitialH);
}

// ONNX lets any output be left out; the operator's outputs stay positional
// (Y, Y_h, Y_c), so one left out before a named one takes a fresh operand.
TEST_F(CvtOnnxRecurrentTest, LeftOutOutputsKeepThePositions) {
    struct Case {
        const char* name;
        std::vector<std::string> outputs;
        std::vector<std::string> expected; // "" marks a fresh operand
    };
    const Case cases[] = {
        {"Y_h only", {"", "Y_h"}, {"", "Y_h"}},
        {"Y_c only", {"", "", "Y_c"}, {"", "", "Y_c"}},
        {"Y with trailing empty names", {"Y", "", ""}, {"Y"}},
        {"all three", {"Y", "Y_h", "Y_c"}, {"Y", "Y_h", "Y_c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mDnnModel = dnn::DnnModel();
        GraphBuilder g;
        onnx::NodeProto* node = Recurrent(g, "LSTM", 4, 2, 1);
        // Replaces Y, Y_h with the case's list, keeping empty names in their places.
        node->clear_output();
        for (const std::string& name : c.outputs) node->add_output(name);
        // Graph outputs are rebuilt from the named ones only, as an empty name is no tensor.
        g.Graph().clear_output();
        for (const std::string& name : c.outputs) {
            if (!name.empty()) g.Output(name);
        }
        ASSERT_TRUE(Prepare(g));
        // Counted after Prepare, so any operand ConvertNode creates for a left-out output has an
        // index at or above this count.
        const size_t operandsBefore = mDnnModel.readWriteOperands.size();
        ASSERT_TRUE(ConvertNode(0));
        const std::vector<int>& outputs = LastOperator().outputs;
        // Trailing empty names are dropped, so {"Y", "", ""} yields one output, while {"", "",
        // "Y_c"} yields three, two of them fresh operands.
        ASSERT_EQ(outputs.size(), c.expected.size());
        for (size_t k = 0; k < outputs.size(); ++k) {
            if (c.expected[k].empty()) {
                EXPECT_GE(static_cast<size_t>(outputs[k]), operandsBefore) << "output " << k;
            } else {
                EXPECT_EQ(outputs[k], Indices({c.expected[k]}).at(0)) << "output " << k;
            }
        }
    }
}

// A peephole must be an initializer: a graph input P is refused as a missing weight, and a
// constant P must hold 3 * H = 6 values, so 5 is refused.
TEST_F(CvtOnnxRecurrentTest, RunTimeWeightsAndShortPeepholeAreRefused) {
    {
        GraphBuilder g;
        g.Input("P", {1, 6});
        Recurrent(g, "LSTM", 4, 2, 1, {"", "", "", "P"});
        ASSERT_TRUE(Prepare(g));
        LogLines log;
        EXPECT_FALSE(ConvertNode(0));
        ASSERT_FALSE(log.Errors().empty());
        EXPECT_NE(log.Errors().back().find(": Cannot find weight: P"), std::string::npos);
    }
    {
        GraphBuilder g;
        RawInit<float>(g, "P", onnx::TensorProto::FLOAT, std::vector<float>(5, 0.1f), {1, 5});
        Recurrent(g, "LSTM", 4, 2, 1, {"", "", "", "P"});
        ASSERT_TRUE(Prepare(g));
        mDnnModel = dnn::DnnModel();
        LogLines log;
        EXPECT_FALSE(ConvertNode(0));
        ASSERT_FALSE(log.Errors().empty());
        EXPECT_NE(log.Errors().back().find("P MUST hold 6 values"), std::string::npos);
    }
}

// A bidirectional LSTM with initial states made by onnx.helper: both states
// constant, so one read-write input, and the combined bias equals NumPy's
// input + recurrence bias per direction.
TEST_F(CvtOnnxRecurrentTest, HelperMadeBidirectionalLstmWithStates) {
    ASSERT_TRUE(PrepareFile("lstm_bidir_states.onnx"));
    ASSERT_TRUE(ConvertNode(0));
    const dnn::DnnOperator& op = LastOperator();
    EXPECT_EQ(op.inputs, Indices({"X"}));
    EXPECT_EQ(op.outputs, Indices({"Y", "Y_h", "Y_c"}));
    // Both initial states are constants, so they follow the combined bias as weights h0 and c0,
    // and X is the only operator input.
    EXPECT_EQ(WeightNames(), (std::vector<std::string>{"W", "R", "B", "h0", "c0"}));
    const dnn::DnnOpLstmParams& p = op.params.LstmParams;
    EXPECT_EQ(p.direction, dnn::RnnDirectionKindBidirectional);
    EXPECT_TRUE(p.hasBias && p.hasInitialH && p.hasInitialC);
    EXPECT_FALSE(p.hasSequenceLens || p.dynamicInitialH || p.dynamicInitialC || p.hasPeephole);
    kova::test::NpyArray reference;
    ASSERT_TRUE(kova::test::LoadNpy(std::string(KOVA_TEST_DATA_DIR) + "/lstm_bidir_states_bias.npy", reference));
    const std::vector<double> expected = reference.As<double>();
    const std::vector<float> bias = FloatWeight(2);
    ASSERT_EQ(bias.size(), expected.size());
    // The reference is read as double, and each combined float bias must match it within 1e-6.
    for (size_t i = 0; i < bias.size(); ++i) EXPECT_NEAR(bias[i], expected[i], 1e-6) << i;
}

} // namespace cvt_onnx_recurrent_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
