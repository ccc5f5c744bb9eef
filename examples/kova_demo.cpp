// The library's demo program: loads a model (.kova, or .onnx through the
// importer with its converted-model cache), runs it on the CPU and prints
// what it is and what it computes, with timings.
//
//   kova_demo model.kova|model.onnx [input.npy | name=input.npy ...]
//             [--threads N] [--runs N] [--save DIR] [--cache PREFIX] [--sdk]
//
// Inputs without a file get seeded values. Each output is printed with its
// shape, data kind, first values and a checksum; --save writes each output to
// DIR/<name>.npy (names escaped to safe file names) for comparison with other
// runtimes. The engine path runs the fp32 channel-first reference kernels
// with the custom operators' kernels; --sdk loads through the public
// interface (kovaapi::dnn) and its kernel selection instead.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CustomOps/CustomOpsRegistry.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensor.h"
#include "Foundation/Utils/Python/NumPy/UNumPyTensorHelpers.h"
#include "kovaapi/KvApiDnn.h"
#if KOVA_DEMO_ONNX
#include "Tools/OnnxToKova/OnnxToKova.h"
#endif

using namespace kova;
using namespace kova::dnn;
using Clock = std::chrono::steady_clock;

namespace {

struct Args {
    std::string model;
    std::vector<std::string> positionalInputs;
    std::map<std::string, std::string> namedInputs;
    int threads = 1;
    int runs = 10;
    std::string saveDir;
    std::string cachePrefix;
    bool sdk = false;
};

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

bool ParsePositive(const char* text, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > 1000000) return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseArgs(int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--threads" && hasValue) {
            if (!ParsePositive(argv[++i], args.threads)) return false;
        } else if (a == "--runs" && hasValue) {
            if (!ParsePositive(argv[++i], args.runs)) return false;
        } else if (a == "--save" && hasValue) {
            args.saveDir = argv[++i];
        } else if (a == "--cache" && hasValue) {
            args.cachePrefix = argv[++i];
        } else if (a == "--sdk") {
            args.sdk = true;
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else if (args.model.empty()) {
            args.model = a;
        } else if (a.find('=') != std::string::npos) {
            args.namedInputs[a.substr(0, a.find('='))] = a.substr(a.find('=') + 1);
        } else {
            args.positionalInputs.push_back(a);
        }
    }
    return !args.model.empty();
}

// Letters, digits, '-', '_' and inner dots stay; every other byte becomes
// %XX, so no name reaches outside the folder or collides with another.
std::string SafeFileName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size() && out.size() < 200; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = std::isalnum(c) || c == '-' || c == '_' || (c == '.' && i != 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out.empty() ? "%" : out;
}

// The description's inputs, in byte order of the names.
struct InputSpec {
    std::string name;
    std::vector<int> shape;
    int dataKind;
};

// Seeded values: 8-bit inputs over their range, floats in [-1, 1], other
// integers in [0, 7); a size the model leaves open becomes 1.
bool FillSeeded(void* data, int dataKind, int64_t count, std::mt19937& rng) {
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::uniform_int_distribution<int> byte(0, 255), small(0, 6);
    for (int64_t i = 0; i < count; ++i) {
        switch (dataKind) {
        case StorageDataKindUInt8: static_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(byte(rng)); break;
        case StorageDataKindInt8: static_cast<int8_t*>(data)[i] = static_cast<int8_t>(byte(rng) - 128); break;
        case StorageDataKindFloat32: static_cast<float*>(data)[i] = uniform(rng); break;
        case StorageDataKindFloat16: static_cast<uint16_t*>(data)[i] = KvFloat::FloatToHalfBits(uniform(rng)); break;
        case StorageDataKindInt32: static_cast<int32_t*>(data)[i] = small(rng); break;
        case StorageDataKindInt64: static_cast<int64_t*>(data)[i] = small(rng); break;
        default: return false;
        }
    }
    return true;
}

// The input file for `name`, or "" for seeded values.
std::string InputFile(const Args& args, const std::vector<InputSpec>& inputs, size_t index) {
    const auto named = args.namedInputs.find(inputs[index].name);
    if (named != args.namedInputs.end()) return named->second;
    return index < args.positionalInputs.size() ? args.positionalInputs[index] : "";
}

std::string ShapeText(const std::vector<int>& shape) {
    std::string s = "[";
    for (size_t d = 0; d < shape.size(); ++d) s += (d ? ", " : "") + std::to_string(shape[d]);
    return s + "]";
}

double ValueAt(const void* data, int dataKind, int64_t i) {
    switch (dataKind) {
    case StorageDataKindUInt8: return static_cast<const uint8_t*>(data)[i];
    case StorageDataKindInt8: return static_cast<const int8_t*>(data)[i];
    case StorageDataKindUInt16: return static_cast<const uint16_t*>(data)[i];
    case StorageDataKindInt16: return static_cast<const int16_t*>(data)[i];
    case StorageDataKindInt32: return static_cast<const int32_t*>(data)[i];
    case StorageDataKindUInt32: return static_cast<const uint32_t*>(data)[i];
    case StorageDataKindInt64: return static_cast<double>(static_cast<const int64_t*>(data)[i]);
    case StorageDataKindUInt64: return static_cast<double>(static_cast<const uint64_t*>(data)[i]);
    case StorageDataKindFloat16: return KvFloat::HalfBitsToFloat(static_cast<const uint16_t*>(data)[i]);
    case StorageDataKindFloat32: return static_cast<const float*>(data)[i];
    case StorageDataKindFloat64: return static_cast<const double*>(data)[i];
    default: return 0.0;
    }
}

// Shape, kind, the first values and two checksums (sum and sum of absolute values).
void PrintOutput(const std::string& name, const std::vector<int>& shape, int dataKind, const void* data,
                 int64_t count) {
    std::printf("output \"%s\": %s %s\n", name.c_str(), ShapeText(shape).c_str(), GetStorageDataKindName(dataKind));
    if (data == nullptr || count == 0) {
        std::printf("  (no values)\n");
        return;
    }
    double sum = 0, absSum = 0;
    for (int64_t i = 0; i < count; ++i) {
        const double v = ValueAt(data, dataKind, i);
        sum += v;
        absSum += v < 0 ? -v : v;
    }
    std::printf("  first values:");
    for (int64_t i = 0; i < std::min<int64_t>(count, 8); ++i) std::printf(" %.6g", ValueAt(data, dataKind, i));
    std::printf("%s\n  checksum: sum %.9g, sum of |x| %.9g over %lld values\n", count > 8 ? " ..." : "", sum, absSum,
                static_cast<long long>(count));
}

void PrintTimes(const char* loadLabel, double load, double compile, double first, std::vector<double> steady) {
    std::nth_element(steady.begin(), steady.begin() + steady.size() / 2, steady.end());
    if (compile >= 0)
        std::printf("times: load %.3f ms, compile %.3f ms, first run %.3f ms, steady %.3f ms (median of %zu runs)\n",
                    load, compile, first, steady[steady.size() / 2], steady.size());
    else
        std::printf("times: %s %.3f ms, first run %.3f ms, steady %.3f ms (median of %zu runs)\n", loadLabel, load,
                    first, steady[steady.size() / 2], steady.size());
}

bool PrepareSaveDir(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error || !std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "cannot use %s as the output folder\n", dir.c_str());
        return false;
    }
    return true;
}

// The engine path: when compilation starts, the CPU callback runs; its time
// splits loading (reading or converting the file) from compiling.
Clock::time_point gCompileStart;

// The fp32 channel-first reference kernels; the compilation converts other
// placements to them.
bool RegisterDemoKernels(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    gCompileStart = Clock::now();
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    floatLayout = TensorLayoutKindNCHW;
    return true;
}

int RunEngine(const Args& args) {
    RegisterCustomOps();
    DnnInferenceOptions options;
    options.threadCount = args.threads;
    options.precisionLevel = 3; // fp32
    options.cachePath = args.cachePrefix;
    DnnInferenceModel model;
    const Clock::time_point start = Clock::now();
    Status status = model.CreateFromFile(args.model, options, {}, RegisterCpuKersForCustomOps, RegisterDemoKernels,
                                         nullptr, nullptr);
    const Clock::time_point loaded = Clock::now();
    if (!status.IsOk()) {
        std::fprintf(stderr, "loading %s failed: %s\n", args.model.c_str(), status.FullDesc().c_str());
        return 1;
    }
    DnnInferenceModelBase::ModelDesc desc;
    if (!model.GetModelDesc(desc).IsOk()) return 1;

    std::vector<InputSpec> specs;
    for (const auto& in : desc.inputs) {
        InputSpec s{in.first, {}, in.second.dataKind};
        for (int d = 0; d < in.second.shape.Size(); ++d) s.shape.push_back(std::max(in.second.shape[d], 1));
        specs.push_back(s);
    }
    std::mt19937 rng(30);
    std::map<std::string, CPUTensor> inputs;
    for (size_t i = 0; i < specs.size(); ++i) {
        CPUTensor& t = inputs[specs[i].name];
        const std::string file = InputFile(args, specs, i);
        if (!file.empty()) {
            unpy::NumPyTensor record;
            if (!unpy::LoadTensor(record, file.c_str(), KvDevice::CPUDevice::DefaultDevice()) ||
                !LoadHelper<CPUTensor>::Load(t, record, KvDevice::CPUDevice::DefaultDevice(), PackingInfo())) {
                std::fprintf(stderr, "cannot read input \"%s\" from %s\n", specs[i].name.c_str(), file.c_str());
                return 1;
            }
        } else {
            TensorShape shape;
            shape.Set(static_cast<int>(specs[i].shape.size()), specs[i].shape.data());
            if (!t.Create(KvDevice::CPUDevice::DefaultDevice(), shape,
                          static_cast<EStorageDataKind>(specs[i].dataKind)) ||
                !FillSeeded(t.Data(), specs[i].dataKind, t.ElementCount(), rng)) {
                std::fprintf(stderr, "cannot make seeded values for input \"%s\"\n", specs[i].name.c_str());
                return 1;
            }
        }
        std::vector<int> shape(t.Shape().begin(), t.Shape().end());
        std::printf("input \"%s\": %s %s%s\n", specs[i].name.c_str(), ShapeText(shape).c_str(),
                    GetStorageDataKindName(t.DataKind()), file.empty() ? " (seeded)" : (" from " + file).c_str());
    }
    for (const auto& out : desc.outputs) {
        std::vector<int> shape(out.second.shape.begin(), out.second.shape.end());
        std::printf("model output \"%s\": %s %s\n", out.first.c_str(), ShapeText(shape).c_str(),
                    GetStorageDataKindName(out.second.dataKind));
    }

    DnnInferenceSession session;
    if (!(status = session.Create(model)).IsOk()) {
        std::fprintf(stderr, "creating the session failed: %s\n", status.FullDesc().c_str());
        return 1;
    }
    std::map<std::string, CPUTensor> outputs;
    std::vector<double> times;
    for (int run = 0; run <= args.runs; ++run) {
        const Clock::time_point t0 = Clock::now();
        status = session.Run(inputs, outputs, false);
        times.push_back(Ms(t0, Clock::now()));
        if (!status.IsOk()) {
            std::fprintf(stderr, "running the model failed: %s\n", status.FullDesc().c_str());
            return 1;
        }
    }
    if (!args.saveDir.empty() && !PrepareSaveDir(args.saveDir)) return 1;
    for (const auto& out : outputs) {
        const CPUTensor& t = out.second;
        std::vector<int> shape(t.Shape().begin(), t.Shape().end());
        PrintOutput(out.first, shape, t.DataKind(), t.IsFullyPacked() ? t.Data() : nullptr, t.ElementCount());
        if (!args.saveDir.empty()) {
            const std::string path = args.saveDir + "/" + SafeFileName(out.first) + ".npy";
            if (!SaveHelper<CPUTensor>::Save(t, path.c_str())) return 1;
            std::printf("  saved to %s\n", path.c_str());
        }
    }
    PrintTimes("", Ms(start, gCompileStart), Ms(gCompileStart, loaded), times.front(),
               std::vector<double>(times.begin() + 1, times.end()));
    return 0;
}

int RunSdk(const Args& args) {
    kovaapi::dnn::Options options;
    options.numThreads = args.threads;
    options.cachePathPrefix = args.cachePrefix.c_str();
    kovaapi::dnn::Model model;
    const Clock::time_point start = Clock::now();
    if (!model.Create(args.model.c_str(), options)) {
        std::fprintf(stderr, "loading %s through the public interface failed (see the log above)\n",
                     args.model.c_str());
        return 1;
    }
    const Clock::time_point loaded = Clock::now();
    const kovaapi::dnn::ModelDesc& desc = model.Desc();
    std::vector<InputSpec> specs;
    for (int i = 0; i < desc.NumInputs(); ++i) {
        const kovaapi::dnn::ModelDesc::TensorDesc* d = desc.GetInputDesc(desc.GetInputName(i));
        InputSpec s{desc.GetInputName(i), {}, d->dataKind};
        for (int k = 0; k < d->shape.rank; ++k) s.shape.push_back(std::max(d->shape.dims[k], 1));
        specs.push_back(s);
    }
    for (int i = 0; i < desc.NumOutputs(); ++i) {
        const kovaapi::dnn::ModelDesc::TensorDesc* d = desc.GetOutputDesc(desc.GetOutputName(i));
        std::printf("model output \"%s\": %s %s\n", desc.GetOutputName(i),
                    ShapeText(std::vector<int>(d->shape.dims, d->shape.dims + d->shape.rank)).c_str(),
                    GetStorageDataKindName(d->dataKind));
    }
    kovaapi::dnn::SessionCpu session;
    if (!session.Create(model)) return 1;
    std::mt19937 rng(30);
    std::vector<kovaapi::TensorCpu> inputs(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        const std::string file = InputFile(args, specs, i);
        bool ok;
        if (!file.empty()) {
            ok = inputs[i].Load(file.c_str());
        } else {
            kovaapi::TensorShape shape;
            shape.rank = static_cast<int32_t>(specs[i].shape.size());
            std::copy(specs[i].shape.begin(), specs[i].shape.end(), shape.dims);
            ok = inputs[i].Create(shape, static_cast<kovaapi::EStorageDataKind>(specs[i].dataKind), nullptr);
            int64_t count = 1;
            for (int d : specs[i].shape) count *= d;
            ok = ok && FillSeeded(inputs[i].Ptr(), specs[i].dataKind, count, rng);
        }
        if (!ok || !session.SetInput(specs[i].name.c_str(), inputs[i])) {
            std::fprintf(stderr, "cannot set input \"%s\"\n", specs[i].name.c_str());
            return 1;
        }
        const kovaapi::TensorShape& s = inputs[i].Shape();
        std::printf("input \"%s\": %s %s%s\n", specs[i].name.c_str(),
                    ShapeText(std::vector<int>(s.dims, s.dims + s.rank)).c_str(),
                    GetStorageDataKindName(inputs[i].DataKind()),
                    file.empty() ? " (seeded)" : (" from " + file).c_str());
    }
    std::vector<double> times;
    for (int run = 0; run <= args.runs; ++run) {
        const Clock::time_point t0 = Clock::now();
        const bool ok = session.Run();
        times.push_back(Ms(t0, Clock::now()));
        if (!ok) return 1;
    }
    if (!args.saveDir.empty() && !PrepareSaveDir(args.saveDir)) return 1;
    for (int i = 0; i < desc.NumOutputs(); ++i) {
        kovaapi::TensorCpu out;
        if (!session.GetOutput(desc.GetOutputName(i), out)) return 1;
        const kovaapi::TensorShape& s = out.Shape();
        int64_t count = 1;
        for (int k = 0; k < s.rank; ++k) count *= s.dims[k];
        PrintOutput(desc.GetOutputName(i), std::vector<int>(s.dims, s.dims + s.rank), out.DataKind(), out.Ptr(), count);
        if (!args.saveDir.empty()) {
            const std::string path = args.saveDir + "/" + SafeFileName(desc.GetOutputName(i)) + ".npy";
            if (!out.Save(path.c_str())) return 1;
            std::printf("  saved to %s\n", path.c_str());
        }
    }
    PrintTimes("load and compile", Ms(start, loaded), -1, times.front(),
               std::vector<double>(times.begin() + 1, times.end()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Args args;
    if (!ParseArgs(argc, argv, args)) {
        std::fprintf(stderr,
                     "usage: %s model.kova|model.onnx [input.npy | name=input.npy ...] [--threads N] [--runs N]\n"
                     "          [--save DIR] [--cache PREFIX] [--sdk]\n",
                     argv[0]);
        return 2;
    }
#if KOVA_DEMO_ONNX
    onnxtokova::InstallOnnxImporter();
#endif
    std::printf("Kova demo: %s, %d thread(s), %s\n", args.model.c_str(), args.threads,
                args.sdk ? "public interface (kovaapi::dnn)" : "engine with the fp32 reference kernels");
    return args.sdk ? RunSdk(args) : RunEngine(args);
}
