// Gather, GatherElements and GatherND: operand counts, data kinds, shapes
// (checked against NumPy's take and take_along_axis), costs, texts and
// layout answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNN/DnnOpParamsValidators.h"
#include "OpTestHarness.h"
#include "ShapeTable.h"

namespace kova {
namespace dnn {
namespace test {
namespace gather_ops_test {

// A gather-kind operator over data x; the indices are input `indices` when
// dynamic, else weight `indices`.
DnnOperator GatherOp(int kind, int x, int indices, int y, int axis, bool dynamic) {
    DnnOperator op = dynamic ? MakeOp(kind, {x, indices}, {y}) : MakeOp(kind, {x}, {y}, {indices});
    if (kind == OperatorKindGather) {
        op.params.GatherParams = {axis, dynamic ? 1 : 0};
    } else if (kind == OperatorKindGatherElements) {
        op.params.GatherElementsParams = {axis, dynamic ? 1 : 0};
    } else {
        op.params.GatherNDParams = {dynamic ? 1 : 0};
    }
    return op;
}

// Every row of a reference table: axis, data shape, indices shape, output shape.
void CheckTable(const char* file, int kind) {
    const std::vector<int64_t> rows = LoadShapeTable(file);
    const size_t width = 1 + 9 + 9 + 9;
    ASSERT_EQ(rows.size() % width, 0u);
    ASSERT_GT(rows.size(), 0u);
    for (size_t r = 0; r < rows.size(); r += width) {
        const int axis = static_cast<int>(rows[r]);
        const Shape data = RowShape(rows, r + 1), indices = RowShape(rows, r + 10), expected = RowShape(rows, r + 19);
        for (bool dynamic : {false, true}) {
            SCOPED_TRACE(ShapeText(data) + " " + ShapeText(indices) + " axis " + std::to_string(axis) +
                         (dynamic ? " dynamic" : " weight"));
            OpHarness h;
            const int x = h.AddRW(data), y = h.AddRW({});
            const int idx = dynamic ? h.AddRW(indices, StorageDataKindInt64) : h.AddRO(indices, StorageDataKindInt64);
            ASSERT_TRUE(h.Shape(GatherOp(kind, x, idx, y, axis, dynamic)));
            EXPECT_EQ(ShapeText(h.Out(y)), ShapeText(expected));
        }
    }
}

TEST(GatherOps, GatherShapesAsNumPyTake) {
    CheckTable("gather_shapes.npy", OperatorKindGather);
}

TEST(GatherOps, GatherElementsShapesAsNumPyTakeAlongAxis) {
    CheckTable("gather_el_shapes.npy", OperatorKindGatherElements);
}

TEST(GatherOps, GatherShapeRuleEdges) {
    struct Case {
        const char* what;
        Shape data, indices;
        int axis;
        const char* error; // nullptr: accepted; "" refused without a message
        Shape expected;
    };
    const Case cases[] = {
        {"axis 1", {5, 4, 3}, {2, 2}, 1, nullptr, {5, 2, 2, 3}},
        {"axis -1", {5, 4, 3}, {2, 2}, -1, nullptr, {5, 4, 2, 2}},
        {"scalar indices", {5, 4, 3}, {}, 0, nullptr, {4, 3}},
        {"rank 8 output", {2, 2, 2, 2, 2, 2, 2}, {3, 1}, 0, nullptr, {3, 1, 2, 2, 2, 2, 2, 2}},
        {"rank 9 output", {2, 2, 2, 2, 2, 2, 2, 2}, {3, 1}, 0, "Gather op illegal output dimension", {}},
        {"scalar data", {}, {2}, 0, "", {}},
        {"empty data", {5, 0}, {2}, 0, "Gather op empty input", {}},
        {"empty indices", {5, 4}, {0, 2}, 0, "Gather op empty input", {}},
        // An axis from the rank up wraps, as the kernels take it; ONNX
        // refuses it. One below -rank has no position.
        {"axis 3 of rank 3", {5, 4, 3}, {2}, 3, nullptr, {2, 4, 3}},
        {"axis -4 of rank 3", {5, 4, 3}, {2}, -4, "Gather op illegal axis", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpHarness h;
        const int x = h.AddRW(c.data), y = h.AddRW({}), w = h.AddRO(c.indices, StorageDataKindInt32);
        LogCapture log;
        EXPECT_EQ(h.Shape(GatherOp(OperatorKindGather, x, w, y, c.axis, false)), c.error == nullptr);
        if (c.error == nullptr) {
            EXPECT_EQ(ShapeText(h.Out(y)), ShapeText(c.expected));
        } else if (*c.error) {
            EXPECT_EQ(log.SingleError(), c.error);
        } else {
            EXPECT_TRUE(log.Errors().empty());
        }
    }
}

TEST(GatherOps, GatherElementsShapeRuleEdges) {
    struct Case {
        const char* what;
        Shape data, indices;
        int axis;
        const char* error;
    };
    const Case cases[] = {
        {"axis 0", {3, 4}, {3, 2}, 0, nullptr},
        {"axis 1", {3, 4}, {3, 2}, 1, nullptr},
        {"axis -2", {3, 4}, {3, 2}, -2, nullptr},
        {"scalar data", {}, {}, 0, ""},
        {"empty indices", {3, 4}, {3, 0}, 0, "GatherElements op empty input"},
        // The operator's definition needs indices of the data's rank and an
        // axis of the data (ONNX's shape inference lets both through; its
        // operator definition does not): every output element is read at its
        // own coordinates, which indices of another rank do not give.
        {"indices of rank 3", {3, 4}, {3, 2, 2}, 1, "GatherElements op illegal indices dimension"},
        {"axis 2 of rank 2 wraps", {3, 4}, {3, 2}, 2, nullptr},
        {"axis -3 of rank 2", {3, 4}, {3, 2}, -3, "GatherElements op illegal axis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpHarness h;
        const int x = h.AddRW(c.data), idx = h.AddRW(c.indices, StorageDataKindInt64), y = h.AddRW({});
        LogCapture log;
        EXPECT_EQ(h.Shape(GatherOp(OperatorKindGatherElements, x, idx, y, c.axis, true)), c.error == nullptr);
        if (c.error == nullptr) {
            EXPECT_EQ(ShapeText(h.Out(y)), ShapeText(c.indices));
            EXPECT_EQ(h.stats.numBytes, 12 * 4 + 6 * 8 + 6 * 4);
        } else if (*c.error) {
            EXPECT_EQ(log.SingleError(), c.error);
        } else {
            EXPECT_TRUE(log.Errors().empty());
        }
    }
}

TEST(GatherOps, CountsAndDataKindsOfEveryKind) {
    struct Kind {
        int kind;
        const char* name;
    };
    const Kind kinds[] = {{OperatorKindGather, "Gather"},
                          {OperatorKindGatherElements, "GatherElements"},
                          {OperatorKindGatherND, "GatherND"}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        OpHarness h;
        const int x = h.AddRW({4, 3}, StorageDataKindFloat16), i = h.AddRW({4, 1}, StorageDataKindInt64);
        const int y = h.AddRW({}), z = h.AddRW({});
        const int w = h.AddRO({4, 1}, StorageDataKindInt64), w2 = h.AddRO({1}, StorageDataKindInt64);
        struct Case {
            std::vector<int> inputs, outputs, weights;
            bool dynamic;
            std::string error; // empty: accepted
        };
        const std::string K = k.name;
        const Case cases[] = {
            {{x}, {y}, {w}, false, ""},
            {{x, i}, {y}, {}, true, ""},
            {{x, i}, {y}, {w}, false, K + " op #inputs != 1"},
            {{x}, {y}, {}, true, K + " op #inputs != 2"},
            {{x}, {y}, {w, w2}, false, K + " op #weights != 1"},
            {{x}, {y}, {}, false, K + " op #weights != 1"},
            {{x}, {y, z}, {w}, false, K + " op #outputs != 1"},
            // Run-time indices make no weight test.
            {{x, i}, {y}, {w, w2}, true, ""},
        };
        for (const Case& c : cases) {
            DnnOperator op = GatherOp(k.kind, x, 0, y, 0, c.dynamic);
            op.inputs = c.inputs;
            op.outputs = c.outputs;
            op.weights = c.weights;
            h.rw[y].tensorParams.dataKind = StorageDataKindAny;
            LogCapture log;
            int opKind = -1;
            EXPECT_EQ(h.DataKind(op, opKind), c.error.empty()) << c.error;
            if (c.error.empty()) {
                // Output and operator take the data's kind, not the indices'.
                EXPECT_EQ(h.rw[y].tensorParams.dataKind, StorageDataKindFloat16);
                EXPECT_EQ(opKind, StorageDataKindFloat16);
            } else {
                EXPECT_EQ(log.SingleError(), c.error);
                // The shape member refuses the same operands silently.
                log.Clear();
                EXPECT_FALSE(h.Shape(op));
                EXPECT_TRUE(log.Errors().empty());
            }
        }
    }
}

TEST(GatherOps, GatherNDHasNoShapeRule) {
    OpHarness h;
    const int x = h.AddRW({5, 4, 3}), y = h.AddRW({}), w = h.AddRO({2, 2}, StorageDataKindInt64);
    DnnOperator op = GatherOp(OperatorKindGatherND, x, w, y, 0, false);
    EXPECT_TRUE(DnnParamsValidator<DnnOpGatherNDParams>::Validate(DnnOpGatherNDParams{7}));
    int opKind = -1;
    EXPECT_TRUE(h.DataKind(op, opKind));
    // ONNX infers (2, 3) here; this library gives GatherND no shape rule, so
    // a shape calculation that reaches it fails, silently and writing nothing.
    LogCapture log;
    EXPECT_FALSE(h.Shape(op));
    EXPECT_TRUE(log.Errors().empty());
    EXPECT_EQ(h.Out(y).Size(), 0);
    EXPECT_EQ(OpHarness::Format(op), std::make_pair(std::string("GatherND"), std::string()));
}

TEST(GatherOps, ValidatorsTextsCostsAndLayouts) {
    struct Case {
        int axis;
        bool ok;
    };
    const Case cases[] = {{-8, true}, {7, true}, {0, true}, {8, false}, {-9, false}};
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(DnnParamsValidator<DnnOpGatherParams>::Validate(DnnOpGatherParams{c.axis, 0}), c.ok) << c.axis;
        EXPECT_EQ(DnnParamsValidator<DnnOpGatherElementsParams>::Validate(DnnOpGatherElementsParams{c.axis, 1}), c.ok)
            << c.axis;
        for (const std::string& e : log.Errors()) {
            EXPECT_EQ(e, "Illegal parameter: axis MUST in [-MaxTensorDim, MaxTensorDim)");
        }
        EXPECT_EQ(log.Errors().size(), c.ok ? 0u : 2u);
    }

    OpHarness h;
    const int x = h.AddRW({5, 4, 3}), y = h.AddRW({}), w = h.AddRO({2, 2}, StorageDataKindInt32);
    DnnOperator gather = GatherOp(OperatorKindGather, x, w, y, -2, false);
    EXPECT_EQ(OpHarness::Format(gather), std::make_pair(std::string("Gather"), std::string("axis=-2")));
    DnnOperator elements = GatherOp(OperatorKindGatherElements, x, w, y, 1, false);
    EXPECT_EQ(OpHarness::Format(elements), std::make_pair(std::string("GatherElements"), std::string("axis=1")));
    // Bytes of data, output and indices; no arithmetic.
    ASSERT_TRUE(h.Shape(gather));
    EXPECT_EQ(h.stats.numBytes, 60 * 4 + 60 * 4 + 4 * 4);
    EXPECT_EQ(h.stats.numAdd + h.stats.numComp + h.stats.numMacc, 0);

    // No gather kind moves to another layout, not even for a change of data
    // kind alone.
    const DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
    const DnnPhyscLayout nchw16(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat16);
    const DnnPhyscLayout nhwc(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    DnnOperator nd = GatherOp(OperatorKindGatherND, x, w, y, 0, false);
    for (DnnOperator* op : {&gather, &elements, &nd}) {
        EXPECT_FALSE(h.Convert(*op, nchw, nchw16)) << op->kind;
        EXPECT_FALSE(h.Convert(*op, nchw, nhwc)) << op->kind;
    }
    EXPECT_EQ(gather.params.GatherParams.axis, -2);
}

} // namespace gather_ops_test
} // namespace test
} // namespace dnn
} // namespace kova
