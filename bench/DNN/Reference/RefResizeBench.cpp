// Bilinear x2 resize of a 1x64x256x256 fp32 map through the reference
// algorithm, channel-first and channel-last, with half-pixel centres (the
// usual upsampling layer) and with aligned corners. The coordinate records
// are built once per image; the pixel loops only index them, with no
// allocation or virtual call per pixel. Nearest x2 is there for comparison.

#include "DNN/Reference/URefCnnResize2D.h"

#include <benchmark/benchmark.h>

namespace {

using kova::CPUTensor;
using kova::TensorShape;

CPUTensor Make(const TensorShape& shape) {
    CPUTensor t;
    t.Create(kova::KvDevice::CPUDevice::DefaultDevice(), shape, kova::StorageDataKindFloat32);
    auto* p = t.DataAs<float>();
    for (int64_t i = 0; i < t.ElementCount(); ++i) p[i] = static_cast<float>(i % 251) * 0.25f;
    return t;
}

template<int L>
void BM_RefResize2x(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const bool alignCorners = state.range(1) != 0;
    const TensorShape inShape = L == 1 ? TensorShape{1, 64, 256, 256} : TensorShape{1, 256, 256, 64};
    const TensorShape outShape = L == 1 ? TensorShape{1, 64, 512, 512} : TensorShape{1, 512, 512, 64};
    CPUTensor in = Make(inShape);
    CPUTensor out = Make(outShape);
    kova::uref::RefCnnResize2D<L, float> resize;
    kova::uref::RefCnnResize2DParams params;
    params.resizeKind = kind;
    params.alignCorners = alignCorners;
    params.halfPixel = !alignCorners;
    if (!resize.Create(params)) state.SkipWithError("Create failed");
    for (auto _ : state) {
        if (!resize.Execute(out, in)) state.SkipWithError("Execute failed");
        benchmark::DoNotOptimize(out.Data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (in.ElementCount() + out.ElementCount()) * int64_t(sizeof(float)));
}
// Args: resize kind (0 nearest, 1 bilinear), aligned corners.
BENCHMARK_TEMPLATE(BM_RefResize2x, 1)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RefResize2x, 2)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Unit(benchmark::kMillisecond);

} // namespace
