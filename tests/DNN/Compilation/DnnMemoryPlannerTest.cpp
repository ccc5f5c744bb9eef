// The memory planner: pools for small graphs worked out by hand, the choice
// between the two assignment strategies, operands that stay alive or die at
// once, aliases, refused inputs; and randomised graphs checked against an
// independent walk over the operands' lifetimes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DNN/DnnTestGraph.h"
#include "DNN/DnnTestLog.h"
#include "DNN/KvDnnPlanner.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_memory_planner_test {

using Requirement = KvMemory::MemoryRequirement<uint64_t>;

// A model of `numOperands` read-write operands, operators added in execution
// order, with the requests and alias roots the kernels would have stated.
class PlanGraph {
public:
    explicit PlanGraph(int numOperands) {
        mModel.readWriteOperands.resize(static_cast<size_t>(numOperands));
        mReqs.rwOperandReqs.assign(static_cast<size_t>(numOperands), Requirement{});
        for (int i = 0; i < numOperands; ++i) mReqs.rwOperandAliases.push_back(i);
    }

    void Op(std::vector<int> inputs, std::vector<int> outputs, int kind = OperatorKindConv2D) {
        mModel.operators.push_back(MakeOp(kind, std::move(inputs), std::move(outputs)));
    }
    void IO(std::vector<int> inputs, std::vector<int> outputs) {
        mModel.inputs = std::move(inputs);
        mModel.outputs = std::move(outputs);
    }
    void Request(int operand, uint64_t size, uint64_t alignment = 64) {
        mReqs.rwOperandReqs[operand] = {size, alignment};
    }
    void Alias(int operand, int root) { mReqs.rwOperandAliases[operand] = root; }

    std::vector<int> Order() const {
        std::vector<int> order(mModel.operators.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        return order;
    }

    bool Plan(WorkMemoryPlan& plan) const { return Plan(plan, {Order()}); }
    bool Plan(WorkMemoryPlan& plan, const std::vector<std::vector<int>>& orders) const {
        DnnMemoryPlanner planner;
        return planner.Plan(plan, {mModel, mReqs, orders});
    }

    DnnModel mModel;
    WorkMemoryReqs mReqs;
};

uint64_t SharedTotal(const WorkMemoryPlan& plan) {
    uint64_t total = 0;
    for (const Requirement& pool : plan.poolDescs) total += pool.size;
    return total;
}

bool IsPrivate(const WorkMemoryPlan& plan, uint64_t pool) {
    return plan.poolDescs[pool].size == 0 && plan.poolDescs[pool].alignment == 0;
}

TEST(DnnMemoryPlanner, ChainUsesTwoPoolsAndSharesAlternateOperands) {
    for (uint64_t s : {uint64_t{1}, uint64_t{100}, uint64_t{4096}}) {
        SCOPED_TRACE(s);
        // I (model input, no request) -> A -> B -> C (model output).
        PlanGraph g(4);
        g.Op({0}, {1});
        g.Op({1}, {2});
        g.Op({2}, {3});
        g.IO({0}, {3});
        for (int i : {1, 2, 3}) g.Request(i, s);
        WorkMemoryPlan plan;
        ASSERT_TRUE(g.Plan(plan));
        ASSERT_EQ(plan.poolDescs.size(), 3u);
        for (int k : {0, 1}) {
            EXPECT_EQ(plan.poolDescs[k].size, s + 64);
            EXPECT_EQ(plan.poolDescs[k].alignment, 64u);
        }
        const std::vector<uint64_t>& pools = plan.rwOperandPools;
        ASSERT_EQ(pools.size(), 4u);
        EXPECT_EQ(pools[0], 2u);
        EXPECT_TRUE(IsPrivate(plan, pools[0]));
        EXPECT_EQ(pools[1], pools[3]);
        EXPECT_NE(pools[1], pools[2]);
        EXPECT_EQ(std::set<uint64_t>(pools.begin(), pools.end()).size(), 3u);
        // Both strategies cost the same here; best fit (strategy 0) is kept:
        // A takes the last of the two equal blocks.
        EXPECT_EQ(pools[1], 1u);
        EXPECT_EQ(pools[2], 0u);
    }
}

TEST(DnnMemoryPlanner, ChainStaysInTwoPoolsAtAnyLength) {
    for (int length : {2, 3, 10, 101}) {
        SCOPED_TRACE(length);
        PlanGraph g(length + 1);
        for (int i = 0; i < length; ++i) {
            g.Op({i}, {i + 1});
            g.Request(i + 1, 1000);
        }
        g.IO({0}, {length});
        WorkMemoryPlan plan;
        ASSERT_TRUE(g.Plan(plan));
        std::set<uint64_t> shared;
        for (int i = 1; i <= length; ++i) shared.insert(plan.rwOperandPools[i]);
        EXPECT_EQ(shared.size(), 2u);
        EXPECT_EQ(SharedTotal(plan), 2 * 1064u);
    }
}

// I -> a (100) -> b (100) -> c (400). Blocks {464, 164}. Best fit puts a in
// the small block and b in the large one, then must grow the small block for
// c (928 bytes in all); largest-first puts a in the large block, which c
// takes over (628 bytes), and is kept because it is strictly cheaper.
TEST(DnnMemoryPlanner, CheaperLargestFirstStrategyWins) {
    PlanGraph g(4);
    g.Op({0}, {1});
    g.Op({1}, {2});
    g.Op({2}, {3});
    g.IO({0}, {3});
    g.Request(1, 100);
    g.Request(2, 100);
    g.Request(3, 400);
    WorkMemoryPlan plan;
    ASSERT_TRUE(g.Plan(plan));
    EXPECT_EQ(SharedTotal(plan), 628u);
    const std::vector<uint64_t>& pools = plan.rwOperandPools;
    EXPECT_EQ(pools[1], pools[3]);
    EXPECT_EQ(plan.poolDescs[pools[3]].size, 464u);
    EXPECT_EQ(plan.poolDescs[pools[2]].size, 164u);
}

// U is made by the first operator and read by nobody. A Const operator's
// output stays to the end; any other operator's output is free at the next
// step, and X takes its pool.
TEST(DnnMemoryPlanner, UnreadOutputsDieAtOnceUnlessConstant) {
    for (int kind : {int{OperatorKindConst}, int{OperatorKindShape}}) {
        SCOPED_TRACE(kind);
        // 0 I, 1 U, 2 X, 3 Y
        PlanGraph g(4);
        g.Op({}, {1}, kind);
        g.Op({0}, {2});
        g.Op({2}, {3});
        g.IO({0}, {3});
        for (int i : {1, 2, 3}) g.Request(i, 256);
        WorkMemoryPlan plan;
        ASSERT_TRUE(g.Plan(plan));
        const std::vector<uint64_t>& pools = plan.rwOperandPools;
        if (kind == OperatorKindConst) {
            EXPECT_NE(pools[1], pools[2]);
            EXPECT_NE(pools[1], pools[3]);
            EXPECT_EQ(SharedTotal(plan), 3 * 320u);
        } else {
            EXPECT_EQ(pools[1], pools[2]);
            EXPECT_EQ(SharedTotal(plan), 2 * 320u);
        }
        EXPECT_NE(pools[2], pools[3]);
    }
}

TEST(DnnMemoryPlanner, AliasesLiveInTheirRootsPool) {
    // 0 I -> 1 A -> 2 B (alias of A) -> 3 C -> 4 D; 5 J aliases model input I;
    // 6 K aliases A without a request of its own.
    PlanGraph g(7);
    g.Op({0}, {1, 5});
    g.Op({1}, {2, 6});
    g.Op({2, 6}, {3});
    g.Op({3, 5}, {4});
    g.IO({0}, {4});
    for (int i : {1, 2, 3, 4, 5}) g.Request(i, 512);
    g.Alias(2, 1);
    g.Alias(5, 0);
    g.Alias(6, 1);
    WorkMemoryPlan plan;
    ASSERT_TRUE(g.Plan(plan));
    const std::vector<uint64_t>& pools = plan.rwOperandPools;
    EXPECT_EQ(pools[2], pools[1]);
    EXPECT_FALSE(IsPrivate(plan, pools[1]));
    // B keeps A's memory alive while C is computed from it.
    EXPECT_NE(pools[3], pools[1]);
    // Aliased to a model input without a request: private.
    EXPECT_TRUE(IsPrivate(plan, pools[5]));
    // No request of its own: private, although its root has a pool.
    EXPECT_TRUE(IsPrivate(plan, pools[6]));
    EXPECT_TRUE(IsPrivate(plan, pools[0]));
    std::set<uint64_t> privatePools = {pools[0], pools[5], pools[6]};
    EXPECT_EQ(privatePools.size(), 3u);
}

// Mend: when no operand that is alive anywhere asked for memory, no block
// remains; every operand gets a private pool and nothing is read past the
// empty block list.
TEST(DnnMemoryPlanner, WithoutSharedBlocksEveryOperandIsPrivate) {
    PlanGraph g(4);
    g.Op({0}, {1});
    g.Op({1}, {2});
    g.IO({0}, {2});
    g.Alias(2, 0);
    g.Request(2, 128);  // aliased to a root without a request
    g.Request(3, 1024); // never alive: no operator makes it
    WorkMemoryPlan plan;
    ASSERT_TRUE(g.Plan(plan));
    ASSERT_EQ(plan.poolDescs.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(plan.rwOperandPools[i], static_cast<uint64_t>(i));
        EXPECT_TRUE(IsPrivate(plan, plan.rwOperandPools[i]));
    }
}

TEST(DnnMemoryPlanner, PoolsTakeTheLargestAlignment) {
    PlanGraph g(3);
    g.Op({0}, {1});
    g.Op({1}, {2});
    g.IO({0}, {2});
    g.Request(0, 0, 4096); // alignment counts even without a size
    g.Request(1, 10, 16);
    g.Request(2, 20, 64);
    WorkMemoryPlan plan;
    ASSERT_TRUE(g.Plan(plan));
    EXPECT_EQ(plan.poolDescs[plan.rwOperandPools[1]].size, 10u + 4096u);
    EXPECT_EQ(plan.poolDescs[plan.rwOperandPools[1]].alignment, 4096u);
    EXPECT_EQ(plan.poolDescs[plan.rwOperandPools[2]].size, 20u + 4096u);
}

TEST(DnnMemoryPlanner, RefusedInputsLeaveThePlanEmptyWithoutLogging) {
    struct Case {
        const char* what;
        void (*damage)(PlanGraph&, std::vector<std::vector<int>>&);
    };
    const Case cases[] = {
        {"two execution orders", [](PlanGraph& g, std::vector<std::vector<int>>& o) { o.push_back(o[0]); }},
        {"no execution order", [](PlanGraph& g, std::vector<std::vector<int>>& o) { o.clear(); }},
        {"model not created", [](PlanGraph& g, std::vector<std::vector<int>>& o) { g.mModel.outputs.clear(); }},
        {"short request list",
         [](PlanGraph& g, std::vector<std::vector<int>>& o) { g.mReqs.rwOperandReqs.pop_back(); }},
        {"long alias list",
         [](PlanGraph& g, std::vector<std::vector<int>>& o) { g.mReqs.rwOperandAliases.push_back(0); }},
        {"operator index", [](PlanGraph& g, std::vector<std::vector<int>>& o) { o[0].push_back(2); }},
        {"negative operator index", [](PlanGraph& g, std::vector<std::vector<int>>& o) { o[0][0] = -1; }},
        {"operator input", [](PlanGraph& g, std::vector<std::vector<int>>& o) { g.mModel.operators[1].inputs[0] = 3; }},
        {"operator output",
         [](PlanGraph& g, std::vector<std::vector<int>>& o) { g.mModel.operators[0].outputs[0] = -1; }},
        {"model input", [](PlanGraph& g, std::vector<std::vector<int>>& o) { g.mModel.inputs[0] = 7; }},
        {"model output", [](PlanGraph& g, std::vector<std::vector<int>>& o) { g.mModel.outputs[0] = 3; }},
        {"alias root", [](PlanGraph& g, std::vector<std::vector<int>>& o) { g.mReqs.rwOperandAliases[2] = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlanGraph g(3);
        g.Op({0}, {1});
        g.Op({1}, {2});
        g.IO({0}, {2});
        g.Request(1, 64);
        g.Request(2, 64);
        std::vector<std::vector<int>> orders = {g.Order()};
        c.damage(g, orders);
        WorkMemoryPlan plan;
        plan.poolDescs = {{1, 1}};
        plan.rwOperandPools = {0, 0, 0};
        LogCapture log;
        EXPECT_FALSE(g.Plan(plan, orders));
        EXPECT_TRUE(plan.poolDescs.empty());
        EXPECT_TRUE(plan.rwOperandPools.empty());
        EXPECT_TRUE(log.Errors().empty());
        EXPECT_TRUE(log.Warnings().empty());
        plan.poolDescs = {{1, 1}};
        EXPECT_FALSE(DnnMemoryPlanner::STPlanForRWOperands(plan, {g.mModel, g.mReqs, orders}));
        EXPECT_TRUE(plan.poolDescs.empty());
    }
}

TEST(WorkMemoryReqs, IsNonzero) {
    WorkMemoryReqs reqs;
    EXPECT_FALSE(reqs.IsNonzero());
    reqs.rwOperandReqs = {{0, 64}, {0, 4096}};
    EXPECT_FALSE(reqs.IsNonzero());
    reqs.rwOperandReqs.push_back({1, 0});
    EXPECT_TRUE(reqs.IsNonzero());
}

// Random graphs in execution order: operators read earlier operands, a few
// are constants, some outputs are aliased to their operator's first input
// the way reshaping kernels do, and some operands request nothing. An
// independent walk computes each operand's first and last step; two operands
// alive at the same step may share a pool only when they are aliased to the
// same root, and every shared pool is large enough for its operands.
TEST(DnnMemoryPlanner, RandomGraphsNeverShareLiveMemory) {
    std::mt19937 rng(20261214);
    const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const int numInputs = uniform(1, 3);
        const int numOps = uniform(1, 40);
        std::vector<std::vector<int>> opInputs, opOutputs;
        std::vector<int> opKinds;
        int numOperands = numInputs;
        for (int op = 0; op < numOps; ++op) {
            const bool isConst = uniform(0, 9) == 0;
            std::vector<int> inputs;
            if (!isConst) {
                const int n = uniform(1, 3);
                for (int k = 0; k < n; ++k) {
                    // Mostly recent operands, sometimes anything earlier.
                    const int lo = uniform(0, 3) == 0 ? 0 : std::max(0, numOperands - 4);
                    inputs.push_back(uniform(lo, numOperands - 1));
                }
            }
            std::vector<int> outputs;
            for (int k = uniform(1, 2); k > 0; --k) outputs.push_back(numOperands++);
            opInputs.push_back(inputs);
            opOutputs.push_back(outputs);
            opKinds.push_back(isConst ? int{OperatorKindConst} : int{OperatorKindConv2D});
        }
        PlanGraph g(numOperands);
        std::vector<int> modelInputs;
        for (int i = 0; i < numInputs; ++i) modelInputs.push_back(i);
        std::vector<int> modelOutputs = {numOperands - 1};
        for (int i = numInputs; i < numOperands - 1; ++i) {
            if (uniform(0, 7) == 0) modelOutputs.push_back(i);
        }
        g.IO(modelInputs, modelOutputs);
        std::vector<int> root(static_cast<size_t>(numOperands));
        for (int i = 0; i < numOperands; ++i) root[i] = i;
        for (int i = 0; i < numInputs; ++i) {
            if (uniform(0, 2) == 0) g.Request(i, static_cast<uint64_t>(uniform(1, 5000)));
        }
        for (int op = 0; op < numOps; ++op) {
            g.Op(opInputs[op], opOutputs[op], opKinds[op]);
            for (int out : opOutputs[op]) {
                if (uniform(0, 4) != 0)
                    g.Request(out, static_cast<uint64_t>(uniform(1, 5000)), uniform(0, 1) ? 64 : 16);
                if (!opInputs[op].empty() && uniform(0, 5) == 0) {
                    // An alias reinterprets its root's bytes: it asks for at
                    // most what the root asked (or nothing).
                    root[out] = root[opInputs[op][0]];
                    g.Alias(out, root[out]);
                    Requirement& req = g.mReqs.rwOperandReqs[out];
                    req.size = std::min(req.size, g.mReqs.rwOperandReqs[root[out]].size);
                }
            }
        }

        WorkMemoryPlan plan;
        ASSERT_TRUE(g.Plan(plan));
        ASSERT_EQ(plan.rwOperandPools.size(), static_cast<size_t>(numOperands));

        // Independent lifetimes: from the producing step (model inputs from
        // the start) to the last reading step; model outputs and constant
        // outputs to the end.
        const int end = numOps - 1;
        std::vector<int> first(numOperands, 0), last(numOperands, -1);
        for (int op = 0; op < numOps; ++op) {
            for (int out : opOutputs[op]) {
                first[out] = op;
                last[out] = opKinds[op] == OperatorKindConst ? end : op;
            }
            for (int in : opInputs[op]) last[in] = std::max(last[in], op);
        }
        for (int in : modelInputs) last[in] = end;
        for (int out : modelOutputs) last[out] = end;

        uint64_t maxAlign = 0;
        for (const Requirement& req : g.mReqs.rwOperandReqs) maxAlign = std::max(maxAlign, req.alignment);
        std::vector<int> usersOfPool(plan.poolDescs.size(), 0);
        for (int i = 0; i < numOperands; ++i) {
            const uint64_t pool = plan.rwOperandPools[i];
            ASSERT_LT(pool, plan.poolDescs.size());
            ++usersOfPool[pool];
            const Requirement& req = g.mReqs.rwOperandReqs[i];
            if (IsPrivate(plan, pool)) continue;
            EXPECT_NE(req.size, 0u) << "operand " << i << " asked nothing but shares pool " << pool;
            EXPECT_GE(plan.poolDescs[pool].size, req.size + maxAlign) << "operand " << i;
            EXPECT_EQ(plan.poolDescs[pool].alignment, maxAlign);
        }
        for (int i = 0; i < numOperands; ++i) {
            if (IsPrivate(plan, plan.rwOperandPools[i])) { EXPECT_EQ(usersOfPool[plan.rwOperandPools[i]], 1); }
        }
        for (int step = 0; step <= end; ++step) {
            for (int i = 0; i < numOperands; ++i) {
                if (first[i] > step || last[i] < step) continue;
                for (int j = i + 1; j < numOperands; ++j) {
                    if (first[j] > step || last[j] < step) continue;
                    if (plan.rwOperandPools[i] != plan.rwOperandPools[j]) continue;
                    EXPECT_EQ(root[i], root[j]) << "operands " << i << " and " << j << " share pool "
                                                << plan.rwOperandPools[i] << " at step " << step;
                }
            }
        }
    }
}

} // namespace dnn_memory_planner_test
} // namespace test
} // namespace dnn
} // namespace kova
