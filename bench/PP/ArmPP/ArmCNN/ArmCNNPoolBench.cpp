// Channel-blocked pooling against memcpy of the same traffic (input read
// plus output written; pooling is memory-bound): max 3x3 stride 2 pad 1 on
// 1x64x112x112, average 3x3 stride 1 pad 1 on 1x192x28x28, global average on
// 1x1280x7x7 and 1x672x14x14; fp32 NCHWc4 and fp16 NCHWc8 on 1 and 4
// threads, and the reference pooling (the scalar loop the tests compare
// with) on the planar fp32 tensor. On x86 the NEON header computes half
// arithmetic (the fp16 maxima) lane by lane, so those figures are only
// recorded.
//
// Channel-last (NHWC) on 1 thread, with the reference pooling on the planar
// tensor of the same case: max 3x3 stride 2 pad 1 on 1x112x112x64, SPPF max
// 5x5 stride 1 pad 2 on 1x20x20x256 (the generic kernel), average 3x3 stride 1
// pad 1 on 1x28x28x192, global average on 1x7x7x1280 in fp32 and int8. On
// x86 the NEON header runs the int8 widening sums lane by lane, so the int8
// figure is only recorded there.
//
// On x86, the fp32 NCHWc4 max 3x3 stride 2 case once more in the host's own
// instructions (MaxPool3x3s2X86): the kernel's walk (nine column maxima
// serve four outputs) with MAXPS, to show what the NEON header's FMAX
// (NaN and signed-zero exact, six instructions) costs the kernel.
//
// Int8 NHWCc4 2-D pooling on 1 and 4 threads: max 3x3 stride 2 pad 1 on
// 1x112x112x64, max 2x2 stride 2 on 1x56x56x128, average 3x3 stride 1 pad 1
// on 1x28x28x192, each beside the fp32 channel-last primitive on the same
// shape (four times the bytes) and the scalar loop the tests model the
// codes with. Max is plain byte maxima everywhere; on x86 the average's
// widening adds, fixed-point multiply-high and float rounding run lane by
// lane in the NEON header, so its figure is recorded there and judged on
// arm64.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "DNN/Reference/URefCnnGPool.h"
#include "DNN/Reference/URefCnnPool2D.h"
#include "Foundation/KvFloat.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNGPool.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPool2D.h"

#if defined(__SSE4_1__)
#include <immintrin.h>
#endif

namespace {

using namespace kova;

struct PoolCase {
    bool global;
    int kind; // 0 average, 1 max
    int C, H, W, k, stride, pad;
    int OutH() const { return global ? 1 : (H + 2 * pad - k) / stride + 1; }
    int OutW() const { return global ? 1 : (W + 2 * pad - k) / stride + 1; }
};
const PoolCase kCases[] = {
    {false, 1, 64, 112, 112, 3, 2, 1},
    {false, 0, 192, 28, 28, 3, 1, 1},
    {true, 0, 1280, 7, 7, 0, 0, 0},
    {true, 0, 672, 14, 14, 0, 0, 0},
};

template<typename T>
std::vector<T> RandomData(size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-4.f, 4.f);
    std::vector<T> v(n);
    for (auto& x : v) x = T(dist(rng));
    return v;
}

// Arguments: case, threads.
template<typename T, int B>
void Run(benchmark::State& state) {
    const PoolCase c = kCases[state.range(0)];
    const int threads = int(state.range(1));
    bench::BenchContexts contexts(threads);
#if !defined(__aarch64__)
    if (B == 8) contexts.creation.mDeviceConfig.mCpuFeatures |= uarm::CPUFeatureFP16;
#endif
    const int blocks = (c.C + B - 1) / B;
    const size_t inCount = size_t(blocks) * c.H * c.W * B, outCount = size_t(blocks) * c.OutH() * c.OutW() * B;
    const std::vector<T> src = RandomData<T>(inCount);
    std::vector<T> dst(outCount);
    if (c.global) {
        uarm::ArmCNNGPool<T, 4> pool;
        pool.Create(contexts.creation, c.kind, 1, c.H * c.W, c.C, B, 0, T(0.f), T(0.f), 0, nullptr, 1);
        for (auto _ : state) {
            pool.Execute(contexts.execution, 1, c.H * c.W, c.C, B, src.data(), dst.data());
            benchmark::ClobberMemory();
        }
    } else {
        uarm::ArmCNNPool2D<T, 4> pool;
        pool.Create(contexts.creation, c.kind, false, 1, c.C, B, c.H, c.W, c.OutH(), c.OutW(), c.k, c.k, c.pad, c.pad,
                    c.pad, c.pad, c.stride, c.stride, 1, 1, 0, T(0.f), T(0.f), 0, nullptr, 1);
        for (auto _ : state) {
            pool.Execute(contexts.execution, 1, c.C, B, c.H, c.W, c.OutH(), c.OutW(), c.pad, c.pad, c.pad, c.pad,
                         src.data(), dst.data());
            benchmark::ClobberMemory();
        }
    }
    bench::ReportTraffic(state, double(inCount + outCount) * sizeof(T));
}

void Pool(benchmark::State& state) {
    Run<float, 4>(state);
}

void PoolHalf(benchmark::State& state) {
    if (!bench::HalfArithmeticAvailable(state)) return;
    Run<KvFloat::Float16, 8>(state);
}

// The reference pooling of case c on its planar fp32 tensor.
void RunReference(benchmark::State& state, const PoolCase& c) {
    const std::vector<float> src = RandomData<float>(size_t(c.C) * c.H * c.W);
    CPUTensor in, out;
    in.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape({1, c.C, c.H, c.W}), StorageDataKindFloat32);
    out.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape({1, c.C, c.OutH(), c.OutW()}), StorageDataKindFloat32);
    std::memcpy(in.Data(), src.data(), src.size() * sizeof(float));
    if (c.global) {
        uref::RefCnnGPool<1, float>::Params p;
        p.poolingKind = c.kind;
        uref::RefCnnGPool<1, float> pool;
        pool.Create(p);
        for (auto _ : state) {
            pool.Execute(out, in);
            benchmark::ClobberMemory();
        }
    } else {
        uref::RefCnnPool2D<1, float>::Params p;
        p.kernelH = p.kernelW = c.k;
        p.strideH = p.strideW = c.stride;
        p.dilationH = p.dilationW = 1;
        p.poolingKind = c.kind;
        uref::RefCnnPool2D<1, float> pool;
        pool.Create(p);
        for (auto _ : state) {
            pool.Execute(out, in, c.pad, c.pad, c.pad, c.pad);
            benchmark::ClobberMemory();
        }
    }
    bench::ReportTraffic(state, double(size_t(c.C) * (size_t(c.H) * c.W + size_t(c.OutH()) * c.OutW())) * 4.0);
}

// The reference pooling of a channel-blocked case.
void Reference(benchmark::State& state) {
    RunReference(state, kCases[state.range(0)]);
}

// Single-threaded cases are timed in CPU time, as the yardsticks are;
// threaded ones in wall time.
void Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"case", "threads"});
    for (int c = 0; c < 4; ++c) b->Args({c, threads});
    if (threads > 1) b->UseRealTime();
}

#if defined(__SSE4_1__)
// One 4-channel block plane of max 3x3 stride 2 pad 1 in MAXPS, the walk of
// the NEON kernel: per output row, four outputs from the nine input columns
// under them, each column reduced over the three rows once. Padded rows and
// columns read a row of the lowest value, as the kernel's padding row.
__attribute__((noinline)) void MaxPool3x3s2PlaneX86(const float* in, const float* lowest, int H, int W, float* out,
                                                    int OH, int OW) {
    for (int oy = 0; oy < OH; ++oy) {
        const int y0 = 2 * oy - 1;
        const float* r[3];
        for (int i = 0; i < 3; ++i) r[i] = (y0 + i < 0 || y0 + i >= H) ? lowest : in + ptrdiff_t(y0 + i) * W * 4;
        const auto column = [&](int x) {
            if (x < 0 || x >= W) return _mm_loadu_ps(lowest);
            const ptrdiff_t o = ptrdiff_t(x) * 4;
            return _mm_max_ps(_mm_max_ps(_mm_loadu_ps(r[0] + o), _mm_loadu_ps(r[1] + o)), _mm_loadu_ps(r[2] + o));
        };
        float* row = out + ptrdiff_t(oy) * OW * 4;
        int ox = 0;
        for (; ox + 4 <= OW; ox += 4) {
            __m128 col[9];
            for (int j = 0; j < 9; ++j) col[j] = column(2 * ox - 1 + j);
            for (int c = 0; c < 4; ++c)
                _mm_storeu_ps(row + ptrdiff_t(ox + c) * 4,
                              _mm_max_ps(_mm_max_ps(col[2 * c], col[2 * c + 1]), col[2 * c + 2]));
        }
        for (; ox < OW; ++ox)
            _mm_storeu_ps(row + ptrdiff_t(ox) * 4,
                          _mm_max_ps(_mm_max_ps(column(2 * ox - 1), column(2 * ox)), column(2 * ox + 1)));
    }
}

// Case 0 of Pool (1x64x112x112 NCHWc4, one thread), same traffic.
void MaxPool3x3s2X86(benchmark::State& state) {
    const PoolCase c = kCases[0];
    const int blocks = (c.C + 3) / 4, OH = c.OutH(), OW = c.OutW();
    const std::vector<float> src = RandomData<float>(size_t(blocks) * c.H * c.W * 4);
    std::vector<float> dst(size_t(blocks) * OH * OW * 4);
    const std::vector<float> lowest(size_t(c.W) * 4, -FLT_MAX);
    for (auto _ : state) {
        for (int k = 0; k < blocks; ++k)
            MaxPool3x3s2PlaneX86(src.data() + size_t(k) * c.H * c.W * 4, lowest.data(), c.H, c.W,
                                 dst.data() + size_t(k) * OH * OW * 4, OH, OW);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(src.size() + dst.size()) * sizeof(float));
}

BENCHMARK(MaxPool3x3s2X86);
#endif

BENCHMARK(Pool)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(Pool)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(PoolHalf)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(PoolHalf)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(Reference)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });

const PoolCase kChannelLastCases[] = {
    {false, 1, 64, 112, 112, 3, 2, 1},
    {false, 1, 256, 20, 20, 5, 1, 2},
    {false, 0, 192, 28, 28, 3, 1, 1},
    {true, 0, 1280, 7, 7, 0, 0, 0},
};

// The fp32 channel-last primitive on case c.
void RunChannelLast(benchmark::State& state, const PoolCase& c, int threads) {
    bench::BenchContexts contexts(threads);
    const size_t inCount = size_t(c.C) * c.H * c.W, outCount = size_t(c.C) * c.OutH() * c.OutW();
    const std::vector<float> src = RandomData<float>(inCount);
    std::vector<float> dst(outCount);
    if (c.global) {
        uarm::ArmCNNGPool<float, 1> pool;
        pool.Create(contexts.creation, c.kind, 1, c.H * c.W, c.C, 0, 0.f, 0.f, 0, nullptr, 1);
        for (auto _ : state) {
            pool.Execute(contexts.execution, 1, c.H * c.W, c.C, src.data(), dst.data());
            benchmark::ClobberMemory();
        }
    } else {
        uarm::ArmCNNPool2D<float, 1> pool;
        pool.Create(contexts.creation, c.kind, false, 1, c.C, c.H, c.W, c.OutH(), c.OutW(), c.k, c.k, c.pad, c.pad,
                    c.pad, c.pad, c.stride, c.stride, 1, 1, 0, 0.f, 0.f, 0, nullptr, 1);
        for (auto _ : state) {
            pool.Execute(contexts.execution, 1, c.C, c.H, c.W, c.OutH(), c.OutW(), c.pad, c.pad, c.pad, c.pad,
                         src.data(), dst.data());
            benchmark::ClobberMemory();
        }
    }
    bench::ReportTraffic(state, double(inCount + outCount) * sizeof(float));
}

// Arguments: case, threads.
void PoolChannelLast(benchmark::State& state) {
    RunChannelLast(state, kChannelLastCases[state.range(0)], int(state.range(1)));
}

// Global average of 1x7x7x1280 int8 codes.
void GlobalInt8ChannelLast(benchmark::State& state) {
    bench::BenchContexts contexts(int(state.range(0)));
    const int C = 1280, spatial = 49;
    std::vector<signed char> src(size_t(C) * spatial), dst(C);
    std::mt19937 rng(1);
    for (signed char& v : src) v = static_cast<signed char>(int(rng() % 256) - 128);
    uarm::ArmCNNGPool<signed char, 2> pool;
    pool.Create(contexts.creation, 0, 1, spatial, C, uarm::ArmPPQuantRange(), uarm::ArmPPAsymmQuantParam());
    for (auto _ : state) {
        pool.Execute(contexts.execution, 1, spatial, C, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(src.size() + dst.size()));
}

// The reference pooling on the planar tensor of a channel-last case.
void ReferenceChannelLast(benchmark::State& state) {
    RunReference(state, kChannelLastCases[state.range(0)]);
}

BENCHMARK(PoolChannelLast)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });
BENCHMARK(PoolChannelLast)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 4); });
BENCHMARK(GlobalInt8ChannelLast)->ArgName("threads")->Arg(1);
BENCHMARK(ReferenceChannelLast)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, 1); });

const PoolCase kInt8Cases[] = {
    {false, 1, 64, 112, 112, 3, 2, 1},
    {false, 1, 128, 56, 56, 2, 2, 0},
    {false, 0, 192, 28, 28, 3, 1, 1},
};

std::vector<signed char> RandomCodes(size_t n) {
    std::mt19937 rng(1);
    std::vector<signed char> v(n);
    for (signed char& x : v) x = static_cast<signed char>(int(rng() % 256) - 128);
    return v;
}

// Arguments: case, threads. Traffic: the int8 input read and output written.
void PoolInt8(benchmark::State& state) {
    const PoolCase c = kInt8Cases[state.range(0)];
    bench::BenchContexts contexts(int(state.range(1)));
    const size_t inCount = size_t(c.C) * c.H * c.W, outCount = size_t(c.C) * c.OutH() * c.OutW();
    const std::vector<signed char> src = RandomCodes(inCount);
    std::vector<signed char> dst(outCount);
    uarm::ArmCNNPool2D<signed char, 2> pool;
    pool.Create(contexts.creation, c.kind, false, 1, c.C, c.H, c.W, c.OutH(), c.OutW(), c.k, c.k, c.pad, c.pad, c.pad,
                c.pad, c.stride, c.stride, 1, 1, uarm::ArmPPQuantRange{8, false}, uarm::ArmPPAsymmQuantParam{1.f, 0});
    for (auto _ : state) {
        pool.Execute(contexts.execution, 1, c.C, c.H, c.W, c.OutH(), c.OutW(), c.pad, c.pad, c.pad, c.pad, src.data(),
                     dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(inCount + outCount));
}

// The fp32 channel-last primitive on an int8 case's shape.
void PoolInt8ShapeFloat(benchmark::State& state) {
    RunChannelLast(state, kInt8Cases[state.range(0)], int(state.range(1)));
}

// The scalar loop of the tests' model (C a multiple of 4, no counted
// padding): every tap tested, averages by round-half-even(float(sum) / n).
__attribute__((noinline)) void ScalarPoolInt8(const PoolCase& c, const signed char* src, signed char* dst) {
    const int OH = c.OutH(), OW = c.OutW();
    for (int oh = 0; oh < OH; ++oh)
        for (int ow = 0; ow < OW; ++ow)
            for (int ch = 0; ch < c.C; ++ch) {
                int sum = 0, count = 0, best = -128;
                for (int ky = 0; ky < c.k; ++ky)
                    for (int kx = 0; kx < c.k; ++kx) {
                        const int ih = oh * c.stride - c.pad + ky, iw = ow * c.stride - c.pad + kx;
                        if (ih < 0 || ih >= c.H || iw < 0 || iw >= c.W) continue;
                        const int code = src[(size_t(ih) * c.W + iw) * c.C + ch];
                        sum += code;
                        ++count;
                        best = std::max(best, code);
                    }
                const float r = count > 0 ? static_cast<float>(1.0 / count) : 0.f;
                dst[(size_t(oh) * OW + ow) * c.C + ch] =
                    static_cast<signed char>(c.kind == 1 ? best : int(std::nearbyint(float(sum) * r)));
            }
}

void PoolInt8Scalar(benchmark::State& state) {
    const PoolCase c = kInt8Cases[state.range(0)];
    const size_t inCount = size_t(c.C) * c.H * c.W, outCount = size_t(c.C) * c.OutH() * c.OutW();
    const std::vector<signed char> src = RandomCodes(inCount);
    std::vector<signed char> dst(outCount);
    for (auto _ : state) {
        ScalarPoolInt8(c, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(inCount + outCount));
}

void Int8Cases(benchmark::internal::Benchmark* b, int threads) {
    b->ArgNames({"case", "threads"});
    for (int c = 0; c < 3; ++c) b->Args({c, threads});
    if (threads > 1) b->UseRealTime();
}

BENCHMARK(PoolInt8)->Apply([](benchmark::internal::Benchmark* b) { Int8Cases(b, 1); });
BENCHMARK(PoolInt8)->Apply([](benchmark::internal::Benchmark* b) { Int8Cases(b, 4); });
BENCHMARK(PoolInt8ShapeFloat)->Apply([](benchmark::internal::Benchmark* b) { Int8Cases(b, 1); });
BENCHMARK(PoolInt8Scalar)->Apply([](benchmark::internal::Benchmark* b) { Int8Cases(b, 1); });

} // namespace
