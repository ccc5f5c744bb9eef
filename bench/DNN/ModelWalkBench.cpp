// Whole-model walks on synthetic graphs: the execution order (index order
// for sorted models, depth-first otherwise) and graph partitioning, whose
// reachability rows cost about n x edges / 64 word operations per pass.

#include <benchmark/benchmark.h>

#include <set>
#include <vector>

#include "DNN/KvDnnGraphPart.h"
#include "DNN/KvDnnModel.h"

namespace {

using kova::dnn::DnnGraphPart;
using kova::dnn::DnnGraphRef;
using kova::dnn::DnnModel;
using kova::dnn::DnnOperator;

// A chain of n binary operators in which operator i also reads the output of
// operator i - 3 (a skip connection), listed in order or in reverse.
DnnModel SkipChain(int n, bool reversed) {
    DnnModel m;
    m.readWriteOperands.resize(n + 1);
    for (int i = 0; i < n; ++i) {
        DnnOperator op;
        op.kind = kova::dnn::OperatorKindBinary;
        op.inputs = {i, i >= 3 ? i - 2 : 0};
        op.outputs = {i + 1};
        m.operators.push_back(op);
    }
    if (reversed) {
        std::vector<DnnOperator> ops(m.operators.rbegin(), m.operators.rend());
        m.operators.swap(ops);
    }
    m.inputs = {0};
    m.outputs = {n};
    m.GraphRef().Link(false);
    return m;
}

void BM_FillExecutionOrder(benchmark::State& state) {
    const DnnModel m = SkipChain(static_cast<int>(state.range(0)), state.range(1) != 0);
    std::vector<int> order;
    for (auto _ : state) {
        m.FillExecutionOrder(order, false);
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillExecutionOrder)->Args({1000, 0})->Args({1000, 1})->Args({20000, 0})->Args({20000, 1});

class EverySeventhRejected : public kova::dnn::IDnnGraphPartitionStrategy {
public:
    bool CanSelectOp(const DnnGraphRef&, int op, bool) override { return op % 7 != 3; }
};

class CountParts : public kova::dnn::IDnnGraphPartitionCallback {
public:
    bool OnConnected(const DnnGraphPart&, DnnGraphRef&, const std::vector<int>&, bool&) override {
        ++parts;
        return true;
    }
    int parts = 0;
};

void BM_PartitionGraph(benchmark::State& state) {
    DnnModel m = SkipChain(static_cast<int>(state.range(0)), false);
    EverySeventhRejected strategy;
    for (auto _ : state) {
        CountParts callback;
        kova::dnn::PartitionGraph(m, strategy, callback);
        benchmark::DoNotOptimize(callback.parts);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PartitionGraph)->Arg(500)->Arg(4000);

} // namespace
