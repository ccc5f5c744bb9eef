// Memory planning of synthetic graphs: the bytes of the shared pools against
// the sum of all requests and against the bound (the largest sum of requests
// alive at one step, which no plan can beat), and the planner's run time.
//
//   planned   bytes of the shared pools (each block carries the largest
//             alignment as spare room)
//   requested sum of all requests
//   bound     largest sum of requests alive at one step
//
// Graphs: a chain of fp32 feature maps; a 4-level UNet whose decoder
// concatenates the encoder's skip tensors; and, for the time at 4,000
// operators, the chain and a residual stack (two convolutions and an add per
// block, the block input kept alive until the add).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "DNN/KvDnnPlanner.h"

namespace {

using kova::dnn::DnnMemoryPlanner;
using kova::dnn::DnnModel;
using kova::dnn::DnnOperator;
using kova::dnn::WorkMemoryPlan;
using kova::dnn::WorkMemoryReqs;

struct PlanGraph {
    DnnModel model;
    WorkMemoryReqs reqs;

    // A new operand of `bytes` bytes (0: no request), returning its index.
    int Operand(uint64_t bytes) {
        model.readWriteOperands.emplace_back();
        reqs.rwOperandReqs.push_back({bytes, 64});
        reqs.rwOperandAliases.push_back(static_cast<int32_t>(reqs.rwOperandAliases.size()));
        return static_cast<int>(model.readWriteOperands.size()) - 1;
    }
    // An operator reading `inputs` into a new operand of `bytes` bytes.
    int Op(std::vector<int> inputs, uint64_t bytes) {
        const int out = Operand(bytes);
        DnnOperator op;
        op.kind = kova::dnn::OperatorKindConv2D;
        op.inputs = std::move(inputs);
        op.outputs = {out};
        model.operators.push_back(op);
        return out;
    }
    std::vector<std::vector<int>> Orders() const {
        std::vector<int> order(model.operators.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        return {order};
    }
};

uint64_t FeatureMap(uint64_t channels, uint64_t side) {
    return channels * side * side * sizeof(float);
}

PlanGraph Chain(int length) {
    PlanGraph g;
    int x = g.Operand(0);
    g.model.inputs = {x};
    for (int i = 0; i < length; ++i) x = g.Op({x}, FeatureMap(64 + 32 * (i % 3), 56));
    g.model.outputs = {x};
    return g;
}

// Encoder levels 0-3 of 32 << l channels at 256 >> l pixels a side, two
// convolutions each and a pooling between levels; the decoder upsamples,
// concatenates the level's skip tensor and applies two convolutions.
PlanGraph UNet() {
    PlanGraph g;
    int x = g.Operand(0);
    g.model.inputs = {x};
    const int levels = 4;
    std::vector<int> skips;
    for (int l = 0; l < levels; ++l) {
        const uint64_t c = 32u << l, side = 256u >> l;
        x = g.Op({x}, FeatureMap(c, side));
        x = g.Op({x}, FeatureMap(c, side));
        if (l + 1 < levels) {
            skips.push_back(x);
            x = g.Op({x}, FeatureMap(c, side / 2));
        }
    }
    for (int l = levels - 2; l >= 0; --l) {
        const uint64_t c = 32u << l, side = 256u >> l;
        x = g.Op({x}, FeatureMap(c, side));
        x = g.Op({x, skips[l]}, FeatureMap(2 * c, side));
        x = g.Op({x}, FeatureMap(c, side));
        x = g.Op({x}, FeatureMap(c, side));
    }
    x = g.Op({x}, FeatureMap(2, 256));
    g.model.outputs = {x};
    return g;
}

PlanGraph ResidualStack(int blocks) {
    PlanGraph g;
    int x = g.Operand(0);
    g.model.inputs = {x};
    for (int b = 0; b < blocks; ++b) {
        const uint64_t bytes = FeatureMap(64, 28);
        const int y = g.Op({x}, bytes);
        const int z = g.Op({y}, bytes);
        x = g.Op({z, x}, bytes);
    }
    g.model.outputs = {x};
    return g;
}

// Largest sum of requests alive at one step: an operand lives from the step
// that makes it (model inputs from the start) to the last step that reads it
// (model outputs to the end).
uint64_t LiveBound(const PlanGraph& g) {
    const DnnModel& m = g.model;
    const int steps = static_cast<int>(m.operators.size());
    std::vector<int> first(m.readWriteOperands.size(), 0), last(m.readWriteOperands.size(), -1);
    for (int s = 0; s < steps; ++s) {
        for (int out : m.operators[s].outputs) first[out] = last[out] = s;
        for (int in : m.operators[s].inputs) last[in] = std::max(last[in], s);
    }
    for (int in : m.inputs) last[in] = steps - 1;
    for (int out : m.outputs) last[out] = steps - 1;
    std::vector<int64_t> delta(steps + 1, 0);
    for (size_t i = 0; i < first.size(); ++i) {
        if (last[i] < first[i]) continue;
        delta[first[i]] += static_cast<int64_t>(g.reqs.rwOperandReqs[i].size);
        delta[last[i] + 1] -= static_cast<int64_t>(g.reqs.rwOperandReqs[i].size);
    }
    int64_t alive = 0, bound = 0;
    for (int s = 0; s < steps; ++s) bound = std::max(bound, alive += delta[s]);
    return static_cast<uint64_t>(bound);
}

void PlanAndReport(benchmark::State& state, const PlanGraph& g) {
    const std::vector<std::vector<int>> orders = g.Orders();
    WorkMemoryPlan plan;
    for (auto _ : state) {
        DnnMemoryPlanner planner;
        if (!planner.Plan(plan, {g.model, g.reqs, orders})) {
            state.SkipWithError("planning failed");
            return;
        }
        benchmark::DoNotOptimize(plan.rwOperandPools.data());
    }
    uint64_t planned = 0, requested = 0, sharedPools = 0;
    for (const auto& pool : plan.poolDescs) {
        planned += pool.size;
        if (pool.size != 0) ++sharedPools;
    }
    for (const auto& req : g.reqs.rwOperandReqs) requested += req.size;
    const uint64_t bound = LiveBound(g);
    state.counters["operators"] = static_cast<double>(g.model.operators.size());
    state.counters["pools"] = static_cast<double>(sharedPools);
    state.counters["planned_MiB"] = static_cast<double>(planned) / (1 << 20);
    state.counters["requested_MiB"] = static_cast<double>(requested) / (1 << 20);
    state.counters["bound_MiB"] = static_cast<double>(bound) / (1 << 20);
    state.counters["planned/bound"] = static_cast<double>(planned) / static_cast<double>(bound);
    state.counters["planned/requested"] = static_cast<double>(planned) / static_cast<double>(requested);
}

void BM_PlanChain(benchmark::State& state) {
    PlanAndReport(state, Chain(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_PlanChain)->Arg(50)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_PlanUNet(benchmark::State& state) {
    PlanAndReport(state, UNet());
}
BENCHMARK(BM_PlanUNet)->Unit(benchmark::kMillisecond);

void BM_PlanResidualStack(benchmark::State& state) {
    PlanAndReport(state, ResidualStack(static_cast<int>(state.range(0)) / 3));
}
BENCHMARK(BM_PlanResidualStack)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace
