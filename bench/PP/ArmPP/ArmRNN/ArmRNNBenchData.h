#pragma once

// What the GRU and LSTM benchmarks share: the bidirectional speech-model
// layer they run (T 80, I 256, H 128, Sigmoid and Tanh), its random weights,
// the cell's FLOP count and the argument table.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/KvFloat.h"

namespace kova {
namespace bench {

constexpr int kRnnT = 80, kRnnI = 256, kRnnH = 128, kRnnD = 2;

// n values uniform in [-scale, scale), the same for the same seed.
inline std::vector<float> ArmRNNRandomFloats(size_t n, uint32_t seed, float scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> v(n);
    for (float& e : v) e = dist(rng);
    return v;
}

inline std::vector<KvFloat::Float16> ArmRNNHalves(const std::vector<float>& v) {
    return std::vector<KvFloat::Float16>(v.begin(), v.end());
}

// GFLOP of the whole cell of `gates` gates at batch B: the input projection
// plus the recurrence products (the gate arithmetic is not counted).
inline double ArmRNNCellFlops(int B, int gates) {
    return 2.0 * kRnnT * B * kRnnD * double(gates) * kRnnH * (double(kRnnI) + double(kRnnH));
}

// The layer of a cell of `gates` gates and `biasGates` bias rows of H per
// direction, with `kinds` (per direction) and constants 1.
struct ArmRNNLayer {
    ArmRNNLayer(int gates, int biasGates, std::vector<int> kindsOfBoth)
        : kinds(std::move(kindsOfBoth)), alphas(kinds.size(), 1.f), betas(kinds.size(), 1.f),
          W(ArmRNNRandomFloats(size_t(kRnnD) * gates * kRnnH * kRnnI, 1, 0.06f)),
          R(ArmRNNRandomFloats(size_t(kRnnD) * gates * kRnnH * kRnnH, 2, 0.08f)),
          bias(ArmRNNRandomFloats(size_t(kRnnD) * biasGates * kRnnH, 3, 0.1f)) {}

    std::vector<int> kinds;
    std::vector<float> alphas, betas, W, R, bias;
};

// Batch 1 and 16 on `threads` threads, each with the fast and the generic
// routine when `routines`. Single-threaded cases in CPU time (the machine
// may be shared), threaded ones in real time.
inline void ArmRNNCases(benchmark::internal::Benchmark* b, bool routines, int threads) {
    b->ArgNames(routines ? std::vector<std::string>{"B", "threads", "generic"}
                         : std::vector<std::string>{"B", "threads"});
    for (int B : {1, 16}) {
        if (routines) {
            b->Args({B, threads, 0});
            b->Args({B, threads, 1});
        } else {
            b->Args({B, threads});
        }
    }
    if (threads > 1) b->UseRealTime();
}

} // namespace bench
} // namespace kova
