// The channel-blocked activation block kernels on one thread, against memcpy
// of the same traffic: NCScB feature maps of 1x144x56x56 and 1x192x40x40,
// ReLU, ReLUN(0, 6), HSwish, Sigmoid, Swish, GELU and the approximate kinds,
// each as the 2-D member over whole planes, the 2-D member over the interior
// window (one pixel off every edge, as a padded convolution output), and the
// 1-D member over whole planes. fp16 runs the same cases; on x86 the NEON
// header computes half arithmetic as lane loops, so those figures are only
// recorded.

#include <random>
#include <vector>

#include "../ArmPPBench.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"

namespace {

using namespace kova;

struct Shape {
    int C, H, W;
};
const Shape kShapes[] = {{144, 56, 56}, {192, 40, 40}};

enum Mode { kWholePlanes2D = 0, kInterior2D = 1, kWholePlanes1D = 2 };

template<typename T>
std::vector<T> RandomData(size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-6.f, 6.f);
    std::vector<T> v(n);
    for (auto& x : v) x = T(dist(rng));
    return v;
}

// Arguments: kind, alpha, beta, shape index, mode.
template<typename T, int B, typename Select1D, typename Select2D>
void Run(benchmark::State& state, Select1D select1D, Select2D select2D) {
    const int kind = int(state.range(0));
    const T alpha(float(state.range(1))), beta(float(state.range(2)));
    const Shape shape = kShapes[state.range(3)];
    const int mode = int(state.range(4));
    const int blocks = (shape.C + B - 1) / B;
    const size_t n = size_t(blocks) * shape.H * shape.W * B;
    const std::vector<T> src = RandomData<T>(n);
    std::vector<T> dst(n);
    auto f1 = select1D(kind);
    auto f2 = select2D(kind);
    size_t vectors = size_t(blocks) * shape.H * shape.W;
    for (auto _ : state) {
        if (mode == kWholePlanes2D) {
            f2(shape.H, shape.W, blocks, shape.H, shape.W, alpha, beta, nullptr, 0, dst.data(), src.data());
        } else if (mode == kInterior2D) {
            const size_t first = (size_t(shape.W) + 1) * B;
            f2(shape.H, shape.W, blocks, shape.H - 2, shape.W - 2, alpha, beta, nullptr, 0, dst.data() + first,
               src.data() + first);
        } else {
            f1(shape.H * shape.W, blocks, shape.H * shape.W, alpha, beta, nullptr, 0, dst.data(), src.data());
        }
        benchmark::ClobberMemory();
    }
    if (mode == kInterior2D) vectors = size_t(blocks) * (shape.H - 2) * (shape.W - 2);
    bench::ReportTraffic(state, 2.0 * double(vectors) * B * sizeof(T));
}

void Block(benchmark::State& state) {
    Run<float, 4>(state, uarm::fp32::SelectActivationKernel_Block_NCScB, uarm::fp32::SelectActivation2DKernel_Block_NCScB);
}

void BlockHalf(benchmark::State& state) {
    if (!bench::HalfArithmeticAvailable(state)) return;
    Run<KvFloat::Float16, 8>(state, uarm::fp16::SelectActivationKernel_Block_NCScB,
                             uarm::fp16::SelectActivation2DKernel_Block_NCScB);
}

void Cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "alpha", "beta", "shape", "mode"});
    for (int shape = 0; shape < 2; ++shape)
        for (int mode : {kWholePlanes2D, kInterior2D, kWholePlanes1D}) {
            b->Args({10, 0, 0, shape, mode}); // ReLU
            b->Args({11, 0, 6, shape, mode}); // ReLUN(0, 6)
            b->Args({6, 0, 0, shape, mode});  // HSwish
            b->Args({13, 0, 0, shape, mode}); // Sigmoid
            b->Args({45, 0, 0, shape, mode}); // approximate Sigmoid
            b->Args({16, 1, 0, shape, mode}); // Swish
            b->Args({48, 1, 0, shape, mode}); // approximate Swish
            b->Args({20, 0, 0, shape, mode}); // GELU
            b->Args({52, 0, 0, shape, mode}); // approximate GELU
            b->Args({17, 1, 1, shape, mode}); // Tanh
            b->Args({49, 1, 1, shape, mode}); // approximate Tanh
        }
}

BENCHMARK(Block)->Apply(Cases);
BENCHMARK(BlockHalf)->Apply(Cases);

} // namespace
