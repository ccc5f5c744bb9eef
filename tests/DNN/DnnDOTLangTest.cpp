// GraphViz DOT drawings of model graphs: exact node and edge lines, colours,
// order, nesting indents, refusals, escaping of names, and a real graph
// rendered by dot itself.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "DNN/GraphOps/OpTensorRT.h"
#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnModelIO.h"
#include "DnnTestGraph.h"

namespace kova {
namespace dnn {
namespace dnn_dotlang_test {

using test::MakeOp;
using Shape = DnnSizeLimitedArray<int, 8>;

// Builds a read-write operand whose physical layout is on the CPU with the same data kind as its
// tensor parameters, so labels show that kind twice, for example "fp32" and "(NCHW (CPU, fp32))".
DnnReadWriteOperand RW(const std::string& name, const Shape& shape, int layoutKind = TensorLayoutKindNCHW,
                       int dataKind = StorageDataKindFloat32) {
    DnnReadWriteOperand op;
    op.name = name;
    op.tensorParams.dataKind = dataKind;
    op.tensorParams.logicShape = shape;
    op.physcLayout = DnnPhyscLayout(layoutKind, DeviceKindCPU, dataKind);
    return op;
}

// Read-only operands are always fp32 here; a nonzero quantized flag turns the type text into
// "fp32(Q)" and the weight cell into the lighter fill.
DnnReadOnlyOperand RO(const std::string& name, const Shape& shape, int quantized = 0) {
    DnnReadOnlyOperand op;
    op.name = name;
    op.tensorParams.dataKind = StorageDataKindFloat32;
    op.tensorParams.logicShape = shape;
    op.tensorParams.isQuantized = quantized;
    return op;
}

// A ReLU with one input and one output, enough to give the writer an edge into and out of port p0.
DnnOperator Activation(int in, int out, const std::string& name = "") {
    DnnOperator op = MakeOp(OperatorKindActivation, {in}, {out});
    op.name = name;
    op.params.ActivationParams.activationKind = ActivationKindReLU;
    return op;
}

// The writer's result is recorded as a test failure but the text is still returned, so a refusal
// also shows up as missing lines.
std::string Dot(const DnnModel& m, int depth = 0) {
    std::ostringstream os;
    EXPECT_TRUE(SaveModelDOTLang(os, m, depth));
    return os.str();
}

// std::getline drops the newline, so a text ending in '\n' gives no empty last entry and back() is
// the closing line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream is(text);
    for (std::string line; std::getline(is, line);) lines.push_back(line);
    return lines;
}

// Matches whole lines, leading blanks included, so the indent is part of what is checked.
bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : Lines(text)) {
        if (l == line) return true;
    }
    return false;
}

// data (input) -> relu -> out (output)
DnnModel InputReluOutput() {
    DnnModel m;
    m.AddOperand(RW("data", {1, 3, 224, 224}));
    m.AddOperand(RW("out", {1, 3, 224, 224}));
    m.operators.push_back(Activation(0, 1, "relu"));
    // A layout on the operator makes its label show a real hash and "(NCHW (CPU, fp32))" instead
    // of hash 0 and "NoLayout (*, *)".
    m.operators[0].physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    // Operand 0 as the only input gets the green input colour; operand 1, the only output, gets
    // the output colour.
    m.SetInputsAndOutputs({0}, {1});
    return m;
}

TEST(DnnDOTLang, InputOperandLineAndEdge) {
    const std::string text = Dot(InputReluOutput());
    EXPECT_TRUE(HasLine(text,
                        "    Kova_Operand_0 [shape=ellipse, style=filled, color=\"#37A058\", fillcolor=\"#37A058\", "
                        "fontcolor=white, label = < <b><u>T[0] (Input[0])</u>, fp32<br/>Name: data<br/>"
                        "PhyscLayout: (NCHW (CPU, fp32))<br/>Shape[NCHW]: 1,3,224,224</b> >];"))
        << text;
    // Edges always meet an operator node at port p0, both the incoming one and the outgoing one.
    EXPECT_TRUE(HasLine(text, "    Kova_Operand_0 -> \"Kova_Operator_0\":p0;"));
    EXPECT_TRUE(HasLine(text, "    \"Kova_Operator_0\":p0 -> Kova_Operand_1;"));
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 3u);
    // The header and the node font line come first, before any operand or operator.
    EXPECT_EQ(lines[0], "digraph Kova {");
    EXPECT_EQ(lines[1], "    node [fontname=\"Courier\"]");
    EXPECT_EQ(lines.back(), "}");
    // The text ends with a newline after the closing brace.
    EXPECT_EQ(text.back(), '\n');
}

TEST(DnnDOTLang, OperatorNodeText) {
    DnnModel m = InputReluOutput();
    m.readOnlyOperands.push_back(RO("w", {3, 1}));
    m.readOnlyOperands.push_back(RO("q", {}, 1));
    // Weight indices point into readOnlyOperands; each one adds a cell after p0, numbered p1, p2
    // in list order.
    m.operators[0].weights = {0, 1};
    const std::string text = Dot(m);
    // The hash packs the layout kind in the low bits, the device from bit 6 and the data kind from
    // bit 11; building it from the same constants keeps the expected text in step with them.
    const std::string hash =
        std::to_string((DeviceKindCPU << 6) | (StorageDataKindFloat32 << 11) | TensorLayoutKindNCHW);
    const std::string expected =
        "    Kova_Operator_0 [\n"
        "        shape=none;\n"
        "        label=<<table border=\"0\" cellborder=\"1\" cellspacing=\"0\">\n"
        "        <tr>\n"
        "            <td port=\"p0\" rowspan=\"4\"><b><u>Op[<font color=\"red\">0</font>]: "
        "<font color=\"#CA5237\">ReLU</font></u></b><br/><b>Name: <font color=\"#5A37CA\">relu</font></b><br/>"
        "<b>Desc: - </b><br/><b>PhyscLayoutHash: " +
        hash +
        "(NCHW (CPU, fp32)) </b><br/></td>\n"
        "            <td port=\"p1\" rowspan=\"4\" bgcolor=\"#A07F37\"> <b><font color=\"white\"><u>W[0]</u><br/>"
        "Name: w<br/>Shape: 3,1<br/>Type: fp32</font></b></td>\n"
        "            <td port=\"p2\" rowspan=\"4\" bgcolor=\"#E1B34D\"> <b><font color=\"white\"><u>W[1]</u><br/>"
        "Name: q<br/>Shape: 0<br/>Type: fp32(Q)</font></b></td>\n"
        "        </tr></table>>;\n"
        "    ];\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;

    // A description, when the kind has one.
    m.operators[0] = MakeOp(OperatorKindGather, {0}, {1}, {0});
    m.operators[0].params.GatherParams.axis = -1;
    EXPECT_NE(Dot(m).find("<font color=\"#CA5237\">Gather</font></u></b><br/><b>Name: <font color=\"#5A37CA\"> - "
                          "</font></b><br/><b>Desc: axis=-1</b><br/><b>PhyscLayoutHash: 0(NoLayout (*, *)) </b>"),
              std::string::npos);
}

// Each operand colour follows one role: input or output and input green, plain intermediate grey,
// quantized intermediate lighter grey, output only purple.
TEST(DnnDOTLang, OperandColoursAndIOParts) {
    DnnModel m;
    m.AddOperand(RW("both", {2}));
    m.AddOperand(RW("mid", {2}));
    m.AddOperand(RW("midq", {2}));
    m.AddOperand(RW("out", {2}));
    m.readWriteOperands[2].tensorParams.isQuantized = 1;
    m.operators.push_back(Activation(0, 1));
    m.operators.push_back(Activation(1, 2));
    m.operators.push_back(Activation(2, 3));
    // Operand 0 is listed twice among the inputs and is also an output.
    m.SetInputsAndOutputs({0, 0}, {3, 0});
    const std::string text = Dot(m);
    EXPECT_NE(text.find("color=\"#37A058\", fillcolor=\"#37A058\", fontcolor=white, label = < <b><u>T[0] (Input[0]) "
                        "(Input[1]) (Output[1])</u>, fp32"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("color=\"#797979\", fillcolor=\"#797979\", fontcolor=white, label = < <b><u>T[1]</u>, fp32<br/>"),
        std::string::npos);
    EXPECT_NE(text.find("color=\"#AFAFAF\", fillcolor=\"#AFAFAF\", fontcolor=white, label = < <b><u>T[2]</u>, fp32(Q)"),
              std::string::npos);
    EXPECT_NE(text.find("color=\"#7F6A9B\", fillcolor=\"#7F6A9B\", fontcolor=white, label = < <b><u>T[3] (Output[0])"),
              std::string::npos);
    // An operator without a name shows " - ", one without weights only its p0 cell.
    EXPECT_NE(text.find("<b>Name: <font color=\"#5A37CA\"> - </font></b>"), std::string::npos);
    // No operator here has weights, so no p1 port appears anywhere in the text.
    EXPECT_EQ(text.find("port=\"p1\""), std::string::npos);
}

TEST(DnnDOTLang, ReLayoutFills) {
    struct Case {
        int src, dst, inDevice, outDevice;
        const char* fill;
    };
    // A change of data kind gives #CDABFA even when the device changes as well; the same data kind
    // gives #00BFFF on one device and #FFAFAF across devices.
    const Case cases[] = {
        {StorageDataKindFloat32, StorageDataKindInt8, DeviceKindCPU, DeviceKindCPU, "#CDABFA"},
        {StorageDataKindInt8, StorageDataKindFloat16, DeviceKindCPU, DeviceKindMetal, "#CDABFA"},
        {StorageDataKindFloat32, StorageDataKindFloat32, DeviceKindCPU, DeviceKindCPU, "#00BFFF"},
        {StorageDataKindFloat32, StorageDataKindFloat32, DeviceKindCPU, DeviceKindMetal, "#FFAFAF"},
    };
    for (const Case& c : cases) {
        DnnModel m = InputReluOutput();
        DnnOperator op = MakeOp(OperatorKindReLayout, {0}, {1});
        op.params.ReLayoutParams = {c.src, c.dst};
        op.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, c.inDevice, c.src)};
        op.outLayouts = {DnnPhyscLayout(TensorLayoutKindNHWC, c.outDevice, c.dst)};
        m.operators[0] = op;
        const std::string text = Dot(m);
        // The fill is written as its own line inside the operator node.
        EXPECT_TRUE(HasLine(text, std::string("    style=filled, fillcolor=\"") + c.fill + "\";")) << c.fill << text;
    }
    // Other kinds have no fill.
    EXPECT_EQ(Dot(InputReluOutput()).find("fillcolor=\"#00BFFF\""), std::string::npos);
}

TEST(DnnDOTLang, OrderDepthAndRefusals) {
    DnnModel m;
    m.AddOperand(RW("a", {2}));
    m.AddOperand(RW("b", {2}));
    m.AddOperand(RW("c", {2}));
    m.operators.push_back(Activation(0, 1, "first"));
    m.operators.push_back(Activation(1, 2, "second"));
    m.SetInputsAndOutputs({0}, {2});

    std::ostringstream reversed;
    // The list gives the order in which operators are written, so operator 1 comes out before
    // operator 0.
    ASSERT_TRUE(SaveModelDOTLang(reversed, m, {1, 0}, 0));
    const std::string text = reversed.str();
    EXPECT_LT(text.find("Kova_Operator_1 ["), text.find("Kova_Operator_0 ["));

    // A cluster one level down: four blanks outside, eight inside.
    std::ostringstream nested;
    // The writer at depth 1 with the prefix "X" names every node with "X_" and wraps the model in
    // a cluster.
    impl::DnnDOTLangModelWriter writer(nested);
    ASSERT_TRUE(writer.Write(m, 1, "X"));
    const std::vector<std::string> lines = Lines(nested.str());
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(nested.str().rfind("    subgraph cluster_X {\n", 0), 0u);
    EXPECT_EQ(lines[1], "        label = \"X\"");
    EXPECT_EQ(lines[2], "        bgcolor = \"gray80\"");
    EXPECT_EQ(lines.back(), "    }");
    // The first and last lines are the cluster's own lines and are skipped; each line between them
    // must carry at least the outer indent.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        if (lines[i].compare(0, 8, "        ") != 0) {
            // Continuation lines of a node text carry the indent after the first line only.
            EXPECT_EQ(lines[i].compare(0, 4, "    "), 0) << lines[i];
        }
    }
    EXPECT_NE(nested.str().find("        X_Operand_0 -> \"X_Operator_0\":p0;"), std::string::npos);

    std::ostringstream os;
    // An empty model, an empty order and an order that repeats operator 0 are each refused before
    // anything is written.
    EXPECT_FALSE(SaveModelDOTLang(os, DnnModel(), 0));
    EXPECT_FALSE(SaveModelDOTLang(os, m, std::vector<int>{}, 0));
    EXPECT_FALSE(SaveModelDOTLang(os, m, {0, 1, 0}, 0));
    EXPECT_TRUE(os.str().empty());
    // An operator index outside the model: false, the text so far without
    // its closing brace.
    EXPECT_FALSE(SaveModelDOTLang(os, m, {0, 5}, 0));
    EXPECT_NE(os.str().find("Kova_Operator_0 ["), std::string::npos);
    EXPECT_NE(Lines(os.str()).back(), "}");
    // An operand index outside the model fails the same way.
    std::ostringstream broken;
    // The model has three operands, so output 9 is past the end.
    m.operators[1].outputs = {9};
    EXPECT_FALSE(SaveModelDOTLang(broken, m, 0));
}

TEST(DnnDOTLang, NamesAreEscapedInLabels) {
    DnnModel m = InputReluOutput();
    // All four of <, >, & and " become entities in the HTML-like label.
    m.readWriteOperands[0].name = "a<b>&\"c\"";
    // Escaping the name keeps it from closing the label's own font and bold tags.
    m.operators[0].name = "op</font></b>";
    m.readOnlyOperands.push_back(RO("w\n\x01\xff", {1}));
    m.operators[0].weights = {0};
    const std::string text = Dot(m);
    EXPECT_NE(text.find("Name: a&lt;b&gt;&amp;&quot;c&quot;<br/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<font color=\"#5A37CA\">op&lt;/font&gt;&lt;/b&gt;</font>"), std::string::npos);
    // Control characters and bytes that are not UTF-8 are shown as "?";
    // valid UTF-8 passes unchanged.
    EXPECT_NE(text.find("Name: w?"
                        "?"
                        "?<br/>"),
              std::string::npos);
    // A two-byte UTF-8 sequence, used twice, is kept byte for byte.
    m.readWriteOperands[1].name = "\xc3\xa9t\xc3\xa9";
    EXPECT_NE(Dot(m).find("Name: \xc3\xa9t\xc3\xa9<br/>"), std::string::npos);
}

// in -> [TensorRT: sub-model a -> relu -> b] -> out, the outer operands 0
// and 1 connected to the sub-model's 0 and 1.
DnnModel WithTensorRT() {
    DnnModel m = InputReluOutput();
    m.AddOperand(RW("trt out", {1, 3, 224, 224}));
    DnnCustomOperatorPtr custom(new OpTensorRT());
    // Get returns the base pointer, so the cast reaches the TensorRT parameters to fill the
    // sub-model in place.
    OpTensorRT::Params& p = static_cast<OpTensorRT*>(custom.Get())->GetParams();
    p.subModel.AddOperand(RW("a", {1, 3, 224, 224}));
    p.subModel.AddOperand(RW("b", {1, 3, 224, 224}));
    p.subModel.operators.push_back(Activation(0, 1, "inner relu"));
    p.subModel.SetInputsAndOutputs({0}, {1});
    // The two lists pair up by position: outer 1 with inner 0, outer 2 with inner 1.
    p.modelOperandIndices = {1, 2};
    p.subModelOperandIndices = {0, 1};
    DnnOperator op(custom);
    op.inputs = {1};
    op.outputs = {2};
    m.operators.push_back(op);
    // Resetting the lists makes operand 2, the TensorRT result, the model output in place of
    // operand 1.
    m.SetInputsAndOutputs({0}, {2});
    return m;
}

TEST(DnnDOTLang, TensorRTOperatorIsANestedCluster) {
    const std::string text = Dot(WithTensorRT());
    // No node and no port edges of its own: its sub-model, one level down,
    // named after the operator, then the connections.
    EXPECT_EQ(text.find("Kova_Operator_1 ["), std::string::npos) << text;
    EXPECT_EQ(text.find("\"Kova_Operator_1\":p0"), std::string::npos);
    // The cluster takes its name from the node name the operator would have had, and that name
    // also prefixes every node inside it.
    EXPECT_TRUE(HasLine(text, "    subgraph cluster_Kova_Operator_1 {")) << text;
    EXPECT_TRUE(HasLine(text, "        label = \"Kova_Operator_1\""));
    EXPECT_TRUE(HasLine(text, "        Kova_Operator_1_Operand_0 -> \"Kova_Operator_1_Operator_0\":p0;"));
    // The incoming connection line is written without a trailing semicolon, and the match is on
    // the whole line.
    EXPECT_TRUE(HasLine(text, "    Kova_Operand_1 -> Kova_Operator_1_Operand_0"));
    EXPECT_TRUE(HasLine(text, "    Kova_Operator_1_Operand_1 -> Kova_Operand_2;"));
    // The sub-model's own input and output colours come from its own lists.
    EXPECT_NE(text.find("Kova_Operator_1_Operand_0 [shape=ellipse, style=filled, color=\"#37A058\""),
              std::string::npos);
    EXPECT_EQ(Lines(text).back(), "}");
}

// Runs `dot -Tsvg` on the drawing of a small network with awkward names;
// dot must accept it without a message.
TEST(DnnDOTLang, RendersWithGraphviz) {
    // Without an executable dot at this path the test is skipped rather than failed.
    if (access("/usr/bin/dot", X_OK) != 0) GTEST_SKIP() << "GraphViz dot is not installed";

    DnnModel m;
    m.AddOperand(RW("image <raw> & \"quoted\"", {1, 3, 8, 8}));
    m.AddOperand(RW("conv/out:0", {1, 4, 8, 8}));
    m.AddOperand(RW("relu\tout", {1, 4, 8, 8}));
    m.AddOperand(RW("nhwc", {1, 4, 8, 8}, TensorLayoutKindNHWC));
    // An empty name checks that a label still renders when there is nothing to show after "Name:".
    m.AddOperand(RW("", {1, 8, 8, 4}, TensorLayoutKindNHWC));
    m.readOnlyOperands.push_back(RO("conv.weight <3x3>", {4, 3, 3, 3}));
    m.readOnlyOperands.push_back(RO("conv.bias", {4}, 1));
    m.readOnlyOperands.push_back(RO("perm", {4}));

    // The conv reads weights 0 and 1, the filter and the quantized bias, so its node gets the p1
    // and p2 cells.
    DnnOperator conv = MakeOp(OperatorKindConv2D, {0}, {1}, {0, 1});
    conv.name = "conv \"1\" <first>";
    DnnOpConv2DParams& p = conv.params.Conv2DParams;
    p.filter2DParams.height = test::FilterAxis(3, 1, 1, 1, 1);
    p.filter2DParams.width = test::FilterAxis(3, 1, 1, 1, 1);
    p.inputC = 3;
    p.outputC = 4;
    p.groups = 1;
    p.hasBias = 1;
    m.operators.push_back(conv);
    m.operators.push_back(Activation(1, 2, "relu & co"));
    DnnOperator relayout = MakeOp(OperatorKindReLayout, {2}, {3});
    relayout.params.ReLayoutParams = {StorageDataKindFloat32, StorageDataKindFloat32};
    m.operators.push_back(relayout);
    DnnOperator gather = MakeOp(OperatorKindGather, {3}, {4}, {2});
    gather.params.GatherParams.axis = 3;
    m.operators.push_back(gather);
    // Operand 2 is both an intermediate and an output, and is listed after operand 4.
    m.SetInputsAndOutputs({0}, {4, 2});
    // Every operator gets the same layout, so each label has a nonzero hash.
    for (DnnOperator& op : m.operators) {
        op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    }

    // A sub-model drawn as a cluster, with connections in and out.
    DnnModel sub = WithTensorRT();
    // The relu and the TensorRT operator become operators 4 and 5 and are rewired to chain operand
    // 0 to new operands 5 and 6.
    for (const DnnOperator& op : sub.operators) m.operators.push_back(op);
    m.operators[4].inputs = {0};
    m.operators[4].outputs = {5};
    m.operators[5].inputs = {5};
    m.operators[5].outputs = {6};
    // The TensorRT parameters must name the same outer operands 5 and 6 as the rewired edges, or
    // the connection lines would point at other nodes.
    static_cast<OpTensorRT*>(m.operators[5].customOp.Get())->GetParams().modelOperandIndices = {5, 6};
    // These two operands are added after the rewiring and take indices 5 and 6, the ones the
    // operators already use.
    m.AddOperand(RW("relu2", {1, 3, 8, 8}));
    m.AddOperand(RW("trt", {1, 3, 8, 8}));

    const std::string dir = ::testing::TempDir();
    // The process id in the file name keeps test runs that share the temp directory apart.
    const std::string dotPath = dir + "kova_dot_test_" + std::to_string(getpid()) + ".dot";
    const std::string svgPath = dotPath + ".svg", errPath = dotPath + ".err";
    {
        // Closing the stream at the end of the block flushes the file before dot reads it.
        std::ofstream file(dotPath);
        ASSERT_TRUE(m.SaveDOTLang(file));
    }
    // Paths are quoted for the shell, and dot's stderr goes to a file so any warning can be
    // compared against an empty string.
    const std::string command = "/usr/bin/dot -Tsvg '" + dotPath + "' -o '" + svgPath + "' 2> '" + errPath + "'";
    const int status = std::system(command.c_str());
    std::ifstream err(errPath);
    const std::string messages((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    std::ifstream svg(svgPath);
    const std::string drawing((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << messages;
    // dot can exit with 0 and still print warnings, so an empty message file is checked as well.
    EXPECT_EQ(messages, "");
    // Every operator and operand made it into the drawing, names escaped.
    EXPECT_NE(drawing.find("Kova_Operator_3"), std::string::npos);
    EXPECT_NE(drawing.find("Kova_Operand_4"), std::string::npos);
    EXPECT_NE(drawing.find("cluster_Kova_Operator_5"), std::string::npos);
    EXPECT_NE(drawing.find("Kova_Operator_5_Operator_0"), std::string::npos);
    // The conv name reaches the SVG still escaped, so the quotes and angle brackets in the label
    // did not break the parse.
    EXPECT_NE(drawing.find("conv &quot;1&quot; &lt;first&gt;"), std::string::npos);
    // The three temp files are removed by path.
    std::remove(dotPath.c_str());
    std::remove(svgPath.c_str());
    std::remove(errPath.c_str());
}

} // namespace dnn_dotlang_test
} // namespace dnn
} // namespace kova
