// Graph partitioning: which operators join a part (level adjacency,
// consumers or producers inside, the detour test), the order in which parts
// are reported, passes after a change, and the sub-graph utilities.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "DNN/KvDnnGraphPart.h"
#include "DNN/KvDnnModel.h"
#include "DnnTestGraph.h"
#include "DnnTestLog.h"

namespace kova {
namespace dnn {
namespace dnn_graph_part_test {

using test::LogCapture;
using test::MakeOp;
using Parts = std::vector<DnnGraphPart>;

// Operators as (inputs, outputs) over `operandCount` fp32 operands; the
// model lists are rebuilt by linking.
DnnModel Graph(int operandCount, const std::vector<std::pair<std::vector<int>, std::vector<int>>>& ops) {
    DnnModel m;
    for (int i = 0; i < operandCount; ++i) {
        DnnReadWriteOperand operand;
        operand.tensorParams.dataKind = StorageDataKindFloat32;
        operand.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{1, 4};
        m.readWriteOperands.push_back(operand);
    }
    for (const auto& op : ops) m.operators.push_back(MakeOp(OperatorKindBinary, op.first, op.second));
    EXPECT_TRUE(m.GraphRef().Link(true));
    return m;
}

// Everything is selectable except the operators in `rejected`.
class RejectSome : public IDnnGraphPartitionStrategy {
public:
    explicit RejectSome(std::set<int> rejected) : rejected(std::move(rejected)) {}
    bool CanSelectOp(const DnnGraphRef&, int op, bool) override { return rejected.count(op) == 0; }
    std::set<int> rejected;
};

// Records the parts; optionally reports a change (after rejecting more
// operators) at the first call, or refuses at call `failAt`.
class Recorder : public IDnnGraphPartitionCallback {
public:
    bool OnConnected(const DnnGraphPart& part, DnnGraphRef&, const std::vector<int>& order, bool& changed) override {
        parts.push_back(part);
        orders.push_back(order);
        if (changeOnce && parts.size() == 1) {
            changeOnce->rejected.insert(rejectAfterChange.begin(), rejectAfterChange.end());
            changed = true;
        }
        return static_cast<int>(parts.size()) != failAt;
    }
    Parts parts;
    std::vector<std::vector<int>> orders;
    RejectSome* changeOnce = nullptr;
    std::set<int> rejectAfterChange;
    int failAt = -1;
};

TEST(DnnGraphPartition, PartsOfTheDescribedGraphs) {
    struct Case {
        const char* name;
        DnnModel model;
        std::set<int> rejected;
        Parts parts;
    };
    const std::vector<Case> cases = {
        // A(0) -> B(1) -> C(2), B rejected: A and C are parts of their own,
        // their only related operator being B.
        {"chain", Graph(4, {{{0}, {1}}, {{1}, {2}}, {{2}, {3}}}), {1}, {{0}, {2}}},
        // A(0) -> B(1) -> D(3) and A -> C(2) -> D, C rejected: D joins
        // through B by level adjacency although C lies between A and D.
        {"diamond", Graph(5, {{{0}, {1}}, {{1}, {2}}, {{1}, {3}}, {{2, 3}, {4}}}), {2}, {{0, 1, 3}}},
        // A(0) feeds D(2) directly and through the rejected X(1); D feeds
        // E(3). From A, D would route the part around X: dropped; D then
        // starts its own part with E.
        {"detour", Graph(5, {{{0}, {1}}, {{1}, {2}}, {{1, 2}, {3}}, {{3}, {4}}}), {1}, {{0}, {2, 3}}},
        // The same with a sibling F(4) of X in the part: still a detour.
        {"detour with a sibling in the part",
         Graph(6, {{{0}, {1}}, {{1}, {2}}, {{1, 2}, {3}}, {{3}, {4}}, {{1}, {5}}}),
         {1},
         {{0, 4}, {2, 3}}},
        // Seeds are taken in index order; a part never takes an operator of
        // an earlier part.
        {"two branches",
         Graph(7, {{{0}, {1}}, {{1}, {2}}, {{2}, {3}}, {{1}, {4}}, {{4}, {5}}, {{3, 5}, {6}}}),
         {2, 4},
         {{0, 1, 3}, {5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DnnModel m = c.model;
        RejectSome strategy(c.rejected);
        Recorder callback;
        LogCapture log;
        EXPECT_TRUE(PartitionGraph(m, strategy, callback));
        EXPECT_EQ(callback.parts, c.parts);
        EXPECT_TRUE(log.Errors().empty());
        // The same graph gives the same parts in the same order every time.
        Recorder again;
        EXPECT_TRUE(PartitionGraph(m, strategy, again));
        EXPECT_EQ(again.parts, callback.parts);
    }
}

TEST(DnnGraphPartition, EverythingSelectableIsOnePart) {
    // Listed consumers first: the part is the execution order's operators.
    DnnModel m = Graph(4, {{{2}, {3}}, {{0}, {1}}, {{1}, {2}}});
    RejectSome strategy({});
    Recorder callback;
    EXPECT_TRUE(PartitionGraph(m, strategy, callback));
    EXPECT_EQ(callback.parts, (Parts{{0, 1, 2}}));
    EXPECT_EQ(callback.orders, (std::vector<std::vector<int>>{{1, 2, 0}}));
    callback.failAt = 2;
    EXPECT_FALSE(PartitionGraph(m, strategy, callback));
}

TEST(DnnGraphPartition, ModelWithoutOperatorsIsRefused) {
    DnnModel m;
    RejectSome strategy({});
    Recorder callback;
    EXPECT_FALSE(PartitionGraph(m, strategy, callback));
    EXPECT_TRUE(callback.parts.empty());
}

TEST(DnnGraphPartition, ChangedGraphStartsANewPass) {
    // A(0) -> B(1) -> C(2) -> D(3), B rejected. The first part reports a
    // change that also rejects C: the new pass finds {A} again, then {D}.
    DnnModel m = Graph(5, {{{0}, {1}}, {{1}, {2}}, {{2}, {3}}, {{3}, {4}}});
    RejectSome strategy({1});
    Recorder callback;
    callback.changeOnce = &strategy;
    callback.rejectAfterChange = {2};
    EXPECT_TRUE(PartitionGraph(m, strategy, callback));
    EXPECT_EQ(callback.parts, (Parts{{0}, {0}, {3}}));
}

TEST(DnnGraphPartition, CallbackFailureEndsPartitioning) {
    DnnModel m = Graph(4, {{{0}, {1}}, {{1}, {2}}, {{2}, {3}}});
    RejectSome strategy({1});
    Recorder callback;
    callback.failAt = 1;
    EXPECT_FALSE(PartitionGraph(m, strategy, callback));
    EXPECT_EQ(callback.parts.size(), 1u);
}

TEST(DnnGraphPartition, OperatorsNoOutputNeedsNeverJoin) {
    // op1 reads A's output but feeds nothing the model outputs: it is not in
    // the depth-first order, has no level, and is dropped as a candidate.
    DnnModel m = Graph(5, {{{1}, {2}}, {{0}, {1}}, {{1}, {3}}, {{2}, {4}}});
    m.outputs = {4};
    RejectSome strategy({0});
    Recorder callback;
    EXPECT_TRUE(PartitionGraph(m, strategy, callback));
    EXPECT_EQ(callback.parts, (Parts{{1}, {3}}));
}

TEST(DnnGraphPartition, BadProducerIsRefused) {
    DnnModel m = Graph(3, {{{0}, {1}}, {{1}, {2}}});
    m.readWriteOperands[1].producer = 5; // names no operator: no level can be given
    RejectSome strategy({});
    Recorder callback;
    LogCapture log;
    EXPECT_FALSE(PartitionGraph(m, strategy, callback));
    EXPECT_EQ(log.SingleError(), "Illegal operator index: 5");
    EXPECT_TRUE(callback.parts.empty());
}

TEST(DnnGraphSubGraph, DeduceSubGraphIO) {
    // op0: (t0, t0) -> t1; op1: t1 -> t2; op2: t1 -> t3 (a model output nobody reads).
    DnnModel m = Graph(4, {{{0, 0}, {1}}, {{1}, {2}}, {{1}, {3}}});
    DnnGraphRef g = m.GraphRef();
    struct Case {
        DnnGraphPart part;
        std::vector<int> inputs;
        std::vector<int> outputs;
    };
    const std::vector<Case> cases = {
        {{0}, {0}, {1}},       // t0 read twice, listed once
        {{0, 1}, {0}, {1, 2}}, // t1 still read by op2 outside
        {{0, 1, 2}, {0}, {2, 3}},
        {{2}, {1}, {3}}, // the output nobody reads, once
    };
    for (const Case& c : cases) {
        std::vector<int> inputs = {9}, outputs = {9};
        ASSERT_TRUE(DeduceSubGraphIO(inputs, outputs, c.part, g));
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(outputs, c.outputs);
    }
    LogCapture log;
    std::vector<int> inputs, outputs;
    EXPECT_FALSE(DeduceSubGraphIO(inputs, outputs, {0, 5}, g));
    EXPECT_EQ(log.SingleError(), "Illegal operator index: 5");

    std::vector<int> order;
    ASSERT_TRUE(CalcSubGraphExecOrder(order, {2, 0}, g, {0, 2, 1}));
    EXPECT_EQ(order, (std::vector<int>{0, 2}));
    EXPECT_FALSE(CalcSubGraphExecOrder(order, {0}, g, {0, 7}));
}

TEST(DnnGraphSubGraph, RemoveInputsAndOutputsTheTargetCannotTake) {
    // op0: t0 -> t1; op1: t1 -> t2; op2: t2 -> t3.
    DnnModel m = Graph(4, {{{0}, {1}}, {{1}, {2}}, {{2}, {3}}});
    DnnGraphIOStrategy io;
    struct Case {
        const char* name;
        int operand;
        int dataKind;
        int rank;
        DnnGraphPart part;
    };
    const std::vector<Case> inputCases = {
        {"fp16 input", 0, StorageDataKindFloat16, 2, {1, 2}},
        {"rank 6 input", 0, StorageDataKindFloat32, 6, {1, 2}},
        {"s32 input is taken", 0, StorageDataKindInt32, 2, {0, 1, 2}},
        {"rank 5 is taken", 0, StorageDataKindFloat32, 5, {0, 1, 2}},
        // Removing op0 makes t1 an input; it is fp16 too, so op1 goes as well.
        {"cascade", 1, StorageDataKindFloat16, 2, {2}},
    };
    for (const Case& c : inputCases) {
        SCOPED_TRACE(c.name);
        DnnModel copy = m;
        DnnGraphRef cg = copy.GraphRef();
        copy.readWriteOperands[0].tensorParams.dataKind = c.dataKind;
        copy.readWriteOperands[c.operand].tensorParams.dataKind = c.dataKind;
        copy.readWriteOperands[0].tensorParams.logicShape.SetSize(c.rank);
        DnnGraphPart part = {0, 1, 2};
        std::vector<int> inputs, outputs;
        ASSERT_TRUE(DeduceSubGraphIO(inputs, outputs, part, cg));
        bool changed = false;
        ASSERT_TRUE(RemoveInvalidInputs(inputs, outputs, part, cg, io, changed));
        EXPECT_EQ(part, c.part);
        EXPECT_EQ(changed, c.part.size() != 3);
    }

    // An s8 output: its producer leaves the part, and the new output is fp32.
    DnnModel copy = m;
    DnnGraphRef cg = copy.GraphRef();
    copy.readWriteOperands[3].tensorParams.dataKind = StorageDataKindInt8;
    DnnGraphPart part = {0, 1, 2};
    std::vector<int> inputs, outputs;
    ASSERT_TRUE(DeduceSubGraphIO(inputs, outputs, part, cg));
    bool changed = false;
    ASSERT_TRUE(RemoveInvalidOutputs(inputs, outputs, part, cg, io, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(part, (DnnGraphPart{0, 1}));
    EXPECT_EQ(outputs, std::vector<int>{2});

    // Without back links the output's producer is no member: nothing can
    // leave the part, and the removal ends instead of retrying forever.
    DnnModel unlinked = copy;
    for (DnnReadWriteOperand& operand : unlinked.readWriteOperands) {
        operand.producer = -1;
        operand.consumers.clear();
        operand.tensorParams.dataKind = StorageDataKindInt8;
    }
    DnnGraphRef ug = unlinked.GraphRef();
    part = {0, 1, 2};
    ASSERT_TRUE(DeduceSubGraphIO(inputs, outputs, part, ug));
    EXPECT_EQ(outputs, (std::vector<int>{1, 2, 3}));
    changed = false;
    EXPECT_TRUE(RemoveInvalidOutputs(inputs, outputs, part, ug, io, changed));
    EXPECT_EQ(part, (DnnGraphPart{0, 1, 2}));
    EXPECT_TRUE(RemoveInvalidInputs(inputs, outputs, part, ug, io, changed));
    EXPECT_EQ(part, (DnnGraphPart{0, 1, 2}));
}

TEST(DnnGraphSubGraph, RemoveUnconnectedNodesKeepsThePieceOfTheFirstMember) {
    // Two chains: op0 -> op1 and op2 -> op3.
    DnnModel m = Graph(6, {{{0}, {1}}, {{1}, {2}}, {{3}, {4}}, {{4}, {5}}});
    DnnGraphRef g = m.GraphRef();
    struct Case {
        DnnGraphPart part;
        DnnGraphPart kept;
    };
    for (const Case& c : std::vector<Case>{{{0, 1, 2, 3}, {0, 1}}, {{1, 2, 3}, {1}}, {{3, 2}, {2, 3}}, {{}, {}}}) {
        DnnGraphPart part = c.part;
        RemoveUnconnectedNodes(part, g);
        EXPECT_EQ(part, c.kept);
    }
}

TEST(DnnGraphSubGraph, WeightInfo) {
    DnnModel m = Graph(2, {{{0}, {1}}});
    DnnReadOnlyOperand slopes;
    slopes.tensorParams.dataKind = StorageDataKindFloat32;
    slopes.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{2, 3};
    ASSERT_TRUE(slopes.data.Create(24, 64));
    m.readOnlyOperands.push_back(slopes);
    DnnReadOnlyOperand noData = slopes;
    noData.data = CPUStorage();
    m.readOnlyOperands.push_back(noData);
    DnnReadOnlyOperand shortData = slopes;
    ASSERT_TRUE(shortData.data.Create(20, 64)); // the data does not cover [2, 3] floats
    m.readOnlyOperands.push_back(shortData);
    DnnGraphRef g = m.GraphRef();

    struct Case {
        const char* name;
        int activation; // -1: GetWeightInfo
        std::vector<int> weights;
        uint64_t position;
        bool result;
        int dataKind;
        bool hasData;
        int64_t count;
    };
    const std::vector<Case> cases = {
        {"weight", -1, {0}, 0, true, StorageDataKindFloat32, true, 6},
        {"position past the list", -1, {0}, 1, false, StorageDataKindAny, false, 0},
        {"index that names nothing", -1, {7}, 0, false, StorageDataKindAny, false, 0},
        {"no data", -1, {1}, 0, false, StorageDataKindFloat32, false, 6},
        {"data shorter than the shape", -1, {2}, 0, false, StorageDataKindFloat32, true, 6},
        {"Clip has no weight", ActivationKindClip, {0}, 0, true, StorageDataKindAny, false, 0},
        {"PReLU slopes", ActivationKindPReLU, {5, 0}, 1, true, StorageDataKindFloat32, true, 6},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int dataKind = 99;
        const void* data = &dataKind;
        int64_t count = 99;
        const bool ok = c.activation < 0
                            ? GetWeightInfo(dataKind, data, count, g, c.weights, c.position)
                            : GetActWeightInfo(dataKind, data, count, c.activation, g, c.weights, c.position);
        EXPECT_EQ(ok, c.result);
        EXPECT_EQ(dataKind, c.dataKind);
        EXPECT_EQ(data != nullptr, c.hasData);
        EXPECT_EQ(count, c.count);
    }
}

} // namespace dnn_graph_part_test
} // namespace dnn
} // namespace kova
