// The ARM kernel sets: registering each set on a new device (goal: under
// 1 ms each), and compiling the demo's super-resolution net on all ARM sets
// and on the fp32 channel-first reference set, as the demo loads it (kernel
// sets registered, every kernel created and compiled, memory planned).
// Times in microseconds.

// First: the counting allocator defines the malloc family before any
// header declares it (SessionBench.h counts with it).
#include "AllocationCounter.h"
#include "BenchModels.h"
#include "SessionBench.h"

#include <benchmark/benchmark.h>

#include "DNN/Device/CPU/ARM/DnnImplArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "Foundation/KvLogging.h"

namespace {

using namespace kova;
using namespace kova::dnn;

template<typename Set>
void BM_RegisterSet(benchmark::State& state) {
    size_t entries = 0;
    for (auto _ : state) {
        DnnCpuDevice device;
        Set::Register(device);
        entries = device.KernelRegistry().size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

template<ETensorLayoutKind L, typename T>
using ArmFp = DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, L, T>;
template<ETensorLayoutKind L>
using ArmS8 = DnnS8KernelRegistererCpu<DnnImplKindArm, DnnAllKernels, L>;

BENCHMARK(BM_RegisterSet<DnnGeKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNoLayout>>)
    ->Name("Register/general_NoLayout")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterSet<ArmFp<TensorLayoutKindNoLayout, float>>)
    ->Name("Register/fp32_NoLayout")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterSet<ArmFp<TensorLayoutKindNCHW, float>>)
    ->Name("Register/fp32_NCHW")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterSet<ArmFp<TensorLayoutKindNCHWcB, float>>)
    ->Name("Register/fp32_NCHWcB")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterSet<ArmFp<TensorLayoutKindNHWC, float>>)
    ->Name("Register/fp32_NHWC")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterSet<ArmFp<TensorLayoutKindNoLayout, KvFloat::Float16>>)
    ->Name("Register/fp16_NoLayout")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterSet<ArmFp<TensorLayoutKindNCHW, KvFloat::Float16>>)
    ->Name("Register/fp16_NCHW")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterSet<ArmFp<TensorLayoutKindNCHWcB, KvFloat::Float16>>)
    ->Name("Register/fp16_NCHWcB")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterSet<ArmFp<TensorLayoutKindNHWC, KvFloat::Float16>>)
    ->Name("Register/fp16_NHWC")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterSet<ArmS8<TensorLayoutKindNoLayout>>)
    ->Name("Register/int8_NoLayout")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegisterSet<ArmS8<TensorLayoutKindNHWCc4>>)->Name("Register/int8_NHWCc4")->Unit(benchmark::kMicrosecond);

// Every ARM set as the demo registers them, on a device with the ARM flavour.
void BM_RegisterAllArmSets(benchmark::State& state) {
    size_t entries = 0;
    for (auto _ : state) {
        DnnCpuDevice device;
        device.SetCpuImpl(new DnnDeviceImplArm(device), DnnImplKindArm);
        device.GetCpuImpl()->Initialize();
        ETensorLayoutKind int8Layout, floatLayout;
        bool fp16 = false;
        RegisterArmKernelSets(device, int8Layout, floatLayout, fp16);
        entries = device.KernelRegistry().size();
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_RegisterAllArmSets)->Name("Register/all_ARM_sets")->Unit(benchmark::kMicrosecond);

bool RegisterReferenceNchw(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    floatLayout = TensorLayoutKindNCHW;
    return true;
}

// Creating the inference model: kernel sets, compilation with the layout
// passes, one kernel per operator (the ARM convolutions pack their filters),
// memory planning.
void CompileSuperRes(benchmark::State& state, DnnKernelRegistrar kernels) {
    kova_bench::SilentLogs silent;
    const kova_bench::SuperResNet net;
    DnnInferenceOptions options;
    options.threadCount = 1;
    options.precisionLevel = 3;
    for (auto _ : state) {
        DnnInferenceModel model;
        if (!model.Create(net.model, options, nullptr, kernels, nullptr, nullptr).IsOk()) {
            state.SkipWithError("the net does not compile");
            return;
        }
    }
}

void BM_CompileSuperResArm(benchmark::State& state) {
    CompileSuperRes(state, RegisterArmKernelSets);
}
BENCHMARK(BM_CompileSuperResArm)->Name("CompileSuperRes/ARM_sets")->Unit(benchmark::kMicrosecond);

void BM_CompileSuperResReference(benchmark::State& state) {
    CompileSuperRes(state, RegisterReferenceNchw);
}
BENCHMARK(BM_CompileSuperResReference)->Name("CompileSuperRes/reference_NCHW")->Unit(benchmark::kMicrosecond);

} // namespace
