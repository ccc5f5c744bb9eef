// Recreating the tensors of a planned 50-operator chain of fp32 feature maps,
// as the kernel loop's shape pass does on every run.
//
//   Steady     every tensor recreated with unchanged shapes: ns per
//              recreation, and heap allocations per run (goal 0)
//   Grown      the model input grows (a larger batch) and every tensor is
//              recreated: heap allocations per run, which should equal the
//              times a pool had to grow (a pool grows again when a later
//              tensor outgrows its first enlargement), against the number of
//              pools that changed block
//
// Heap allocations are counted by a counting allocator over malloc and
// posix_memalign (below).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DNN/KvDnnPlanner.h"
#include "DNN/KvDnnWorkspace.h"

namespace {

std::atomic<uint64_t> gAllocCount{0};

} // namespace

// The counting allocator: every heap block of the process (operator new,
// containers, reference-counted memory blocks) comes from malloc, every
// aligned block from posix_memalign. Both are counted and forwarded to the C
// library's own.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);

extern "C" void* malloc(size_t size) {
    gAllocCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" int posix_memalign(void** p, size_t alignment, size_t size) {
    gAllocCount.fetch_add(1, std::memory_order_relaxed);
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *p = block;
    return 0;
}

namespace {

using kova::dnn::DnnCpuDevice;
using kova::dnn::DnnMemoryPlanner;
using kova::dnn::DnnModel;
using kova::dnn::DnnOperator;
using kova::dnn::DnnReadWriteOperand;
using kova::dnn::DnnWorkspace;
using kova::dnn::WorkMemoryPlan;
using kova::dnn::WorkMemoryReqs;

constexpr int kOperators = 50;
constexpr int kSide = 28;

int Channels(int op) {
    return 32 + 16 * (op % 3);
}

// A chain input -> op 0 -> ... -> op 49 of [N, C, 28, 28] fp32 maps, planned
// for batch 1.
struct Chain {
    DnnModel model;
    WorkMemoryPlan plan;
    std::vector<std::vector<int>> orders;

    Chain() {
        WorkMemoryReqs reqs;
        auto operand = [&](int channels, uint64_t bytes) {
            DnnReadWriteOperand o;
            o.tensorParams.dataKind = kova::StorageDataKindFloat32;
            o.tensorParams.logicShape = {1, channels, kSide, kSide};
            o.physcLayout = kova::dnn::DnnPhyscLayout(kova::TensorLayoutKindNCHW, kova::DeviceKindCPU,
                                                      kova::StorageDataKindFloat32);
            model.readWriteOperands.push_back(o);
            reqs.rwOperandReqs.push_back({bytes, 64});
            reqs.rwOperandAliases.push_back(static_cast<int32_t>(reqs.rwOperandAliases.size()));
            return static_cast<int>(model.readWriteOperands.size()) - 1;
        };
        int x = operand(3, 0);
        model.inputs = {x};
        std::vector<int> order;
        for (int i = 0; i < kOperators; ++i) {
            const int out = operand(Channels(i), uint64_t(Channels(i)) * kSide * kSide * sizeof(float));
            DnnOperator op;
            op.kind = kova::dnn::OperatorKindConv2D;
            op.inputs = {x};
            op.outputs = {out};
            model.operators.push_back(op);
            order.push_back(i);
            x = out;
        }
        model.outputs = {x};
        orders = {order};
        DnnMemoryPlanner planner;
        if (!planner.Plan(plan, {model, reqs, orders})) plan = WorkMemoryPlan();
    }
};

bool RecreateAll(DnnWorkspace& ws) {
    const size_t count = ws.ReadWriteOperands().size();
    for (size_t i = 0; i < count; ++i) {
        if (!ws.RecreateTensor(i, false)) return false;
    }
    return true;
}

void SetBatch(DnnWorkspace& ws, int batch) {
    for (DnnReadWriteOperand& o : ws.ReadWriteOperands()) o.tensorParams.logicShape[0] = batch;
}

void BM_WorkspaceRecreateSteady(benchmark::State& state) {
    Chain chain;
    if (chain.plan.poolDescs.empty()) {
        state.SkipWithError("planning failed");
        return;
    }
    DnnCpuDevice device;
    DnnWorkspace ws;
    if (!ws.Initialize(device, chain.model.operators.size(), chain.model.readWriteOperands,
                       chain.model.readOnlyOperands, chain.plan) ||
        !RecreateAll(ws)) {
        state.SkipWithError("first recreation failed");
        return;
    }
    const size_t count = ws.ReadWriteOperands().size();
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = gAllocCount.load();
        if (!RecreateAll(ws)) {
            state.SkipWithError("recreation failed");
            return;
        }
        allocations += gAllocCount.load() - before;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    state.counters["ns_per_recreation"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_run"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["pools"] = static_cast<double>(chain.plan.poolDescs.size());
    state.counters["operands"] = static_cast<double>(count);
}
BENCHMARK(BM_WorkspaceRecreateSteady);

// Batch 1 -> 2: every shared pool must double, the private pool of the model
// input too. Each iteration starts from a fresh batch-1 workspace (set up
// outside the timing).
void BM_WorkspaceRecreateGrown(benchmark::State& state) {
    Chain chain;
    DnnCpuDevice device;
    uint64_t blocks = 0, grownPools = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DnnWorkspace ws;
        if (!ws.Initialize(device, chain.model.operators.size(), chain.model.readWriteOperands,
                           chain.model.readOnlyOperands, chain.plan) ||
            !RecreateAll(ws)) {
            state.SkipWithError("first recreation failed");
            return;
        }
        const std::vector<kova::CPUStorage> poolsBefore = ws.CpuWorkspace().mPoolStorageManager.mPoolStorageBs;
        SetBatch(ws, 2);
        state.ResumeTiming();

        const uint64_t before = gAllocCount.load();
        if (!RecreateAll(ws)) {
            state.SkipWithError("recreation failed");
            return;
        }
        blocks += gAllocCount.load() - before;

        state.PauseTiming();
        const std::vector<kova::CPUStorage>& poolsAfter = ws.CpuWorkspace().mPoolStorageManager.mPoolStorageBs;
        for (size_t p = 0; p < poolsAfter.size(); ++p) {
            if (p >= poolsBefore.size() || poolsAfter[p].Data() != poolsBefore[p].Data()) ++grownPools;
        }
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["blocks_per_run"] = static_cast<double>(blocks) / runs;
    state.counters["pools_grown_per_run"] = static_cast<double>(grownPools) / runs;
    state.counters["pools"] = static_cast<double>(chain.plan.poolDescs.size());
}
BENCHMARK(BM_WorkspaceRecreateGrown);

} // namespace
