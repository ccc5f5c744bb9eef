#pragma once

// The one harness of the operator-kind tests: a model fragment for one
// operator (read-write and read-only operands, a workspace over them) and the
// four visitor families run on the operator.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "../DnnTestGraph.h"
#include "../DnnTestLog.h"

namespace kova {
namespace dnn {
namespace test {

using Shape = DnnSizeLimitedArray<int, 8>;

// A read-write operand of `dataKind` and `shape` without a layout.
inline DnnReadWriteOperand RW(int dataKind, const Shape& shape) {
    DnnReadWriteOperand operand;
    operand.tensorParams.dataKind = dataKind;
    operand.tensorParams.logicShape = shape;
    operand.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, dataKind);
    return operand;
}

class OpHarness {
public:
    int AddRW(Shape shape, int dataKind = StorageDataKindFloat32) {
        rw.push_back(RW(dataKind, shape));
        return static_cast<int>(rw.size()) - 1;
    }
    int AddRO(Shape shape, int dataKind = StorageDataKindFloat32) {
        DnnReadOnlyOperand operand;
        operand.tensorParams.dataKind = dataKind;
        operand.tensorParams.logicShape = shape;
        ro.push_back(operand);
        return static_cast<int>(ro.size()) - 1;
    }

    // Runs the shape member with cost counting on a fresh workspace.
    bool Shape(const DnnOperator& op) {
        ws.Clear();
        if (!ws.Initialize(1, rw, ro)) return false;
        stats = OpStats();
        return op.CalculateShape(ws, stats, true);
    }
    const test::Shape& Out(int idx) const { return ws.RWOperand(idx).tensorParams.logicShape; }

    // Runs the data-kind member; `opKind` receives the operator's data kind.
    bool DataKind(const DnnOperator& op, int& opKind) {
        DnnOperandsRef operands(rw, ro);
        opKind = -1;
        DnnDataKindCalculator calculator(operands, &opKind);
        return op.AcceptVisitor(calculator);
    }

    static std::pair<std::string, std::string> Format(const DnnOperator& op) {
        DnnOpInfoFormatter formatter;
        EXPECT_TRUE(op.AcceptVisitor(formatter));
        return {formatter.TypeString(), formatter.DescString()};
    }

    // Asks whether the operator can move to `target` (its own layout given by `source`).
    bool Convert(DnnOperator& op, const DnnPhyscLayout& source, const DnnPhyscLayout& target) {
        op.physcLayout = source;
        DnnOperandsRef operands(rw, ro);
        DnnPhyscLayouts lists;
        DnnPhyscLayoutsConverter converter(lists, target, operands);
        return op.AcceptVisitor(converter);
    }

    // Run-time values: Init prepares the workspace once, SetValues gives
    // operand `idx` a CPU tensor of its shape and kind holding `values`, and
    // ShapeInPlace runs the shape member on that workspace (with or without
    // cost counting).
    bool Init() {
        ws.Clear();
        return ws.Initialize(1, rw, ro);
    }
    template<typename T>
    bool SetValues(int idx, const std::vector<T>& values) {
        if (!ws.RecreateTensor(idx, true)) return false;
        CPUTensor& t = ws.SyncGetCpuTensorBImpl(idx);
        if (t.ElementCount() != static_cast<int64_t>(values.size()) || (!values.empty() && !t.Data())) return false;
        for (size_t i = 0; i < values.size(); ++i) t.DataAs<T>()[i] = values[i];
        return true;
    }
    bool ShapeInPlace(const DnnOperator& op, bool accumulate = true) {
        stats = OpStats();
        return op.CalculateShape(ws, stats, accumulate);
    }

    std::vector<DnnReadWriteOperand> rw;
    std::vector<DnnReadOnlyOperand> ro;
    DnnWorkspace ws;
    OpStats stats;
};

// Runs the shape member and checks its outcome: with `error` null, success
// and `out` as output `y`'s shape; otherwise failure with exactly that ERROR
// message, or none at all when `error` is "".
inline void ExpectShape(OpHarness& h, const DnnOperator& op, int y, const Shape& out, const char* error) {
    LogCapture log;
    const bool ok = h.Shape(op);
    if (error) {
        EXPECT_FALSE(ok);
        if (*error) {
            EXPECT_EQ(log.SingleError(), error);
        } else {
            EXPECT_TRUE(log.Errors().empty()) << log.Errors()[0];
        }
        return;
    }
    ASSERT_TRUE(ok) << log.SingleError();
    EXPECT_EQ(h.Out(y), out);
}

// One table row: `op` over a float input of shape `in` (operand 0, output
// operand 1) gives `out` (error null), or fails with exactly the message
// `error` ("" for a failure that logs nothing).
inline void ExpectOneInputShape(const Shape& in, const DnnOperator& op, const Shape& out, const char* error) {
    OpHarness h;
    h.rw = {RW(StorageDataKindFloat32, in), RW(StorageDataKindFloat32, {7})};
    ExpectShape(h, op, 1, out, error);
}

// "Type|Description" of an operator.
inline std::string Describe(const DnnOperator& op) {
    const auto formatted = OpHarness::Format(op);
    return formatted.first + "|" + formatted.second;
}

// An operator of `kind` whose own layouts of operand 0 are `layoutKind`.
inline DnnOperator MakeLayoutOp(int kind, std::vector<int> inputs, std::vector<int> outputs,
                                std::vector<int> weights = {}, int layoutKind = TensorLayoutKindNCHW) {
    DnnOperator op = MakeOp(kind, std::move(inputs), std::move(outputs), std::move(weights));
    op.inLayouts = {DnnPhyscLayout(layoutKind, DeviceKindCPU, StorageDataKindFloat32)};
    op.outLayouts = op.inLayouts;
    op.physcLayout = DnnPhyscLayout(layoutKind, DeviceKindCPU, StorageDataKindFloat32);
    return op;
}

} // namespace test
} // namespace dnn
} // namespace kova
