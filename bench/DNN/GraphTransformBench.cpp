// The compilation's graph-optimisation sequence on ResNet-like graphs of n
// conv -> BatchNorm -> ReLU blocks (every second block closing a residual
// Add, every tenth followed by an inference Dropout). Every transform relinks
// once in one batch, so a pass over 2n blocks should take about twice as
// long as over n: a quadratic relink would show as 4x.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "DNN/GraphTrans/GtFuseActivation.h"
#include "DNN/GraphTrans/GtMatchShuffleCh.h"
#include "DNN/GraphTrans/GtMergeBN2Conv.h"
#include "DNN/GraphTrans/GtMergeBN2FullCon.h"
#include "DNN/GraphTrans/GtMergeScale2BN.h"
#include "DNN/GraphTrans/GtRemoveOperator.h"
#include "DNN/GraphTrans/GtRemoveOrphan.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvLogging.h"

namespace {

using namespace kova;
using namespace kova::dnn;

// Shared by every tensor and by the conv and BatchNorm weights, so all shapes agree.
constexpr int kChannels = 16;

// Every feature map is 1x16x14x14; returns the new operand's index among the read-write operands.
int AddTensor(DnnModel& m, const std::string& name) {
    DnnReadWriteOperand t;
    t.name = name;
    t.tensorParams.dataKind = StorageDataKindFloat32;
    t.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{1, kChannels, 14, 14};
    m.readWriteOperands.push_back(t);
    return static_cast<int>(m.readWriteOperands.size()) - 1;
}

int AddWeight(DnnModel& m, std::vector<int> shape, float value) {
    DnnReadOnlyOperand w;
    w.tensorParams.dataKind = StorageDataKindFloat32;
    w.tensorParams.logicShape.Set(static_cast<int>(shape.size()), shape.data());
    const int64_t count = w.tensorParams.ElementCount();
    w.data.Create(static_cast<size_t>(count) * sizeof(float), 64);
    float* p = static_cast<float*>(w.data.Data());
    // The k % 97 term makes the values differ, e.g. value 0.1 at k = 100 gives 0.103, so a weight
    // is not one repeated constant.
    for (int64_t k = 0; k < count; ++k) p[k] = value + 0.001f * static_cast<float>(k % 97);
    m.readOnlyOperands.push_back(w);
    // Indexes readOnlyOperands, the list operators' weights refer to.
    return static_cast<int>(m.readOnlyOperands.size()) - 1;
}

DnnOperator MakeOp(int kind, const std::string& name, std::vector<int> in, std::vector<int> out,
                   std::vector<int> weights = {}) {
    DnnOperator op;
    op.kind = kind;
    op.name = name;
    op.inputs = std::move(in);
    op.outputs = std::move(out);
    op.weights = std::move(weights);
    // Every operator is placed in NCHW float32 with device kind 0.
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNCHW, 0, StorageDataKindFloat32);
    return op;
}

// Builds 3 operators per block, plus an Add on every second block and a Dropout on every tenth:
// 500 blocks give 1,500 + 250 + 50 = 1,800 operators.
DnnModel ResNetLike(int blocks) {
    DnnModel m;
    int x = AddTensor(m, "input");
    m.inputs = {x};
    int skip = x;
    for (int b = 0; b < blocks; ++b) {
        const std::string id = std::to_string(b);
        const int c = AddTensor(m, "conv" + id), n = AddTensor(m, "bn" + id), r = AddTensor(m, "relu" + id);
        DnnOperator conv = MakeOp(OperatorKindConv2D, "conv" + id, {x}, {c},
                                  {AddWeight(m, {kChannels, kChannels, 3, 3}, 0.01f), AddWeight(m, {kChannels}, 0.1f)});
        conv.params.Conv2DParams.outputC = kChannels;
        conv.params.Conv2DParams.inputC = kChannels;
        conv.params.Conv2DParams.groups = 1;
        conv.params.Conv2DParams.hasBias = 1;
        m.operators.push_back(conv);
        DnnOperator bn = MakeOp(OperatorKindBatchNorm, "bn" + id, {c}, {n},
                                {AddWeight(m, {kChannels}, 1.0f), AddWeight(m, {kChannels}, 0.0f),
                                 AddWeight(m, {kChannels}, 0.5f), AddWeight(m, {kChannels}, 2.0f)});
        bn.params.BatchNormParams.axis = 1;
        bn.params.BatchNormParams.useGlobalStats = 1;
        bn.params.BatchNormParams.eps = 1e-5f;
        m.operators.push_back(bn);
        DnnOperator relu = MakeOp(OperatorKindActivation, "relu" + id, {n}, {r});
        relu.params.ActivationParams.activationKind = ActivationKindReLU;
        m.operators.push_back(relu);
        x = r;
        // The first Add, at b = 1, sums with the model input; skip then moves to the sum, so each
        // residual spans the two blocks since the last Add.
        if (b % 2 == 1) {
            const int s = AddTensor(m, "add" + id);
            DnnOperator add = MakeOp(OperatorKindBinary, "add" + id, {x, skip}, {s});
            add.params.BinaryParams.binaryKind = BinaryKindAdd;
            m.operators.push_back(add);
            x = skip = s;
        }
        if (b % 10 == 9) {
            const int d = AddTensor(m, "drop" + id);
            DnnOperator drop = MakeOp(OperatorKindDropout, "drop" + id, {x}, {d});
            drop.params.DropoutParams.scaleTrain = 1;
            m.operators.push_back(drop);
            // Moving skip here makes the next Add read the Dropout's output, so the Dropout stays
            // on the residual path.
            x = skip = d;
        }
    }
    m.outputs = {x};
    // One relink after all operators are pushed, rather than one per insertion.
    m.GraphRef().Link(false);
    return m;
}

// The compilation's order of the graph optimisations.
bool OptimizeGraph(DnnModel& m) {
    // The && stops at the first transform that returns false, and the later ones are not run.
    return RemoveTrivialOperators(m) && MatchShuffleCh(m) && MergeScale2BN(m) && MergeBN2Conv(m) &&
           MergeBN2FullCon(m) && RemoveOrphanROOperands(m) && FuseActivation(m);
}

// FuseActivation logs one INFO line per fusion; a null logger drops them.
void SilenceInfoLog() {
    // Stays in force for the rest of the process; nothing here restores the earlier logger.
    KvLogging::SetLogger(KvLogging::LogSeverityInfo, nullptr);
}

void BM_GraphOptimizations(benchmark::State& state) {
    SilenceInfoLog();
    // Built once; each iteration works on a fresh copy because the transforms change the model in
    // place.
    const DnnModel original = ResNetLike(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The copy is made with the timer paused, so only the transforms are timed.
        state.PauseTiming();
        DnnModel m = original;
        state.ResumeTiming();
        if (!OptimizeGraph(m)) state.SkipWithError("a transform failed");
        // Keeps the compiler from discarding the transformed model as unused.
        benchmark::DoNotOptimize(m.operators.data());
        state.PauseTiming();
        m = DnnModel(); // freed outside the timed region
        state.ResumeTiming();
    }
    // Counts the operators before optimisation, the size the argument produced.
    state.counters["operators"] = static_cast<double>(original.operators.size());
}
BENCHMARK(BM_GraphOptimizations)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// Single transforms on the same graphs, to see which one dominates.
template<bool (*Transform)(DnnModel&)>
void BM_Transform(benchmark::State& state) {
    SilenceInfoLog();
    const DnnModel original = ResNetLike(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        DnnModel m = original;
        state.ResumeTiming();
        // Runs one transform alone on the unoptimised graph, without the transforms that precede
        // it in OptimizeGraph.
        if (!Transform(m)) state.SkipWithError("the transform failed");
        benchmark::DoNotOptimize(m.operators.data());
        state.PauseTiming();
        m = DnnModel();
        state.ResumeTiming();
    }
}
// Each transform runs at 500 and at 1,000 blocks, so the time ratio between the two shows how it
// scales.
BENCHMARK_TEMPLATE(BM_Transform, MergeBN2Conv)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Transform, FuseActivation)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Transform, RemoveTrivialOperators)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
