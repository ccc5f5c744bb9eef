// Same-type relayout, permute and channel shuffle at 1 and 4 threads, as
// bytes/s and a share of memcpy moving the same traffic (source read once,
// destination written once, padding lanes included where a layout has them):
//   NCHW <-> NCHWc4 fp32 of 1x32x112x112 and 1x256x56x56 (block copies),
//   NCHW -> NHWC fp32 of 1x64x56x56 (one matrix transpose),
//   permute (0, 2, 1, 3) of 1x128x12x64 fp32 (attention heads: runs of 64),
//   shuffles of two groups of 1x116x28x28, 1x232x14x14, 1x464x7x7 (ShuffleNet
//   V2 stages) in fp32 and fp16 channel blocks and int8 padded rows;
// and with conversion:
//   NCHWc4 fp32 -> NCHWc8 fp16 of 1x256x56x56 (block repacking),
//   NCHW fp32 <-> NHWC fp16 of 1x64x56x56 (converting transposes),
//   NCHW fp32 -> NCHWc8 fp16 and NCHWc8 fp16 -> NCHW fp32 of 1x64x56x56
//   (planes and blocks through 8 x 8 register transposes; the fp16
//   conversions are lane loops in the host's NEON header, so on x86 these
//   two are recorded, not judged),
//   NCHW fp32 -> NHWCc4 int8 of 1x3x224x224 (a quantising transpose).

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPermute.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"
#include "PP/ArmPP/ArmCNN/UArmCNNShuffleCh.h"

#include <vector>

#include "Foundation/KvFloat.h"

namespace {

using namespace kova;

int BlockedChannels(int C, int e) {
    const int B = 16 / e;
    return (C + B - 1) / B * B;
}

// args: threads, C, S, direction (0: NCHW -> NCHWc4, 1: back).
void BM_PlanesAndBlocks(benchmark::State& state) {
    const int threads = int(state.range(0)), C = int(state.range(1)), S = int(state.range(2));
    const bool toBlocks = state.range(3) == 0;
    bench::BenchContexts contexts(threads);
    std::vector<float> planes(size_t(C) * S, 1.0f), blocks(size_t(BlockedChannels(C, 4)) * S, 2.0f);
    for (auto _ : state) {
        if (toBlocks) {
            uarm::ArmCNNReLayout2D(contexts.execution, blocks.data(), uarm::ArmCNNLayoutKindNCScB, planes.data(),
                                   uarm::ArmCNNLayoutKindNCS, 1, S, C, 4, threads);
        } else {
            uarm::ArmCNNReLayout2D(contexts.execution, planes.data(), uarm::ArmCNNLayoutKindNCS, blocks.data(),
                                   uarm::ArmCNNLayoutKindNCScB, 1, S, C, 4, threads);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 4.0 * (double(planes.size()) + double(blocks.size())));
}

void BM_PlanesToChannelLast(benchmark::State& state) {
    const int threads = int(state.range(0)), C = 64, S = 56 * 56;
    bench::BenchContexts contexts(threads);
    std::vector<float> planes(size_t(C) * S, 1.0f), rows(size_t(C) * S);
    for (auto _ : state) {
        uarm::ArmCNNReLayout2D(contexts.execution, rows.data(), uarm::ArmCNNLayoutKindNSC, planes.data(),
                               uarm::ArmCNNLayoutKindNCS, 1, S, C, 4, threads);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 8.0 * double(planes.size()));
}

void BM_PermuteHeads(benchmark::State& state) {
    const int threads = int(state.range(0));
    bench::BenchContexts contexts(threads);
    const int extents[] = {1, 128, 12, 64}, order[] = {0, 2, 1, 3};
    std::vector<float> src(128 * 12 * 64, 1.0f), dst(src.size());
    uarm::ArmCNNPermute permute;
    permute.Create(contexts.creation, 4, order);
    for (auto _ : state) {
        if (!permute.Execute(contexts.execution, 4, 4, extents, dst.data(), src.data()))
            state.SkipWithError("the permutation was refused");
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 8.0 * double(src.size()));
}

// args: threads, C, S; two groups.
template<typename T, int Layout>
void BM_Shuffle(benchmark::State& state) {
    const int threads = int(state.range(0)), C = int(state.range(1)), S = int(state.range(2));
    bench::BenchContexts contexts(threads);
    const int e = int(sizeof(T));
    const int stored = Layout == 4 ? BlockedChannels(C, e) : Layout == 2 ? (C + 3) / 4 * 4 : C;
    std::vector<T> src(size_t(stored) * S, T(0)), dst(src.size(), T(0));
    uarm::ArmCNNShuffleCh<T, Layout> shuffle;
    shuffle.Create(contexts.creation, 1, S, C, 2);
    for (auto _ : state) {
        if constexpr (Layout == 4) {
            shuffle.Execute(contexts.execution, 1, S, C, 16 / e, dst.data(), src.data());
        } else {
            shuffle.Execute(contexts.execution, 1, S, C, dst.data(), src.data());
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 2.0 * e * double(src.size()));
}

void BM_BlocksToHalfBlocks(benchmark::State& state) {
    const int threads = int(state.range(0)), C = 256, S = 56 * 56;
    bench::BenchContexts contexts(threads);
    std::vector<float> src(size_t(C) * S, 1.5f);
    std::vector<KvFloat::Float16> dst(size_t(C) * S);
    for (auto _ : state) {
        uarm::ArmCNNReLayout2D(contexts.execution, dst.data(), uarm::ArmCNNLayoutKindNCScB, src.data(),
                               uarm::ArmCNNLayoutKindNCScB, 1, S, C, threads);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 6.0 * double(src.size()));
}

// args: threads, direction (0: NCHW fp32 -> NHWC fp16, 1: NHWC fp16 -> NCHW fp32).
void BM_PlanesHalfRows(benchmark::State& state) {
    const int threads = int(state.range(0)), C = 64, S = 56 * 56;
    const bool back = state.range(1) != 0;
    bench::BenchContexts contexts(threads);
    std::vector<float> planes(size_t(C) * S, 1.5f);
    std::vector<KvFloat::Float16> rows(size_t(C) * S);
    for (auto _ : state) {
        if (back) {
            uarm::ArmCNNReLayout2D(contexts.execution, planes.data(), uarm::ArmCNNLayoutKindNCS, rows.data(),
                                   uarm::ArmCNNLayoutKindNSC, 1, S, C, threads);
        } else {
            uarm::ArmCNNReLayout2D(contexts.execution, rows.data(), uarm::ArmCNNLayoutKindNSC, planes.data(),
                                   uarm::ArmCNNLayoutKindNCS, 1, S, C, threads);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 6.0 * double(planes.size()));
}

// args: threads, direction (0: NCHW fp32 -> NCHWc8 fp16, 1: back).
void BM_PlanesHalfBlocks(benchmark::State& state) {
    const int threads = int(state.range(0)), C = 64, S = 56 * 56;
    const bool back = state.range(1) != 0;
    bench::BenchContexts contexts(threads);
    std::vector<float> planes(size_t(C) * S, 1.5f);
    std::vector<KvFloat::Float16> blocks(size_t(BlockedChannels(C, 2)) * S);
    for (auto _ : state) {
        if (back) {
            uarm::ArmCNNReLayout2D(contexts.execution, planes.data(), uarm::ArmCNNLayoutKindNCS, blocks.data(),
                                   uarm::ArmCNNLayoutKindNCScB, 1, S, C, threads);
        } else {
            uarm::ArmCNNReLayout2D(contexts.execution, blocks.data(), uarm::ArmCNNLayoutKindNCScB, planes.data(),
                                   uarm::ArmCNNLayoutKindNCS, 1, S, C, threads);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 6.0 * double(planes.size()));
}

void BM_PlanesToPaddedInt8(benchmark::State& state) {
    const int threads = int(state.range(0)), C = 3, S = 224 * 224;
    bench::BenchContexts contexts(threads);
    std::vector<float> planes(size_t(C) * S);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = -3.0f + 0.0013f * float(i % 4999);
    std::vector<signed char> padded(size_t(4) * S);
    const uarm::ArmPPQuantRange range{8, false};
    const uarm::ArmPPAsymmQuantParam param{0.05f, 3};
    for (auto _ : state) {
        uarm::ArmCNNReLayout2D(contexts.execution, padded.data(), uarm::ArmCNNLayoutKindNSCc4, planes.data(),
                               uarm::ArmCNNLayoutKindNCS, 1, S, C, range, param, threads);
        benchmark::ClobberMemory();
    }
    // Every float read once; three bytes of every padded position written.
    bench::ReportTraffic(state, 5.0 * double(planes.size()));
}

// Single-threaded cases are timed in CPU time (as the memcpy yardstick is),
// four-thread cases in real time.
template<int Threads>
void PlanesAndBlocksArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "C", "S", "back"});
    for (int back : {0, 1})
        for (const auto& cs : {std::pair<int, int>{32, 112 * 112}, {256, 56 * 56}})
            b->Args({Threads, cs.first, cs.second, back});
}

template<int Threads>
void ShuffleArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "C", "S"});
    for (const auto& cs : {std::pair<int, int>{116, 28 * 28}, {232, 14 * 14}, {464, 7 * 7}})
        b->Args({Threads, cs.first, cs.second});
}

BENCHMARK(BM_PlanesAndBlocks)->Apply(PlanesAndBlocksArgs<1>);
BENCHMARK(BM_PlanesAndBlocks)->Apply(PlanesAndBlocksArgs<4>)->UseRealTime();
BENCHMARK(BM_PlanesToChannelLast)->ArgName("threads")->Arg(1);
BENCHMARK(BM_PlanesToChannelLast)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK(BM_BlocksToHalfBlocks)->ArgName("threads")->Arg(1);
BENCHMARK(BM_BlocksToHalfBlocks)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK(BM_PlanesHalfRows)->ArgNames({"threads", "back"})->Args({1, 0})->Args({1, 1});
BENCHMARK(BM_PlanesHalfRows)->ArgNames({"threads", "back"})->Args({4, 0})->Args({4, 1})->UseRealTime();
BENCHMARK(BM_PlanesHalfBlocks)->ArgNames({"threads", "back"})->Args({1, 0})->Args({1, 1});
BENCHMARK(BM_PlanesToPaddedInt8)->ArgName("threads")->Arg(1);
BENCHMARK(BM_PlanesToPaddedInt8)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK(BM_PermuteHeads)->ArgName("threads")->Arg(1);
BENCHMARK(BM_PermuteHeads)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Shuffle, float, 4)->Apply(ShuffleArgs<1>);
BENCHMARK_TEMPLATE(BM_Shuffle, float, 4)->Apply(ShuffleArgs<4>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Shuffle, KvFloat::Float16, 4)->Apply(ShuffleArgs<1>);
BENCHMARK_TEMPLATE(BM_Shuffle, KvFloat::Float16, 4)->Apply(ShuffleArgs<4>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Shuffle, signed char, 2)->Apply(ShuffleArgs<1>);
BENCHMARK_TEMPLATE(BM_Shuffle, signed char, 2)->Apply(ShuffleArgs<4>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Shuffle, float, 1)->Apply(ShuffleArgs<1>);
BENCHMARK_TEMPLATE(BM_Shuffle, float, 1)->Apply(ShuffleArgs<4>)->UseRealTime();

} // namespace
