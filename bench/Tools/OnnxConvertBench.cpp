// The ONNX import of a model with ~100 MB of weights: a chain of 25 MatMul
// layers with 1024 x 1024 fp32 weights, each followed by a Relu, written once
// into the temporary folder. Counters:
//   - ConvertOnnx: time of one import with the loader's options, and the
//     process's peak resident memory during it above what it held before,
//     in MB and as a multiple of the weights' size ("peak_over_weights"):
//     the file's bytes, the parsed message and the model graph each hold the
//     weights at most once;
//   - LoadFromCache: time to load the converted model from the loader's
//     cache file and compile it (no conversion).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxToKova.h"
#include "onnx/onnx.pb.h"

namespace {

using namespace kova;

constexpr int kLayers = 25;
constexpr int kWidth = 1024;
constexpr double kWeightBytes = double(kLayers) * kWidth * kWidth * sizeof(float);

// Quiet INFO: the import logs its statistics on every run.
class Silence : public KvLogging::Logger {
public:
    Silence() : Logger(KvLogging::LogSeverityInfo) {}
    void Write(const char*, bool) override {}
    void Flush() override {}
};

std::string Folder() {
    static const std::string folder = [] {
        char templ[] = "/tmp/kova_onnx_bench_XXXXXX";
        const char* made = mkdtemp(templ);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

const std::string& ModelPath() {
    static const std::string path = [] {
        onnx::ModelProto model;
        auto* opset = model.add_opset_import();
        opset->set_domain("");
        opset->set_version(13);
        onnx::GraphProto* graph = model.mutable_graph();
        onnx::ValueInfoProto* input = graph->add_input();
        input->set_name("x");
        input->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
        auto* shape = input->mutable_type()->mutable_tensor_type()->mutable_shape();
        shape->add_dim()->set_dim_value(1);
        shape->add_dim()->set_dim_value(kWidth);
        std::string previous = "x";
        std::vector<float> values(static_cast<size_t>(kWidth) * kWidth);
        for (int layer = 0; layer < kLayers; ++layer) {
            for (size_t k = 0; k < values.size(); ++k) values[k] = float((k * 7 + layer) % 13) / 1300.0f;
            const std::string w = "w" + std::to_string(layer);
            onnx::TensorProto* init = graph->add_initializer();
            init->set_name(w);
            init->set_data_type(onnx::TensorProto::FLOAT);
            init->add_dims(kWidth);
            init->add_dims(kWidth);
            init->set_raw_data(std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
            const std::string product = "mm" + std::to_string(layer), relu = "relu" + std::to_string(layer);
            onnx::NodeProto* matmul = graph->add_node();
            matmul->set_op_type("MatMul");
            matmul->set_name(product);
            matmul->add_input(previous);
            matmul->add_input(w);
            matmul->add_output(product);
            onnx::NodeProto* act = graph->add_node();
            act->set_op_type("Relu");
            act->set_name(relu);
            act->add_input(product);
            act->add_output(relu);
            previous = relu;
        }
        graph->add_output()->set_name(previous);
        const std::string file = Folder() + "/chain.onnx";
        std::ofstream out(file, std::ios::binary);
        model.SerializeToOstream(&out);
        return file;
    }();
    return path;
}

// VmHWM (peak resident set) in kB; writing "5" to clear_refs restarts it.
long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

dnn::OnnxToKovaOptions LoaderOptions() {
    dnn::OnnxToKovaOptions options;
    options.quantize = true;
    options.keepNames = true;
    return options;
}

void BM_ConvertOnnx(benchmark::State& state) {
    Silence silence;
    KvLogging::SetLogger(KvLogging::LogSeverityInfo, &silence);
    const std::string& path = ModelPath();
    double peakMb = 0.0;
    for (auto _ : state) {
        const long before = ResidentKb();
        ResetPeak();
        dnn::DnnModel model;
        const Status status = onnxtokova::OnnxToKova(path, model, LoaderOptions());
        if (!status.IsOk()) {
            state.SkipWithError(status.FullDesc().c_str());
            break;
        }
        peakMb = std::max(peakMb, double(PeakKb() - before) / 1024.0);
        benchmark::DoNotOptimize(model.readOnlyOperands.data());
    }
    KvLogging::ResetLogger(KvLogging::LogSeverityInfo);
    state.counters["weights_MB"] = kWeightBytes / (1024.0 * 1024.0);
    state.counters["peak_MB"] = peakMb;
    state.counters["peak_over_weights"] = peakMb * 1024.0 * 1024.0 / kWeightBytes;
}
BENCHMARK(BM_ConvertOnnx)->Unit(benchmark::kMillisecond)->Iterations(3);

bool RegisterReferenceNoLayout(dnn::DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    dnn::DnnFpKernelRegistererCpu<dnn::DnnImplKindReference, dnn::DnnAllKernels, TensorLayoutKindNCHW, float>::Register(
        device);
    floatLayout = TensorLayoutKindNCHW;
    return true;
}

void BM_LoadFromCache(benchmark::State& state) {
    Silence silence;
    KvLogging::SetLogger(KvLogging::LogSeverityInfo, &silence);
    onnxtokova::InstallOnnxImporter();
    dnn::DnnInferenceOptions options;
    options.cachePath = Folder() + "/cache_";
    {
        // The first load converts and writes the cache.
        dnn::DnnInferenceModel model;
        const Status status =
            model.CreateFromFile(ModelPath(), options, {}, nullptr, RegisterReferenceNoLayout, nullptr, nullptr);
        if (!status.IsOk()) {
            state.SkipWithError(status.FullDesc().c_str());
            KvLogging::ResetLogger(KvLogging::LogSeverityInfo);
            return;
        }
    }
    // Without an importer only the cache can answer.
    dnn::SetOnnxImporter(nullptr);
    for (auto _ : state) {
        dnn::DnnInferenceModel model;
        const Status status =
            model.CreateFromFile(ModelPath(), options, {}, nullptr, RegisterReferenceNoLayout, nullptr, nullptr);
        if (!status.IsOk()) {
            state.SkipWithError(status.FullDesc().c_str());
            break;
        }
    }
    onnxtokova::InstallOnnxImporter();
    KvLogging::ResetLogger(KvLogging::LogSeverityInfo);
}
BENCHMARK(BM_LoadFromCache)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
