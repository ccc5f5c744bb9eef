// Two-dimensional resize at 1 and 4 threads, as bytes/s and a share of
// memcpy moving the same traffic (source read once, destination written
// once, padding lanes included):
//   nearest 2x, NCHWc4 fp32 (and fp16 blocks of 8): 1x256x20x20 -> 40x40,
//     1x128x40x40 -> 80x80;
//   bilinear with aligned corners, NCHWc4 fp32 (and fp16): 1x256x33x33 ->
//     129x129, 1x21x65x65 -> 513x513 (tables from the scratch allocator);
//   bilinear NHWC fp32 and int8 1x512x512x3 -> 128x128 (vertical scale 4:
//     the unbuffered variants);
// and the bilinear blocked cases once more through a plain scalar loop (the
// tests' model: double tables, per-lane std::fma blends, kept scalar), the
// yardstick of the vector kernels. fp16 blends are emulated lane by lane on
// x86, and the int8 widening forms run as lane loops there: both are
// recorded, not judged, on the host.

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNResize2D.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace kova;

// args: threads, C, inH, inW, outH, outW, kind, alignCorners.
template<typename T>
void BM_ResizeBlocked(benchmark::State& state) {
    const int threads = int(state.range(0)), C = int(state.range(1));
    const int inH = int(state.range(2)), inW = int(state.range(3)), outH = int(state.range(4)),
              outW = int(state.range(5));
    const int kind = int(state.range(6));
    const bool ac = state.range(7) != 0;
    constexpr int B = 16 / int(sizeof(T));
    const int blocks = (C + B - 1) / B;
    bench::BenchContexts contexts(threads);
    if (sizeof(T) == 2) contexts.creation.mDeviceConfig.mCpuFeatures |= uarm::CPUFeatureFP16;
    std::vector<T> src(size_t(blocks) * inH * inW * B, T(0.5f)), dst(size_t(blocks) * outH * outW * B);
    uarm::ArmCNNResize2D<T, 4> resize;
    if (!resize.Create(contexts.creation, kind, ac, false, 1, inH, inW, C, B, outH, outW)) {
        state.SkipWithError("the resize was refused");
        return;
    }
    for (auto _ : state) {
        resize.Execute(contexts.execution, 1, inH, inW, outH, outW, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(sizeof(T)) * double(src.size() + dst.size()));
}

// args: threads, C, inH, inW, outH, outW (bilinear, no flags).
template<typename T, int Layout>
void BM_ResizeChannelLast(benchmark::State& state) {
    const int threads = int(state.range(0)), C = int(state.range(1));
    const int inH = int(state.range(2)), inW = int(state.range(3)), outH = int(state.range(4)),
              outW = int(state.range(5));
    const int stored = Layout == 2 ? (C + 3) / 4 * 4 : C;
    bench::BenchContexts contexts(threads);
    std::vector<T> src(size_t(stored) * inH * inW, T(1)), dst(size_t(stored) * outH * outW);
    uarm::ArmCNNResize2D<T, Layout> resize;
    if (!resize.Create(contexts.creation, 1, false, false, 1, inH, inW, C, outH, outW)) {
        state.SkipWithError("the resize was refused");
        return;
    }
    for (auto _ : state) {
        resize.Execute(contexts.execution, 1, inH, inW, outH, outW, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(sizeof(T)) * double(src.size() + dst.size()));
}

// The scalar bilinear of the tests on a blocked fp32 tensor: tables in
// double, then a + (c - a)·w per lane with std::fma, three blends per lane.
__attribute__((optimize("no-tree-vectorize"))) void
ScalarBilinearBlocked(const float* src, float* dst, int planes, int inH, int inW, int outH, int outW, bool ac) {
    auto table = [ac](int in, int out, std::vector<int>& index, std::vector<float>& weight) {
        const int a = ac && out > 1 ? 1 : 0;
        const double scale = double(in - a) / double(out - a);
        for (int i = 0; i < out; ++i) {
            const double x = i * scale, lo = std::floor(x);
            if (in == 1 || lo < 0) {
                index[i] = 0;
                weight[i] = 0;
            } else if (lo + 1 < in) {
                index[i] = int(lo);
                weight[i] = float(x - lo);
            } else {
                index[i] = in - 2;
                weight[i] = 1;
            }
        }
    };
    std::vector<int> xi(outW), yi(outH);
    std::vector<float> xw(outW), yw(outH);
    table(inW, outW, xi, xw);
    table(inH, outH, yi, yw);
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < outH; ++y)
            for (int x = 0; x < outW; ++x)
                for (int l = 0; l < 4; ++l) {
                    const int r = yi[y], r1 = std::min(r + 1, inH - 1), i = xi[x], i1 = std::min(i + 1, inW - 1);
                    auto at = [&](int yy, int xx) { return src[((size_t(p) * inH + yy) * inW + xx) * 4 + l]; };
                    const float top = std::fma(at(r, i1) - at(r, i), xw[x], at(r, i));
                    const float bottom = std::fma(at(r1, i1) - at(r1, i), xw[x], at(r1, i));
                    dst[((size_t(p) * outH + y) * outW + x) * 4 + l] = std::fma(bottom - top, yw[y], top);
                }
}

// args: C, inH, inW, outH, outW (aligned corners).
void BM_ScalarBilinearBlocked(benchmark::State& state) {
    const int C = int(state.range(0)), inH = int(state.range(1)), inW = int(state.range(2)), outH = int(state.range(3)),
              outW = int(state.range(4));
    const int planes = (C + 3) / 4;
    std::vector<float> src(size_t(planes) * inH * inW * 4, 0.5f), dst(size_t(planes) * outH * outW * 4);
    for (auto _ : state) {
        ScalarBilinearBlocked(src.data(), dst.data(), planes, inH, inW, outH, outW, true);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 4.0 * double(src.size() + dst.size()));
}

template<int Threads>
void BlockedArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "C", "inH", "inW", "outH", "outW", "kind", "ac"});
    b->Args({Threads, 256, 20, 20, 40, 40, 0, 0});
    b->Args({Threads, 128, 40, 40, 80, 80, 0, 0});
    b->Args({Threads, 256, 33, 33, 129, 129, 1, 1});
    b->Args({Threads, 21, 65, 65, 513, 513, 1, 1});
}

template<int Threads>
void ChannelLastArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "C", "inH", "inW", "outH", "outW"});
    b->Args({Threads, 3, 512, 512, 128, 128});
}

BENCHMARK_TEMPLATE(BM_ResizeBlocked, float)->Apply(BlockedArgs<1>);
BENCHMARK_TEMPLATE(BM_ResizeBlocked, float)->Apply(BlockedArgs<4>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ResizeBlocked, KvFloat::Float16)->Apply(BlockedArgs<1>);
BENCHMARK_TEMPLATE(BM_ResizeBlocked, KvFloat::Float16)->Apply(BlockedArgs<4>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ResizeChannelLast, float, 1)->Apply(ChannelLastArgs<1>);
BENCHMARK_TEMPLATE(BM_ResizeChannelLast, float, 1)->Apply(ChannelLastArgs<4>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ResizeChannelLast, signed char, 2)->Apply(ChannelLastArgs<1>);
BENCHMARK_TEMPLATE(BM_ResizeChannelLast, signed char, 2)->Apply(ChannelLastArgs<4>)->UseRealTime();
BENCHMARK(BM_ScalarBilinearBlocked)
    ->ArgNames({"C", "inH", "inW", "outH", "outW"})
    ->Args({256, 33, 33, 129, 129})
    ->Args({21, 65, 65, 513, 513});

} // namespace
