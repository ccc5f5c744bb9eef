// Whole-model walks: topological check, producers, ordered and depth-first
// visits, the execution order, and their refusal of cycles and of operand
// indices that name nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "DnnTestGraph.h"
#include "DnnTestLog.h"

namespace kova {
namespace dnn {
namespace dnn_execution_order_test {

using test::LogCapture;
using test::MakeOp;

// Operators, given as (kind, inputs, outputs), over `operandCount` fp32
// operands, with explicit model lists. Linked when `link` is set.
struct OpSpec {
    int kind;
    std::vector<int> inputs;
    std::vector<int> outputs;
};

DnnModel MakeModel(int operandCount, const std::vector<OpSpec>& ops, std::vector<int> inputs, std::vector<int> outputs,
                   bool link = true) {
    DnnModel m;
    for (int i = 0; i < operandCount; ++i) {
        DnnReadWriteOperand operand;
        operand.name = "t" + std::to_string(i);
        operand.tensorParams.dataKind = StorageDataKindFloat32;
        operand.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{1, 4};
        m.readWriteOperands.push_back(operand);
    }
    for (const OpSpec& spec : ops) m.operators.push_back(MakeOp(spec.kind, spec.inputs, spec.outputs));
    m.inputs = std::move(inputs);
    m.outputs = std::move(outputs);
    if (link) { EXPECT_TRUE(m.Link(false)); }
    return m;
}

constexpr int kAct = OperatorKindActivation;
constexpr int kBin = OperatorKindBinary;

// Records the operators it is shown; refuses the one named `refuse`.
class Recorder : public DnnModelVisitor {
public:
    explicit Recorder(int refuse = -100) : mRefuse(refuse) {}
    bool VisitOperator(int i) override {
        visited.push_back(i);
        return i != mRefuse;
    }
    std::vector<int> visited;

private:
    int mRefuse;
};

struct OrderCase {
    const char* name;
    DnnModel model;
    bool sorted;
    std::vector<int> order;       // FillExecutionOrder without force
    std::vector<int> forcedOrder; // with force
};

TEST(DnnExecutionOrder, IndexOrderWhenSortedDepthFirstOtherwise) {
    const std::vector<OrderCase> cases = {
        // t0 -> op0 -> t1 -> op1 -> t2 (output); op2 reads t1 and writes t3,
        // which nobody reads: the index order keeps it, the depth-first order
        // from the outputs leaves it out.
        {"sorted chain with a dead end",
         MakeModel(4, {{kAct, {0}, {1}}, {kAct, {1}, {2}}, {kAct, {1}, {3}}}, {0}, {2}),
         true,
         {0, 1, 2},
         {0, 1}},
        // C(A, B) listed consumer first: A, B, C.
        {"consumers first",
         MakeModel(5, {{kBin, {1, 3}, {4}}, {kAct, {0}, {1}}, {kAct, {2}, {3}}}, {0, 2}, {4}),
         false,
         {1, 2, 0},
         {1, 2, 0}},
        // An output that is a model input adds nothing to the depth-first order.
        {"output that is a model input",
         MakeModel(3, {{kAct, {1}, {2}}, {kAct, {0}, {1}}}, {0}, {2, 0}),
         false,
         {1, 0},
         {1, 0}},
        // The same operator reached from two outputs and twice from one consumer is visited once.
        {"shared producer",
         MakeModel(4, {{kBin, {1, 1}, {2}}, {kAct, {0}, {1}}, {kAct, {1}, {3}}}, {0}, {2, 3}),
         false,
         {1, 0, 2},
         {1, 0, 2}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(c.model.IsTopologicallySorted(), c.sorted);
        std::vector<int> order = {42};
        EXPECT_TRUE(c.model.FillExecutionOrder(order, false));
        EXPECT_EQ(order, c.order);
        EXPECT_TRUE(c.model.FillExecutionOrder(order, true));
        EXPECT_EQ(order, c.forcedOrder);
        EXPECT_TRUE(log.Errors().empty());
    }
}

TEST(DnnExecutionOrder, TopologicalCheckRefusals) {
    struct Case {
        const char* name;
        DnnModel model;
    };
    const std::vector<Case> cases = {
        {"two operators write one operand",
         MakeModel(3, {{kAct, {0}, {1}}, {kAct, {0}, {1}}, {kAct, {1}, {2}}}, {0}, {2}, false)},
        {"an operator writes a model input", MakeModel(2, {{kAct, {0}, {1}}, {kAct, {1}, {0}}}, {0}, {1}, false)},
        {"a model input listed twice", MakeModel(2, {{kAct, {0}, {1}}}, {0, 0}, {1}, false)},
        {"an output nobody writes", MakeModel(3, {{kAct, {0}, {1}}}, {0}, {1, 2}, false)},
        {"no operators", MakeModel(2, {}, {0}, {1}, false)},
        {"no outputs", MakeModel(2, {{kAct, {0}, {1}}}, {0}, {}, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(c.model.IsTopologicallySorted());
        EXPECT_TRUE(log.Errors().empty());
    }
}

TEST(DnnExecutionOrder, CycleIsRefused) {
    // op0 = Binary(t0, t2) -> t1, op1 = Activation(t1) -> t2: op0 waits for itself.
    DnnModel m = MakeModel(3, {{kBin, {0, 2}, {1}}, {kAct, {1}, {2}}}, {0}, {2});
    EXPECT_FALSE(m.IsTopologicallySorted());
    Recorder recorder;
    EXPECT_FALSE(m.DFSVisit(recorder));
    EXPECT_TRUE(recorder.visited.empty());
    std::vector<int> order;
    EXPECT_FALSE(m.FillExecutionOrder(order, false));
    // A self-loop is a cycle too.
    DnnModel self = MakeModel(2, {{kBin, {0, 1}, {1}}}, {0}, {1});
    EXPECT_FALSE(self.FillExecutionOrder(order, true));
}

TEST(DnnExecutionOrder, EmptyModelHasNoOrder) {
    DnnModel m;
    std::vector<int> order = {1, 2};
    EXPECT_FALSE(m.FillExecutionOrder(order, false));
    EXPECT_TRUE(order.empty());
    Recorder recorder;
    EXPECT_FALSE(m.OrderedVisit(recorder, {}));
    EXPECT_FALSE(m.DFSVisit(recorder));
}

TEST(DnnExecutionOrder, DeepChainDoesNotExhaustTheStack) {
    // 20000 operators listed last first: the depth-first walk holds all of
    // them at once, which a recursive walk could not.
    const int n = 20000;
    DnnModel m;
    m.readWriteOperands.resize(n + 1);
    for (int i = 0; i < n; ++i) m.operators.push_back(MakeOp(kAct, {n - 1 - i}, {n - i}));
    m.inputs = {0};
    m.outputs = {n};
    ASSERT_TRUE(m.GraphRef().Link(false));
    std::vector<int> order;
    ASSERT_TRUE(m.FillExecutionOrder(order, false));
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    EXPECT_EQ(order.front(), n - 1);
    EXPECT_EQ(order.back(), 0);
}

TEST(DnnExecutionOrder, OperatorThatProducesOperand) {
    DnnModel m = MakeModel(3, {{kAct, {0}, {1}}, {kAct, {1}, {2}}}, {0}, {2});
    struct Case {
        int operand;
        int producer;
    };
    LogCapture log;
    for (const Case& c : std::vector<Case>{{0, -1}, {1, 0}, {2, 1}, {-5, -2}, {3, -2}}) {
        SCOPED_TRACE(c.operand);
        EXPECT_EQ(m.OperatorThatProducesOperand(c.operand), c.producer);
    }
    EXPECT_TRUE(log.Errors().empty());
    // A stored producer that names no operator is reported, never followed.
    m.readWriteOperands[2].producer = 7;
    EXPECT_EQ(m.OperatorThatProducesOperand(2), -2);
    EXPECT_EQ(log.SingleError(), "Illegal producing operator for operand: 2");
    Recorder recorder;
    EXPECT_FALSE(m.DFSVisit(recorder));
}

TEST(DnnExecutionOrder, OrderedVisit) {
    DnnModel m = MakeModel(4, {{kAct, {0}, {1}}, {kAct, {1}, {2}}, {kAct, {2}, {3}}}, {0}, {3});
    struct Case {
        std::vector<int> order;
        int refuse;
        bool result;
        std::vector<int> visited;
    };
    const std::vector<Case> cases = {
        {{}, -100, true, {0, 1, 2}},   {{2, 0}, -100, true, {2, 0}}, {{0, 3, 1}, -100, false, {0}}, // 3 is no operator
        {{0, -1}, -100, false, {0}},   {{}, 1, false, {0, 1}}, // the visitor's refusal ends the walk
        {{2, 1, 0}, 1, false, {2, 1}},
    };
    for (const Case& c : cases) {
        Recorder recorder(c.refuse);
        EXPECT_EQ(m.OrderedVisit(recorder, c.order), c.result);
        EXPECT_EQ(recorder.visited, c.visited);
    }
    Recorder refusesFirst(1);
    EXPECT_FALSE(m.DFSVisit(refusesFirst));
    EXPECT_EQ(refusesFirst.visited, (std::vector<int>{0, 1}));
}

TEST(DnnExecutionOrder, OperandIndicesThatNameNothingAreRefused) {
    // A model that never went through validation (built in memory, or read
    // without linking) is refused with a message, never read out of bounds.
    struct Case {
        const char* name;
        DnnModel model;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"operator input", MakeModel(2, {{kAct, {9}, {1}}}, {0}, {1}, false), "Illegal readWriteOperand index: 9"},
        {"operator output", MakeModel(2, {{kAct, {0}, {-3}}}, {0}, {1}, false), "Illegal readWriteOperand index: -3"},
        {"model input", MakeModel(2, {{kAct, {0}, {1}}}, {5}, {1}, false), "Illegal readWriteOperand index: 5"},
        {"model output", MakeModel(2, {{kAct, {0}, {1}}}, {0}, {2}, false), "Illegal readWriteOperand index: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(c.model.IsTopologicallySorted());
        EXPECT_EQ(log.SingleError(), c.error);
    }
}

} // namespace dnn_execution_order_test
} // namespace dnn
} // namespace kova
