// Peak memory of the demo's super-resolution net (BenchModels.h) on a large
// image, 2048 x 2048 pixels (an 8192 x 8192 output) by default: compiled and
// run once on the reference kernels (channel-first), once on the ARM kernel
// sets (channel-blocked, the one-channel last layer channel-last) and once on
// the channel-last ARM set alone. The ARM transposed convolutions keep one
// block of columns at a time instead of the whole column matrix (1 GiB for
// the last layer here). Each case starts from a reset of the process's
// resident peak (/proc/self/clear_refs) after the previous case's memory went
// back. The goal: the ARM kernels' peak within twice the reference kernels'.
//
// Counters:
//   peak_MB    the resident peak of the process during the case
//   start_MB   the resident set when the case started
// Options after Google Benchmark's own: --size N (the image's side).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "BenchModels.h"
#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "Foundation/KvDevice.h"

namespace {

using namespace kova;
using namespace kova::dnn;

int gSize = 2048;

// A field of /proc/self/status in kB (VmHWM: the resident peak, VmRSS: now).
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == field) {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

bool RegisterReferenceNchw(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    floatLayout = TensorLayoutKindNCHW;
    return true;
}

bool RegisterArmChannelLast(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNHWC, float>::Register(device);
    floatLayout = TensorLayoutKindNHWC;
    return true;
}

void BM_SuperResPeakMemory(benchmark::State& state, DnnKernelRegistrar kernels) {
    for (auto _ : state) {
        // Whatever the last case freed goes back to the system first.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long startKb = StatusKb("VmRSS:");
        {
            const kova_bench::SuperResNet net(gSize);
            DnnInferenceOptions options;
            options.threadCount = 1;
            options.precisionLevel = 4;
            DnnInferenceModel model;
            DnnInferenceSession session;
            const Status created = model.Create(net.model, options, nullptr, kernels, nullptr, nullptr);
            if (!created.IsOk() || !session.Create(model).IsOk()) {
                state.SkipWithError(created.FullDesc().c_str());
                return;
            }
            CPUTensor image;
            image.Create(KvDevice::CPUDevice::DefaultDevice(), TensorShape{1, 1, gSize, gSize},
                         StorageDataKindUInt8);
            for (int64_t i = 0; i < image.ElementCount(); ++i) image.DataAs<uint8_t>()[i] = uint8_t(i * 37 + i / 4093);
            std::map<std::string, CPUTensor> outputs;
            const Status ran = session.Run({{"image", image}}, outputs, false);
            if (!ran.IsOk()) {
                state.SkipWithError(ran.FullDesc().c_str());
                return;
            }
        }
        state.counters["peak_MB"] = double(StatusKb("VmHWM:")) / 1024.0;
        state.counters["start_MB"] = double(startKb) / 1024.0;
    }
}

BENCHMARK_CAPTURE(BM_SuperResPeakMemory, reference_NCHW, RegisterReferenceNchw)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuperResPeakMemory, arm_sets, RegisterArmKernelSets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SuperResPeakMemory, arm_NHWC, RegisterArmChannelLast)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0) gSize = std::atoi(argv[i + 1]);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
