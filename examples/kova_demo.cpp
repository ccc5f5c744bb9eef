// The library's demo program: loads a model (.kova, or .onnx through the
// importer with its converted-model cache), runs it on the CPU and prints
// what it is and what it computes, with timings.
//
//   kova_demo model.kova|model.onnx [input.npy ...] [name=input.npy ...] [options]
//
// Inputs: positional files bind to the model's inputs in the model's own
// order (for ONNX, the order the graph declares them); name=file binds by
// name, and a name the model does not have is an error. Inputs without a
// file get seeded values. Given as .npy files, inputs also fix the sizes an
// ONNX model leaves open, so a model with dynamic inputs converts (a file
// whose shape disagrees with a size the model fixes is refused). With
// --cache the demo says whether the converted-model cache was hit, written
// or converted again, and why.
// Each output is printed with its shape, data kind, first values and a
// checksum; --save writes each output to DIR/<name>.npy (names escaped to
// safe file names) for comparison with other runtimes. The engine path runs
// the full ARM kernel sets (fp32, fp16 where the processor computes in half
// precision, int8; NEON through SIMDe off ARM) with the custom operators'
// kernels, or with --kernels reference the fp32 channel-first reference
// kernels; --sdk loads through the public interface (kovaapi::dnn) and its
// kernel selection instead. The interface passes no input shapes, so with
// --sdk an ONNX model loads only when it fixes every input size but the
// batch (dimension 0); one that leaves another open is refused with the
// input and dimension named. --profile then times every operator over as many
// runs again and lists them by median time, each with the class of the
// kernel that ran it. Results go to standard output, log lines to
// standard error (INFO lines only with --verbose); -h lists the options.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CustomOps/CustomOpsRegistry.h"
#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnInference.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvStream.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensor.h"
#include "Foundation/Utils/Python/NumPy/UNumPyTensorHelpers.h"
#include "SDK/Src/KvApiDnnImpl.h"
#include "kovaapi/KvApiDnn.h"
#if KOVA_DEMO_ONNX
#include "Tools/OnnxToKova/OnnxSimplifier.h"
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
    bool profile = false;
    bool referenceKernels = false;
    bool kernelsGiven = false;
    bool verbose = false;
    bool help = false;
};

// One line per option, for -h and for argument errors.
std::string Usage() {
    return "usage: kova_demo model.kova|model.onnx [input.npy ...] [name=input.npy ...] [options]\n"
           "  input.npy        an input's values, bound to the model's inputs in the model's own order\n"
           "  name=input.npy   the values of the input called name (an error when the model has none)\n"
           "  --threads N      worker threads of the session, 1 to " +
           std::to_string(DnnMaxThreadCount()) +
           " (default 1); the thread count run with is printed\n"
           "  --runs N         timed runs after the first, 1 to 1000000 (default 10)\n"
           "  --save DIR       write each output to DIR/<name>.npy\n"
           "  --cache PREFIX   keep converted ONNX models in PREFIX<sha1>_0.kova and reuse them; says whether\n"
           "                   the cache was hit, written or converted again (and why)\n"
           "  --kernels K      the engine's kernels: arm (default, the full ARM kernel sets) or reference\n"
           "                   (the fp32 channel-first reference kernels); not with --sdk\n"
           "  --sdk            load and run through the public interface (kovaapi::dnn) and its kernel selection;\n"
           "                   it passes no input shapes, so an ONNX model must fix every input size but the\n"
           "                   batch (dimension 0): input files do not fix open sizes here (run without --sdk)\n"
           "  --profile        then time every operator over as many runs again and list them by median\n"
           "                   time, with the class of the kernel that ran each (engine path only)\n"
           "  --verbose        also print the library's INFO log lines (to standard error)\n"
           "  -h, --help       print this list\n";
}

// The threads a session's loops run on: its own count, within the
// process-wide maximum that creating the session raised.
int ThreadsInEffect(int sessionThreads) {
    return std::max(1, std::min(sessionThreads, KvParallel::GetMaxParallelThreadCount()));
}

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

bool ParseInt(const char* text, long lowest, int& value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < lowest || v > 1000000) return false;
    value = static_cast<int>(v);
    return true;
}

// False with a message on standard error for an argument it cannot use.
bool ParseArgs(int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        const bool takesValue =
            a == "--threads" || a == "--runs" || a == "--save" || a == "--cache" || a == "--kernels";
        if (takesValue && !hasValue) {
            std::fprintf(stderr, "%s needs a value\n", a.c_str());
            return false;
        }
        if (a == "-h" || a == "--help") {
            args.help = true;
        } else if (a == "--threads") {
            // Any count is passed on: the session says which it refuses.
            if (!ParseInt(argv[++i], -1000000, args.threads)) {
                std::fprintf(stderr, "--threads takes a whole number, not \"%s\"\n", argv[i]);
                return false;
            }
        } else if (a == "--runs") {
            if (!ParseInt(argv[++i], 1, args.runs)) {
                std::fprintf(stderr, "--runs takes a count from 1 to 1000000, not \"%s\"\n", argv[i]);
                return false;
            }
        } else if (a == "--save" || a == "--cache") {
            // An empty value would silently save or cache nothing.
            const std::string value = argv[++i];
            if (value.empty()) {
                std::fprintf(stderr, "%s takes a %s, not an empty text\n", a.c_str(),
                             a == "--save" ? "folder" : "path prefix");
                return false;
            }
            (a == "--save" ? args.saveDir : args.cachePrefix) = value;
        } else if (a == "--kernels") {
            const std::string kernels = argv[++i];
            if (kernels != "arm" && kernels != "reference") {
                std::fprintf(stderr, "--kernels takes arm or reference, not \"%s\"\n", kernels.c_str());
                return false;
            }
            args.referenceKernels = kernels == "reference";
            args.kernelsGiven = true;
        } else if (a == "--sdk") {
            args.sdk = true;
        } else if (a == "--profile") {
            args.profile = true;
        } else if (a == "--verbose") {
            args.verbose = true;
        } else if (a.rfind("-", 0) == 0) {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        } else if (args.model.empty()) {
            args.model = a;
        } else if (a.find('=') != std::string::npos) {
            const std::string name = a.substr(0, a.find('='));
            if (!args.namedInputs.emplace(name, a.substr(a.find('=') + 1)).second) {
                std::fprintf(stderr, "input \"%s\" is given twice\n", name.c_str());
                return false;
            }
        } else {
            args.positionalInputs.push_back(a);
        }
    }
    if (args.model.empty() && !args.help) {
        std::fprintf(stderr, "no model file given\n");
        return false;
    }
    if (args.profile && args.sdk) {
        std::fprintf(stderr, "--profile times the engine's own kernels and cannot be used with --sdk\n");
        return false;
    }
    if (args.kernelsGiven && args.sdk) {
        std::fprintf(stderr, "--kernels chooses the engine's kernels and cannot be used with --sdk (the public "
                             "interface runs its own kernel selection)\n");
        return false;
    }
    return true;
}

// Log lines go to standard error, results stay alone on standard output;
// INFO and VERBOSE lines only when asked for.
void RouteLogLines(bool verbose) {
    using namespace KvLogging;
    static StdStreamLogger verboseLog(LogSeverityVerbose, stderr), infoLog(LogSeverityInfo, stderr),
        warningLog(LogSeverityWarning, stderr);
    SetLogger(LogSeverityVerbose, verbose ? &verboseLog : nullptr);
    SetLogger(LogSeverityInfo, verbose ? &infoLog : nullptr);
    SetLogger(LogSeverityWarning, &warningLog);
}

bool IsKovaFile(const std::string& path) {
    KvStream::SequentialInputFile file;
    uint32_t magic = 0;
    return file.OpenRegularFile(path.c_str()) && file.ReadValue(magic) && magic == DnnModelHeader::kMagic;
}

// The model's inputs in its own order: a .kova file's input list, or the
// inputs an ONNX graph declares (initializers aside), in declaration order.
// False with a message when the file cannot be read for them.
bool ModelInputOrder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    if (IsKovaFile(path)) {
        DnnModel model;
        if (!model.LoadBin(path.c_str(), true)) {
            std::fprintf(stderr, "cannot read the inputs of %s\n", path.c_str());
            return false;
        }
        for (size_t p = 0; p < model.inputs.size(); ++p) {
            const int index = model.inputs[p];
            const std::string& name =
                model.IsRWOperandIndexValid(index) ? model.readWriteOperands[static_cast<size_t>(index)].name : "";
            // An unnamed input is known by its position, as the loader does.
            names.push_back(name.empty() ? std::to_string(p) : name);
        }
        return true;
    }
#if KOVA_DEMO_ONNX
    onnx::ModelProto proto;
    const Status status = onnxtokova::LoadAndSimplifyOnnxModelProto(path, proto, onnxtokova::OnnxSimplifyOptions());
    if (!status.IsOk()) {
        std::fprintf(stderr, "cannot read the inputs of %s:\n%s\n", path.c_str(), status.DescLines().c_str());
        return false;
    }
    std::set<std::string> initializers;
    for (const onnx::TensorProto& t : proto.graph().initializer()) initializers.insert(t.name());
    for (const onnx::ValueInfoProto& in : proto.graph().input()) {
        if (initializers.count(in.name()) == 0) names.push_back(in.name());
    }
    return true;
#else
    std::fprintf(stderr, "%s is not a .kova file and this demo was built without the ONNX importer\n", path.c_str());
    return false;
#endif
}

// With --sdk: the sizes an ONNX model's inputs leave open other than the
// batch, which the public interface cannot fix (it loads with no input
// shapes), as "input "x" leaves dimension 2 of [1, 3, H, W] open", one line
// per input; empty for a .kova file or a model without such sizes. A size
// is open as the importer sees it: a symbol, no value, or -1.
std::vector<std::string> OpenSizesPastTheBatch(const std::string& path) {
    std::vector<std::string> lines;
#if KOVA_DEMO_ONNX
    if (IsKovaFile(path)) return lines;
    onnx::ModelProto proto;
    if (!onnxtokova::LoadAndSimplifyOnnxModelProto(path, proto, onnxtokova::OnnxSimplifyOptions()).IsOk()) {
        return lines;
    }
    std::set<std::string> initializers;
    for (const onnx::TensorProto& t : proto.graph().initializer()) initializers.insert(t.name());
    for (const onnx::ValueInfoProto& in : proto.graph().input()) {
        if (initializers.count(in.name()) != 0) continue;
        const onnx::TypeProto::Tensor& type = in.type().tensor_type();
        if (!in.type().has_tensor_type() || !type.has_shape()) {
            lines.push_back("input \"" + in.name() + "\" declares no shape (every size is open)");
            continue;
        }
        std::string shape, open;
        int openCount = 0;
        for (int d = 0; d < type.shape().dim_size(); ++d) {
            const onnx::TensorShapeProto::Dimension& dim = type.shape().dim(d);
            const bool fixed = dim.has_dim_value() && dim.dim_value() != -1;
            std::string size = "?";
            if (fixed)
                size = std::to_string(dim.dim_value());
            else if (dim.has_dim_param() && !dim.dim_param().empty())
                size = dim.dim_param();
            shape += (d ? ", " : "") + size;
            if (!fixed && d > 0) open += (openCount++ ? " and " : "") + std::to_string(d);
        }
        if (openCount > 0) {
            lines.push_back("input \"" + in.name() + "\" leaves dimension" + (openCount > 1 ? "s " : " ") + open +
                            " of [" + shape + "] open");
        }
    }
#else
    (void)path;
#endif
    return lines;
}

// Which file feeds which input: positional files in `order`, then the named
// ones. False with a message for a file too many or a name that is not an
// input of the model.
bool BindInputFiles(const Args& args, const std::vector<std::string>& order,
                    std::map<std::string, std::string>& files) {
    files.clear();
    if (args.positionalInputs.size() > order.size()) {
        std::fprintf(stderr, "%zu input files given, but the model has %zu input(s)\n", args.positionalInputs.size(),
                     order.size());
        return false;
    }
    for (size_t i = 0; i < args.positionalInputs.size(); ++i) files[order[i]] = args.positionalInputs[i];
    for (const auto& named : args.namedInputs) {
        if (std::find(order.begin(), order.end(), named.first) == order.end()) {
            std::string known;
            for (const std::string& n : order) known += (known.empty() ? "\"" : ", \"") + n + "\"";
            std::fprintf(stderr, "\"%s\" is not an input of the model (its inputs: %s)\n", named.first.c_str(),
                         known.c_str());
            return false;
        }
        const auto bound = files.find(named.first);
        if (bound != files.end()) {
            std::fprintf(stderr, "input \"%s\" is given twice (%s and %s)\n", named.first.c_str(),
                         bound->second.c_str(), named.second.c_str());
            return false;
        }
        files[named.first] = named.second;
    }
    return true;
}

// False with the cause on standard error (after the reader's own line when
// the file itself is refused).
bool LoadInputFile(const std::string& name, const std::string& file, CPUTensor& tensor) {
    const auto refuse = [&](const std::string& cause) {
        std::fprintf(stderr, "cannot read input \"%s\" from %s: %s\n", name.c_str(), file.c_str(), cause.c_str());
        return false;
    };
    unpy::NumPyTensor record;
    if (!unpy::LoadTensor(record, file.c_str(), KvDevice::CPUDevice::DefaultDevice())) {
        return refuse("the NumPy reader refused it (see its message above)");
    }
    if (record.shape.size() > static_cast<size_t>(MaxTensorDim)) {
        return refuse("it has " + std::to_string(record.shape.size()) + " dimensions, at most " +
                      std::to_string(MaxTensorDim) + " are supported");
    }
    if (!LoadHelper<CPUTensor>::Load(tensor, record, KvDevice::CPUDevice::DefaultDevice(), PackingInfo())) {
        return refuse(std::string("its data kind ") + GetStorageDataKindName(record.dataKind) +
                      " or its size cannot be read into a tensor");
    }
    return true;
}

// What loading did with the converted-model cache, one line each.
void PrintCacheUse(const DnnModelCacheUse& use) {
    if (use.file.empty()) return;
    if (use.hit) std::printf("cache: hit %s\n", use.file.c_str());
    if (!use.convertedAgain.empty()) std::printf("cache: converted again (%s)\n", use.convertedAgain.c_str());
    if (use.written) std::printf("cache: written %s\n", use.file.c_str());
    if (!use.notWritten.empty()) std::printf("cache: not written %s (%s)\n", use.file.c_str(), use.notWritten.c_str());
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
std::string InputFile(const std::map<std::string, std::string>& files, const std::string& name) {
    const auto found = files.find(name);
    return found == files.end() ? std::string() : found->second;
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

// The operator profile: `runs` profiled runs of a separate execution of the
// compiled model on the same inputs (after one to warm up), each operator's
// median time, largest first, with its share of the summed medians, its
// arithmetic rate where it counts multiply-adds, and its kernel's class.
bool PrintProfile(const DnnInferenceModel& model, const std::map<std::string, CPUTensor>& inputs, int runs) {
    const DnnInferenceModelBase::Impl& impl = *model.GetImpl();
    DnnExecution execution;
    if (!execution.Create(impl.mCompilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator()).IsOk()) {
        std::fprintf(stderr, "cannot make an execution to profile\n");
        return false;
    }
    for (const auto& input : inputs) {
        const auto found = impl.mInputIndices.find(input.first);
        if (found == impl.mInputIndices.end()) continue;
        const int32_t operand = execution.InputOperands()[static_cast<size_t>(found->second)];
        if (!execution.Workspace().ShareInputTensor(static_cast<uint64_t>(operand), input.second)) return false;
    }
    execution.SetCpuProfilingEnabled(true);
    std::vector<DnnExecution::OpTimeItem> rows;
    std::vector<std::vector<double>> times;
    for (int run = 0; run <= runs; ++run) {
        execution.BeginCpuProfiling();
        const Status status = execution.Start(true, DnnExecuteHook::NoHook());
        execution.EndCpuProfiling(false, nullptr);
        if (!status.IsOk() || !execution.GenerateCpuOpTimeList(rows)) {
            std::fprintf(stderr, "the profiled run failed\n");
            return false;
        }
        if (run == 0) {
            times.assign(rows.size(), {});
            continue;
        }
        for (size_t k = 0; k < rows.size() && k < times.size(); ++k) times[k].push_back(rows[k].time);
    }
    double total = 0.0;
    for (size_t k = 0; k < rows.size(); ++k) {
        std::vector<double>& t = times[k];
        std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
        rows[k].time = t[t.size() / 2];
        total += rows[k].time;
    }
    std::stable_sort(rows.begin(), rows.end(), [](const DnnExecution::OpTimeItem& a,
                                                  const DnnExecution::OpTimeItem& b) { return a.time > b.time; });
    std::printf("profile: %zu operators, median of %d runs each, %.3f ms in all\n", rows.size(), runs,
                total * 1e3);
    std::printf("  %4s %9s %6s %9s  %-24s %-28s %s\n", "op", "ms", "share", "GFLOP/s", "operator", "name",
                "kernel class");
    for (const DnnExecution::OpTimeItem& row : rows) {
        char rate[32] = "-";
        if (row.numFlop >= 1000 && row.time > 0.0)
            std::snprintf(rate, sizeof(rate), "%.2f", static_cast<double>(row.numFlop) * 1e-9 / row.time);
        std::printf("  %4d %9.4f %5.1f%% %9s  %-24s %-28s %s\n", row.opIndex, row.time * 1e3,
                    total > 0.0 ? row.time / total * 100.0 : 0.0, rate, row.type.c_str(),
                    row.name.empty() ? "-" : row.name.c_str(),
                    row.kernelClass.c_str());
    }
    return true;
}

// The engine path: when compilation starts, the CPU callback runs; its time
// splits loading (reading or converting the file) from compiling.
Clock::time_point gCompileStart;

// The full ARM kernel sets: float operators on NCHWcB where its kernels
// take them, else channel-last; int8 ones on NHWCc4.
bool RegisterArmDemoKernels(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                            bool& fp16Supported) {
    gCompileStart = Clock::now();
    return RegisterArmKernelSets(device, int8Layout, floatLayout, fp16Supported);
}

// The fp32 channel-first reference kernels; the compilation converts other
// placements to them.
bool RegisterReferenceDemoKernels(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    gCompileStart = Clock::now();
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    floatLayout = TensorLayoutKindNCHW;
    return true;
}

int RunEngine(const Args& args) {
    RegisterCustomOps();
    // Files bound before loading: for an ONNX model their shapes fix the
    // sizes it leaves open while it converts.
    std::vector<std::string> order;
    std::map<std::string, std::string> files;
    if (!args.positionalInputs.empty() || !args.namedInputs.empty()) {
        if (!ModelInputOrder(args.model, order) || !BindInputFiles(args, order, files)) return 1;
    }
    std::map<std::string, CPUTensor> fileInputs;
    for (const auto& bound : files) {
        if (!LoadInputFile(bound.first, bound.second, fileInputs[bound.first])) return 1;
    }

    DnnInferenceOptions options;
    options.threadCount = args.threads;
    options.precisionLevel = 3; // fp32
    options.cachePath = args.cachePrefix;
    DnnInferenceModel model;
    const Clock::time_point start = Clock::now();
    gCompileStart = start;
    Status status = model.CreateFromFile(args.model, options, fileInputs, RegisterCpuKersForCustomOps,
                                         args.referenceKernels ? RegisterReferenceDemoKernels : RegisterArmDemoKernels,
                                         nullptr, nullptr);
    const Clock::time_point loaded = Clock::now();
    if (!status.IsOk()) {
        // The library has logged the refusal with its cause.
        std::fprintf(stderr, "loading %s failed\n", args.model.c_str());
        return 1;
    }
    PrintCacheUse(model.LastCacheUse());
    DnnInferenceModelBase::ModelDesc desc;
    if (!model.GetModelDesc(desc).IsOk()) return 1;
    DnnInferenceSession session;
    if (!(status = session.Create(model)).IsOk()) {
        std::fprintf(stderr, "creating the session failed\n");
        return 1;
    }
    std::printf("threads: %d\n", ThreadsInEffect(model.GetImpl()->mCompilation.Options().threadCount));

    std::vector<InputSpec> specs;
    for (const auto& in : desc.inputs) {
        InputSpec s{in.first, {}, in.second.dataKind};
        for (int d = 0; d < in.second.shape.Size(); ++d) s.shape.push_back(std::max(in.second.shape[d], 1));
        specs.push_back(s);
    }
    for (const auto& bound : files) {
        if (desc.inputs.count(bound.first) == 0) {
            std::fprintf(stderr, "\"%s\" is not an input of the loaded model\n", bound.first.c_str());
            return 1;
        }
    }
    std::mt19937 rng(30);
    std::map<std::string, CPUTensor> inputs;
    for (size_t i = 0; i < specs.size(); ++i) {
        CPUTensor& t = inputs[specs[i].name];
        const std::string file = InputFile(files, specs[i].name);
        if (!file.empty()) {
            t = fileInputs[specs[i].name];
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

    std::map<std::string, CPUTensor> outputs;
    std::vector<double> times;
    for (int run = 0; run <= args.runs; ++run) {
        const Clock::time_point t0 = Clock::now();
        status = session.Run(inputs, outputs, false);
        times.push_back(Ms(t0, Clock::now()));
        if (!status.IsOk()) {
            // The library has logged the refusal with its cause.
            std::fprintf(stderr, "running the model failed\n");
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
    if (args.profile && !PrintProfile(model, inputs, args.runs)) return 1;
    return 0;
}

int RunSdk(const Args& args) {
    std::vector<std::string> order;
    std::map<std::string, std::string> files;
    if (!args.positionalInputs.empty() || !args.namedInputs.empty()) {
        if (!ModelInputOrder(args.model, order) || !BindInputFiles(args, order, files)) return 1;
    }
    kovaapi::dnn::Options options;
    options.numThreads = args.threads;
    options.cachePathPrefix = args.cachePrefix.c_str();
    kovaapi::dnn::Model model;
    const Clock::time_point start = Clock::now();
    if (!model.Create(args.model.c_str(), options)) {
        std::fprintf(stderr, "loading %s through the public interface failed\n", args.model.c_str());
        const std::vector<std::string> open = OpenSizesPastTheBatch(args.model);
        if (!open.empty()) {
            for (const std::string& line : open) std::fprintf(stderr, "  %s\n", line.c_str());
            std::fprintf(stderr, "the public interface passes no input shapes, so it loads only ONNX models that fix "
                                 "every input size but the batch (dimension 0); input files do not fix open sizes "
                                 "with --sdk: run without --sdk and give the input as a .npy file\n");
        }
        return 1;
    }
    PrintCacheUse(model.GetImpl()->engineModel.LastCacheUse());
    const Clock::time_point loaded = Clock::now();
    const kovaapi::dnn::ModelDesc& desc = model.Desc();
    std::vector<InputSpec> specs;
    for (int i = 0; i < desc.NumInputs(); ++i) {
        const kovaapi::dnn::ModelDesc::TensorDesc* d = desc.GetInputDesc(desc.GetInputName(i));
        InputSpec s{desc.GetInputName(i), {}, d->dataKind};
        for (int k = 0; k < d->shape.rank; ++k) s.shape.push_back(std::max(d->shape.dims[k], 1));
        specs.push_back(s);
    }
    for (const auto& bound : files) {
        if (desc.GetInputDesc(bound.first.c_str()) == nullptr) {
            std::fprintf(stderr, "\"%s\" is not an input of the loaded model\n", bound.first.c_str());
            return 1;
        }
    }
    kovaapi::dnn::SessionCpu session;
    if (!session.Create(model)) {
        std::fprintf(stderr, "creating the session failed: %s\n", session.LastError());
        return 1;
    }
    std::printf("threads: %d\n", ThreadsInEffect(args.threads));
    std::mt19937 rng(30);
    std::vector<kovaapi::TensorCpu> inputs(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        const std::string file = InputFile(files, specs[i].name);
        bool ok;
        if (!file.empty()) {
            // Read as the engine path reads it, so a refusal names its cause.
            CPUTensor check;
            if (!LoadInputFile(specs[i].name, file, check)) return 1;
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
            std::fprintf(stderr, "cannot set input \"%s\": %s\n", specs[i].name.c_str(),
                         ok ? session.LastError() : "no memory for its values");
            return 1;
        }
        const kovaapi::TensorShape& s = inputs[i].Shape();
        std::printf("input \"%s\": %s %s%s\n", specs[i].name.c_str(),
                    ShapeText(std::vector<int>(s.dims, s.dims + s.rank)).c_str(),
                    GetStorageDataKindName(inputs[i].DataKind()),
                    file.empty() ? " (seeded)" : (" from " + file).c_str());
    }
    for (int i = 0; i < desc.NumOutputs(); ++i) {
        const kovaapi::dnn::ModelDesc::TensorDesc* d = desc.GetOutputDesc(desc.GetOutputName(i));
        std::printf("model output \"%s\": %s %s\n", desc.GetOutputName(i),
                    ShapeText(std::vector<int>(d->shape.dims, d->shape.dims + d->shape.rank)).c_str(),
                    GetStorageDataKindName(d->dataKind));
    }
    std::vector<double> times;
    for (int run = 0; run <= args.runs; ++run) {
        const Clock::time_point t0 = Clock::now();
        const bool ok = session.Run();
        times.push_back(Ms(t0, Clock::now()));
        if (!ok) {
            // Logged by the library; LastError holds the same lines.
            std::fprintf(stderr, "running the model failed\n");
            return 1;
        }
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
        std::fprintf(stderr, "%s", Usage().c_str());
        return 2;
    }
    if (args.help) {
        std::printf("%s", Usage().c_str());
        return 0;
    }
    RouteLogLines(args.verbose);
#if KOVA_DEMO_ONNX
    onnxtokova::InstallOnnxImporter();
#endif
    std::printf("Kova demo: %s, %s\n", args.model.c_str(),
                args.sdk                ? "public interface (kovaapi::dnn)"
                : args.referenceKernels ? "engine with the fp32 reference kernels"
                                        : "engine with the ARM kernel sets");
    return args.sdk ? RunSdk(args) : RunEngine(args);
}
