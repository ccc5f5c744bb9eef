// Same-type relayout, permute and channel shuffle at 1 and 4 threads, as
// bytes/s and a share of memcpy moving the same traffic (source read once,
// destination written once, padding lanes included where a layout has them):
//   NCHW <-> NCHWc4 fp32 of 1x32x112x112 and 1x256x56x56 (block copies),
//   NHWC <-> NCHWc of 1x256x56x56 in 4- and 2-byte elements (tiles of four
//   positions x four blocks; one thread),
//   NCHW -> NHWC fp32 of 1x64x56x56 (one matrix transpose),
//   permute (0, 2, 1, 3) of 1x128x12x64 and 1x512x12x64 fp32 (attention
//   heads: runs of 64),
//   shuffles of two groups of 1x116x28x28, 1x232x14x14, 1x464x7x7 (ShuffleNet
//   V2 stages) and 1x116x112x112 (at least 1 MiB in every type) in fp32 and
//   fp16 channel blocks, int8 padded rows and fp32 channel-last rows;
// and with conversion (one thread where no thread count is named):
//   NCHWc4 fp32 -> NCHWc8 fp16 of 1x256x56x56 (block repacking),
//   NCHW fp32 <-> NHWC fp16 of 1x64x56x56 (converting transposes),
//   NCHW fp32 -> NCHWc8 fp16 and NCHWc8 fp16 -> NCHW fp32 of 1x64x56x56
//   (planes and blocks through 8 x 8 register transposes),
//   NHWC <-> NCHWc between fp32 and fp16 of 1x128x56x56 (runs of 16 or 32
//   channels into whole blocks and back),
//   NCHWc fp32 or fp16 <-> NHWCc4 int8 of 1x128x56x56 (quantising and
//   dequantising tiles of four positions x four blocks),
//   NCHW fp32 -> NHWCc4 int8 of 1x3x224x224 (a quantising transpose);
// on x86, the fp32 quantising and dequantising tiles once more in the host's
// own instructions, to show what the NEON header's emulation costs them.
// The fp16 conversions are lane loops in the host's NEON header, so on x86
// the paths with an fp16 side are recorded, not judged.

#include "../ArmPPBench.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPermute.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"
#include "PP/ArmPP/ArmCNN/UArmCNNShuffleCh.h"

#include <vector>

#if defined(__SSE4_1__)
#include <immintrin.h>
#endif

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

// args: threads, tokens.
void BM_PermuteHeads(benchmark::State& state) {
    const int threads = int(state.range(0)), tokens = int(state.range(1));
    bench::BenchContexts contexts(threads);
    const int extents[] = {1, tokens, 12, 64}, order[] = {0, 2, 1, 3};
    std::vector<float> src(size_t(tokens) * 12 * 64, 1.0f), dst(src.size());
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

// args: threads, direction (0: fp32 blocks -> fp16 blocks, 1: back).
void BM_BlocksToHalfBlocks(benchmark::State& state) {
    const int threads = int(state.range(0)), C = 256, S = 56 * 56;
    const bool back = state.range(1) != 0;
    bench::BenchContexts contexts(threads);
    std::vector<float> full(size_t(C) * S, 1.5f);
    std::vector<KvFloat::Float16> half(size_t(C) * S);
    for (auto _ : state) {
        if (back) {
            uarm::ArmCNNReLayout2D(contexts.execution, full.data(), uarm::ArmCNNLayoutKindNCScB, half.data(),
                                   uarm::ArmCNNLayoutKindNCScB, 1, S, C, threads);
        } else {
            uarm::ArmCNNReLayout2D(contexts.execution, half.data(), uarm::ArmCNNLayoutKindNCScB, full.data(),
                                   uarm::ArmCNNLayoutKindNCScB, 1, S, C, threads);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 6.0 * double(full.size()));
}

// Channel-last float <-> int8 with C a multiple of 4: one contiguous run per
// chunk. args: float element size (4 or 2), direction (0: quantise, 1: back).
void BM_RowsAndPaddedInt8(benchmark::State& state) {
    const int elem = int(state.range(0)), C = 64, S = 56 * 56;
    const bool back = state.range(1) != 0;
    bench::BenchContexts contexts(1);
    std::vector<float> full(size_t(C) * S);
    for (size_t i = 0; i < full.size(); ++i) full[i] = -3.0f + 0.0013f * float(i % 4999);
    std::vector<KvFloat::Float16> half(full.begin(), full.end());
    std::vector<signed char> codes(size_t(C) * S);
    const uarm::ArmPPQuantRange range{8, false};
    const uarm::ArmPPAsymmQuantParam param{0.05f, 3};
    const auto rows = uarm::ArmCNNLayoutKindNSC, padded = uarm::ArmCNNLayoutKindNSCc4;
    for (auto _ : state) {
        if (elem == 4 && !back)
            uarm::ArmCNNReLayout2D(contexts.execution, codes.data(), padded, full.data(), rows, 1, S, C, range, param,
                                   1);
        if (elem == 4 && back)
            uarm::ArmCNNReLayout2D(contexts.execution, full.data(), rows, codes.data(), padded, 1, S, C, range, param,
                                   1);
        if (elem == 2 && !back)
            uarm::ArmCNNReLayout2D(contexts.execution, codes.data(), padded, half.data(), rows, 1, S, C, range, param,
                                   1);
        if (elem == 2 && back)
            uarm::ArmCNNReLayout2D(contexts.execution, half.data(), rows, codes.data(), padded, 1, S, C, range, param,
                                   1);
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, (1.0 + elem) * double(codes.size()));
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

// args: element size, direction (0: NHWC -> NCHWc, 1: back); 1x256x56x56.
void BM_RowsAndBlocks(benchmark::State& state) {
    const int e = int(state.range(0)), C = 256, S = 56 * 56;
    const bool toBlocks = state.range(1) == 0;
    bench::BenchContexts contexts(1);
    std::vector<unsigned char> rows(size_t(C) * S * e, 1), blocks(size_t(BlockedChannels(C, e)) * S * e, 2);
    for (auto _ : state) {
        if (toBlocks) {
            uarm::ArmCNNReLayout2D(contexts.execution, blocks.data(), uarm::ArmCNNLayoutKindNCScB, rows.data(),
                                   uarm::ArmCNNLayoutKindNSC, 1, S, C, e, 1);
        } else {
            uarm::ArmCNNReLayout2D(contexts.execution, rows.data(), uarm::ArmCNNLayoutKindNSC, blocks.data(),
                                   uarm::ArmCNNLayoutKindNCScB, 1, S, C, e, 1);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(rows.size()) + double(blocks.size()));
}

// args: direction: 0 NHWC fp32 -> NCHWc8 fp16, 1 NCHWc8 fp16 -> NHWC fp32,
// 2 NHWC fp16 -> NCHWc4 fp32, 3 NCHWc4 fp32 -> NHWC fp16; 1x128x56x56.
void BM_RowsHalfBlocks(benchmark::State& state) {
    const int C = 128, S = 56 * 56, direction = int(state.range(0));
    bench::BenchContexts contexts(1);
    std::vector<float> floats(size_t(C) * S, 1.5f);
    std::vector<KvFloat::Float16> halves(size_t(C) * S);
    const auto rows = uarm::ArmCNNLayoutKindNSC, blocks = uarm::ArmCNNLayoutKindNCScB;
    for (auto _ : state) {
        switch (direction) {
        case 0: uarm::ArmCNNReLayout2D(contexts.execution, halves.data(), blocks, floats.data(), rows, 1, S, C, 1); break;
        case 1: uarm::ArmCNNReLayout2D(contexts.execution, floats.data(), rows, halves.data(), blocks, 1, S, C, 1); break;
        case 2: uarm::ArmCNNReLayout2D(contexts.execution, floats.data(), blocks, halves.data(), rows, 1, S, C, 1); break;
        default: uarm::ArmCNNReLayout2D(contexts.execution, halves.data(), rows, floats.data(), blocks, 1, S, C, 1);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 6.0 * double(floats.size()));
}

// args: float size (4 fp32, 2 fp16), direction (0: NCHWc -> NHWCc4 int8,
// quantising; 1: back, dequantising); 1x128x56x56.
template<typename F>
void RunBlocksAndPaddedInt8(benchmark::State& state) {
    const int C = 128, S = 56 * 56;
    const bool quantise = state.range(1) == 0;
    bench::BenchContexts contexts(1);
    std::vector<F> blocks(size_t(C) * S);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = F(-3.0f + 0.0013f * float(i % 4999));
    std::vector<signed char> padded(size_t(C) * S, 1);
    const uarm::ArmPPQuantRange range{8, false};
    const uarm::ArmPPAsymmQuantParam param{0.05f, 3};
    for (auto _ : state) {
        if (quantise) {
            uarm::ArmCNNReLayout2D(contexts.execution, padded.data(), uarm::ArmCNNLayoutKindNSCc4, blocks.data(),
                                   uarm::ArmCNNLayoutKindNCScB, 1, S, C, range, param, 1);
        } else {
            uarm::ArmCNNReLayout2D(contexts.execution, blocks.data(), uarm::ArmCNNLayoutKindNCScB, padded.data(),
                                   uarm::ArmCNNLayoutKindNSCc4, 1, S, C, range, param, 1);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, double(sizeof(F) + 1) * double(blocks.size()));
}
void BM_BlocksAndPaddedInt8(benchmark::State& state) {
    if (state.range(0) == 4) {
        RunBlocksAndPaddedInt8<float>(state);
    } else {
        RunBlocksAndPaddedInt8<KvFloat::Float16>(state);
    }
}

#if defined(__SSE4_1__)
// The fp32 quantising and dequantising tiles above written with the host's
// own instructions: the same four positions x sixteen channels a step, the
// same prefetch, the same traffic. The NEON rounding and narrowing steps
// (FCVTNS, SQXTN, SQADD, SMAX, SMIN) become loops of several x86 instructions each in the
// host's NEON header, the x86 forms (CVTPS2DQ, PACKSSDW, PADDSW, PACKSSWB, PMAXSB, PMINSB) are
// one each: the gap between the two figures is what the emulation costs,
// not the tiles. Timing only: CVTPS2DQ turns values beyond the int32 range
// into INT32_MIN where FCVTNS saturates, so the codes of such values differ.
__attribute__((noinline)) void QuantizeBlocksX86(signed char* dst, const float* src, int S, int C, float reciprocal,
                                                 int zeroPoint) {
    const ptrdiff_t blockStride = ptrdiff_t(S) * 4;
    const __m128 r = _mm_set1_ps(reciprocal);
    const __m128i zp = _mm_set1_epi16(int16_t(zeroPoint));
    const __m128i lo = _mm_set1_epi8(-128), hi = _mm_set1_epi8(127); // the 8-bit range's clamp
    for (int c0 = 0; c0 < C; c0 += 16) {
        const float* group = src + ptrdiff_t(c0 / 4) * blockStride;
        for (int s = 0; s + 4 <= S; s += 4) {
            const float* lanes = group + ptrdiff_t(s) * 4;
            for (int j = 0; j < 4; ++j) __builtin_prefetch(lanes + j * blockStride + 32, 0, 3);
            for (int i = 0; i < 4; ++i) {
                __m128i q[4];
                for (int j = 0; j < 4; ++j)
                    q[j] = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(lanes + i * 4 + j * blockStride), r));
                const __m128i low = _mm_adds_epi16(_mm_packs_epi32(q[0], q[1]), zp);
                const __m128i high = _mm_adds_epi16(_mm_packs_epi32(q[2], q[3]), zp);
                const __m128i codes = _mm_min_epi8(_mm_max_epi8(_mm_packs_epi16(low, high), lo), hi);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (ptrdiff_t(s) + i) * C + c0), codes);
            }
        }
    }
}

__attribute__((noinline)) void DequantizeBlocksX86(float* dst, const signed char* src, int S, int C, float scale,
                                                   int zeroPoint) {
    const ptrdiff_t blockStride = ptrdiff_t(S) * 4;
    const __m128 k = _mm_set1_ps(scale);
    const __m128i zp = _mm_set1_epi16(int16_t(zeroPoint));
    for (int s0 = 0; s0 + 4 <= S; s0 += 4)
        for (int c0 = 0; c0 < C; c0 += 16) {
            float* lanes = dst + ptrdiff_t(c0 / 4) * blockStride + ptrdiff_t(s0) * 4;
            for (int i = 0; i < 4; ++i) {
                const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (ptrdiff_t(s0) + i) * C + c0));
                const __m128i low = _mm_sub_epi16(_mm_cvtepi8_epi16(q), zp);
                const __m128i high = _mm_sub_epi16(_mm_cvtepi8_epi16(_mm_srli_si128(q, 8)), zp);
                const __m128i d[4] = {_mm_cvtepi16_epi32(low), _mm_cvtepi16_epi32(_mm_srli_si128(low, 8)),
                                      _mm_cvtepi16_epi32(high), _mm_cvtepi16_epi32(_mm_srli_si128(high, 8))};
                for (int j = 0; j < 4; ++j)
                    _mm_storeu_ps(lanes + i * 4 + j * blockStride, _mm_mul_ps(_mm_cvtepi32_ps(d[j]), k));
            }
        }
}

void BM_BlocksAndPaddedInt8X86(benchmark::State& state) {
    const int C = 128, S = 56 * 56;
    const bool quantise = state.range(0) == 0;
    std::vector<float> blocks(size_t(C) * S);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = -3.0f + 0.0013f * float(i % 4999);
    std::vector<signed char> padded(size_t(C) * S, 1);
    for (auto _ : state) {
        if (quantise) {
            QuantizeBlocksX86(padded.data(), blocks.data(), S, C, 1.0f / 0.05f, 3);
        } else {
            DequantizeBlocksX86(blocks.data(), padded.data(), S, C, 0.05f, 3);
        }
        benchmark::ClobberMemory();
    }
    bench::ReportTraffic(state, 5.0 * double(blocks.size()));
}
#endif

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
    for (const auto& cs : {std::pair<int, int>{116, 28 * 28}, {232, 14 * 14}, {464, 7 * 7}, {116, 112 * 112}})
        b->Args({Threads, cs.first, cs.second});
}

BENCHMARK(BM_PlanesAndBlocks)->Apply(PlanesAndBlocksArgs<1>);
BENCHMARK(BM_PlanesAndBlocks)->Apply(PlanesAndBlocksArgs<4>)->UseRealTime();
BENCHMARK(BM_PlanesToChannelLast)->ArgName("threads")->Arg(1);
BENCHMARK(BM_PlanesToChannelLast)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK(BM_BlocksToHalfBlocks)->ArgNames({"threads", "back"})->Args({1, 0})->Args({1, 1});
BENCHMARK(BM_BlocksToHalfBlocks)->ArgNames({"threads", "back"})->Args({4, 0})->Args({4, 1})->UseRealTime();
BENCHMARK(BM_RowsAndPaddedInt8)->ArgNames({"float", "back"})->Args({4, 0})->Args({4, 1})->Args({2, 0})->Args({2, 1});
BENCHMARK(BM_PlanesHalfRows)->ArgNames({"threads", "back"})->Args({1, 0})->Args({1, 1});
BENCHMARK(BM_PlanesHalfRows)->ArgNames({"threads", "back"})->Args({4, 0})->Args({4, 1})->UseRealTime();
BENCHMARK(BM_PlanesHalfBlocks)->ArgNames({"threads", "back"})->Args({1, 0})->Args({1, 1});
BENCHMARK(BM_PlanesToPaddedInt8)->ArgName("threads")->Arg(1);
BENCHMARK(BM_PlanesToPaddedInt8)->ArgName("threads")->Arg(4)->UseRealTime();
BENCHMARK(BM_PermuteHeads)->ArgNames({"threads", "tokens"})->Args({1, 128})->Args({1, 512});
BENCHMARK(BM_PermuteHeads)->ArgNames({"threads", "tokens"})->Args({4, 128})->Args({4, 512})->UseRealTime();
BENCHMARK(BM_RowsAndBlocks)->ArgNames({"elem", "back"})->Args({4, 0})->Args({4, 1})->Args({2, 0})->Args({2, 1});
BENCHMARK(BM_RowsHalfBlocks)->ArgName("direction")->DenseRange(0, 3);
BENCHMARK(BM_BlocksAndPaddedInt8)->ArgNames({"float", "back"})->Args({4, 0})->Args({4, 1})->Args({2, 0})->Args({2, 1});
#if defined(__SSE4_1__)
BENCHMARK(BM_BlocksAndPaddedInt8X86)->ArgName("back")->Arg(0)->Arg(1);
#endif
BENCHMARK_TEMPLATE(BM_Shuffle, float, 4)->Apply(ShuffleArgs<1>);
BENCHMARK_TEMPLATE(BM_Shuffle, float, 4)->Apply(ShuffleArgs<4>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Shuffle, KvFloat::Float16, 4)->Apply(ShuffleArgs<1>);
BENCHMARK_TEMPLATE(BM_Shuffle, KvFloat::Float16, 4)->Apply(ShuffleArgs<4>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Shuffle, signed char, 2)->Apply(ShuffleArgs<1>);
BENCHMARK_TEMPLATE(BM_Shuffle, signed char, 2)->Apply(ShuffleArgs<4>)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Shuffle, float, 1)->Apply(ShuffleArgs<1>);
BENCHMARK_TEMPLATE(BM_Shuffle, float, 1)->Apply(ShuffleArgs<4>)->UseRealTime();

} // namespace
