#pragma once

// A small graph of read-write operands over a workspace, for the operator
// kinds' shape, description and data-kind tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNN/DnnTestGraph.h"
#include "DNN/DnnTestLog.h"
#include "DNN/KvDnnOperator.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace test {

using Shape = DnnSizeLimitedArray<int, 8>;

inline DnnReadWriteOperand RW(int dataKind, const Shape& shape) {
    DnnReadWriteOperand op;
    op.tensorParams.dataKind = dataKind;
    op.tensorParams.logicShape = shape;
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, dataKind);
    return op;
}

// A graph of read-write operands; operand 0 is the input, the last is the output.
struct Graph {
    std::vector<DnnReadWriteOperand> rw;
    std::vector<DnnReadOnlyOperand> ro;
    DnnWorkspace ws;
    OpStats stats;

    bool Init() { return ws.Initialize(1, rw, ro); }
    // Gives operand idx a CPU tensor holding `values` of kind s32 or s64.
    template<typename T>
    bool SetValues(int idx, const std::vector<T>& values) {
        if (!ws.RecreateTensor(idx, true)) return false;
        CPUTensor& t = ws.SyncGetCpuTensorBImpl(idx);
        if (!t.Data()) return false;
        for (size_t i = 0; i < values.size(); ++i) t.DataAs<T>()[i] = values[i];
        return true;
    }
    bool Shape(const DnnOperator& op, bool accumulate = false) {
        DnnShapeCalculator calc(ws, &stats, accumulate);
        return op.AcceptVisitor(calc);
    }
    const DnnSizeLimitedArray<int, 8>& Out(int idx) { return ws.RWOperand(idx).tensorParams.logicShape; }
};

// One table row: `op` over a float input of shape `in` (operand 0, output
// operand 1) gives `out` (error null), or fails with exactly the message
// `error` ("" for a failure that logs nothing).
inline void ExpectOneInputShape(const Shape& in, const DnnOperator& op, const Shape& out, const char* error) {
    Graph g;
    g.rw = {RW(StorageDataKindFloat32, in), RW(StorageDataKindFloat32, {7})};
    ASSERT_TRUE(g.Init());
    test::LogCapture log;
    const bool ok = g.Shape(op);
    if (error) {
        EXPECT_FALSE(ok);
        if (*error)
            EXPECT_EQ(log.SingleError(), error);
        else
            EXPECT_TRUE(log.Errors().empty());
    } else {
        ASSERT_TRUE(ok) << log.SingleError();
        EXPECT_EQ(g.Out(1), out);
    }
}

// "Type|Description" of an operator.
inline std::string Describe(const DnnOperator& op) {
    DnnOpInfoFormatter f;
    EXPECT_TRUE(op.AcceptVisitor(f));
    return f.TypeString() + "|" + f.DescString();
}

} // namespace test
} // namespace dnn
} // namespace kova
