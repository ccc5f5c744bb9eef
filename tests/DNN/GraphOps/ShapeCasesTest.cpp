// Output shapes of Reshape, Flatten, Expand, Concat, Pad, Permute and
// DepthToSpace against cases worked out outside the library: the ONNX node
// tests and the same operations run on NumPy arrays (make_shape_cases.py).
// Run-time lists (Reshape, Pad, Expand) are also fed through the operator's
// second input, and must give the same answer as the record or weight.
//
// Where the design means to differ from ONNX, the case is left to the tables
// of the kind's own tests:
// - Concat wraps an axis in [rank, 2 * rank) to axis - rank, and joins an
//   empty input without comparing its other sizes ((0,3) and (2,3) along
//   axis 1 give (2,6); ONNX refuses).
// - Flatten merges one run of axes, as torch.flatten does; ONNX Flatten
//   always gives rank 2, so only its axis-1 cases are the same operation.
// - Reshape and Expand refuse an empty input, which ONNX accepts.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OpTestHarness.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace shape_cases_test {

struct ShapeCase {
    std::string name, kind;
    std::vector<Shape> inputs;
    std::vector<int> ints;
    bool ok = false;
    Shape expected;
};

Shape ParseShape(const std::string& text) {
    Shape shape;
    std::string body = text.substr(1, text.size() - 2); // without the parentheses
    std::stringstream ss(body);
    std::string item;
    while (std::getline(ss, item, ',')) shape.PushBack(std::stoi(item));
    return shape;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, separator)) parts.push_back(item);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

std::vector<ShapeCase> LoadCases() {
    std::vector<ShapeCase> cases;
    std::ifstream in(std::string(KOVA_TEST_DATA_DIR) + "/shape_cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Split(line, '\t');
        if (f.size() != 5) continue;
        ShapeCase c;
        c.name = f[0];
        c.kind = f[1];
        for (const std::string& s : Split(f[2], ';')) c.inputs.push_back(ParseShape(s));
        for (const std::string& v : Split(f[3], ',')) {
            if (!v.empty()) c.ints.push_back(std::stoi(v));
        }
        c.ok = f[4] != "error";
        if (c.ok) c.expected = ParseShape(f[4]);
        cases.push_back(c);
    }
    return cases;
}

Shape ToShape(const std::vector<int>& values) {
    Shape s;
    for (int v : values) s.PushBack(v);
    return s;
}

std::vector<int64_t> Wide(const std::vector<int>& values) {
    return std::vector<int64_t>(values.begin(), values.end());
}

// One way of running a case: the operator's output shape, or false.
struct Outcome {
    bool ok;
    Shape shape;
};

Outcome RunStatic(const ShapeCase& c) {
    OpHarness h;
    std::vector<int> inputs;
    for (const Shape& s : c.inputs) inputs.push_back(h.AddRW(s));
    const int y = h.AddRW({});
    DnnOperator op;
    if (c.kind == "Reshape") {
        op = MakeOp(OperatorKindReshape, inputs, {y});
        op.params.ReshapeParams.shapeOrOrders = ToShape(c.ints);
    } else if (c.kind == "Flatten") {
        op = MakeOp(OperatorKindFlatten, inputs, {y});
        op.params.FlattenParams = {c.ints[0], c.ints[1]};
    } else if (c.kind == "Concat") {
        op = MakeOp(OperatorKindConcat, inputs, {y});
        op.params.ConcatParams.axis = c.ints[0];
    } else if (c.kind == "Pad") {
        op = MakeOp(OperatorKindPad, inputs, {y});
        const size_t rank = c.ints.size() / 2;
        for (size_t i = 0; i < rank; ++i) {
            op.params.PadParams.padsB.PushBack(c.ints[i]);
            op.params.PadParams.padsE.PushBack(c.ints[rank + i]);
        }
    } else if (c.kind == "Permute") {
        op = MakeOp(OperatorKindPermute, inputs, {y});
        op.params.PermuteParams.orders = ToShape(c.ints);
    } else if (c.kind == "DepthToSpaceDCR" || c.kind == "DepthToSpaceCRD") {
        op = MakeLayoutOp(OperatorKindDepthToSpace, inputs, {y});
        op.params.DepthToSpaceParams = {c.ints[0], c.kind == "DepthToSpaceCRD" ? 1 : 0};
    } else if (c.kind == "Expand") {
        // The target as the operator's weight.
        const std::vector<int64_t> target = Wide(c.ints);
        const int w = h.AddRO({static_cast<int>(target.size())}, StorageDataKindInt64);
        EXPECT_TRUE(h.ro[w].ShareFrom(
            ::kova::test::MakeTensorOf<int64_t>({static_cast<int>(target.size())}, StorageDataKindInt64, target)));
        op = MakeOp(OperatorKindExpand, inputs, {y}, {w});
    } else {
        ADD_FAILURE() << "unknown kind " << c.kind;
        return {false, {}};
    }
    LogCapture log;
    const bool ok = h.Shape(op);
    return {ok, ok ? h.Out(y) : Shape()};
}

// Reshape, Pad and Expand again, with the list as a run-time s64 input.
bool HasRuntimeForm(const ShapeCase& c) {
    return c.kind == "Reshape" || c.kind == "Pad" || c.kind == "Expand";
}

Outcome RunDynamic(const ShapeCase& c) {
    OpHarness h;
    const int x = h.AddRW(c.inputs[0]);
    const int list = h.AddRW({static_cast<int>(c.ints.size())}, StorageDataKindInt64);
    const int y = h.AddRW({});
    DnnOperator op;
    if (c.kind == "Reshape") {
        op = MakeOp(OperatorKindReshape, {x, list}, {y});
        op.params.ReshapeParams.useDynamicShapeOrOrders = 1;
    } else if (c.kind == "Pad") {
        op = MakeOp(OperatorKindPad, {x, list}, {y});
        op.params.PadParams.useDynamicPads = 1;
    } else {
        op = MakeOp(OperatorKindExpand, {x, list}, {y});
    }
    op.shapeCalcMode = 1;
    if (!h.Init()) return {false, {}};
    // An empty list has no tensor to hold values; the member sees it as such.
    if (!c.ints.empty() && !h.SetValues<int64_t>(list, Wide(c.ints))) {
        ADD_FAILURE() << "could not set the run-time list";
        return {false, {}};
    }
    LogCapture log;
    const bool ok = h.ShapeInPlace(op);
    return {ok, ok ? h.Out(y) : Shape()};
}

TEST(ShapeCases, MatchOnnxAndNumPy) {
    const std::vector<ShapeCase> cases = LoadCases();
    ASSERT_FALSE(cases.empty()) << "no cases in " << KOVA_TEST_DATA_DIR;
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome s = RunStatic(c);
        EXPECT_EQ(s.ok, c.ok);
        if (c.ok && s.ok) { EXPECT_EQ(s.shape, c.expected); }
        if (!HasRuntimeForm(c) || c.ints.empty()) continue;
        const Outcome d = RunDynamic(c);
        EXPECT_EQ(d.ok, c.ok) << "run-time list";
        if (c.ok && d.ok) { EXPECT_EQ(d.shape, c.expected) << "run-time list"; }
    }
}

} // namespace shape_cases_test
} // namespace test
} // namespace dnn
} // namespace kova
