// The end-to-end models make_e2e_models.py writes (a MobileNet-style and a
// ResNet-style classifier, a U-Net-style mask net, an LSTM sequence model, a
// text detector's and an audio-embedding net's shapes, a text recogniser
// with transformer blocks, a small text-direction classifier and a stack of
// twenty 3x3 convolutions) go through the ONNX import, the way users load
// them, on the ARM kernel sets (channel-blocked and channel-last, fp32, and
// fp16 where the processor computes in half precision) at 1 and 4 threads
// (each session's loops on its own thread count), and on the fp32
// channel-first reference kernels. Every ARM run agrees with the reference
// run: fp32 within 1e-4 of the largest output, fp16 within the half bound
// below, and the decision each model makes (top class, on the logits before
// any softmax; thresholded mask; greedy-decoded sequence) is the same. On
// the small inputs the script's float64 evaluation of the same graph is a
// third witness. On those runs' one-thread configurations, the heavy
// operators of every model run on ARM kernel classes, on their NEON paths.

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"
#include "Tools/OnnxToKova/OnnxToKova.h"

// The full input sizes run on the native leg only; the sanitizer and the
// emulated legs run the small ones (set by the area's CMakeLists.txt).
#ifndef KOVA_TEST_FULL_SIZE_MODELS
#define KOVA_TEST_FULL_SIZE_MODELS 1
#endif
#ifndef KOVA_TEST_FP16_MODELS
#define KOVA_TEST_FP16_MODELS 1
#endif
// Under ThreadSanitizer only the threaded configurations run: a session on
// one thread runs its loops on the caller's thread, where no race can be,
// and the other legs run those configurations.
#ifndef KOVA_TEST_THREADED_CONFIGS_ONLY
#define KOVA_TEST_THREADED_CONFIGS_ONLY 0
#endif

namespace kova {
namespace dnn {
namespace test {
namespace arm_model_run_test {

using kova::test::LoadNpy;
using kova::test::NpyArray;
using kova::test::TestDataPath;

// What a model's output decides (None: the values are the result).
enum class Decision { None, TopClass, Mask, Sequence };

struct ModelCase {
    const char* name;
    const char* input;
    const char* output;
    Decision decision;
    // The output the decision is taken on when it is not `output`: the
    // logits before a softmax, whose lead a half-precision run's error does
    // not swallow the way the probabilities' does.
    const char* decisionOutput = nullptr;
};

const ModelCase kModels[] = {
    {"mobilenet", "image", "probabilities", Decision::TopClass, "logits"},
    {"resnet", "image", "logits", Decision::TopClass},
    {"unet", "image", "mask", Decision::Mask},
    {"sequence", "image", "log_probs", Decision::Sequence},
    {"textdet", "image", "prob_map", Decision::Mask},
    {"audio", "spectrogram", "embedding", Decision::None},
    {"recognizer", "image", "probs", Decision::Sequence},
    {"classifier", "image", "probabilities", Decision::TopClass},
    {"deep", "image", "features", Decision::None},
};

const char* DecisionOutput(const ModelCase& m) {
    return m.decisionOutput != nullptr ? m.decisionOutput : m.output;
}

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

// fp32: the kernels differ from the reference in summation order only
// (activations are exact at this precision level), far below 1e-4 of the
// largest output. fp16: every operator rounds its output to 11 significant
// bits (unit roundoff 4.9e-4) and the ARM kernels accumulate in half
// precision, over up to 4608 products here (a random walk of sqrt(4608) = 68
// roundings), the 3x3 convolutions through Winograd transforms that magnify
// the rounding a few times; measured on these models a layer adds 1 to 3% of
// its largest value and a whole model ends 0.3% (sequence) to 7% (the
// softmax of the MobileNet-style model, whose probabilities carry the
// logits' absolute error relative to themselves) from the reference: 10% of
// the largest output is the bound. Decisions are compared wherever the
// reference decides by more than the bound.
constexpr double kFp32Share = 1e-4;
constexpr double kFp16Share = 0.1;

// The fp32 channel-first reference kernels, as the demo's reference engine.
bool RegisterReference(DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    DnnFpKernelRegistererCpu<DnnImplKindReference, DnnAllKernels, TensorLayoutKindNCHW, float>::Register(device);
    floatLayout = TensorLayoutKindNCHW;
    return true;
}

// The ARM sets. Where the processor lacks half arithmetic but a probe forces
// its bit into the kernels' contexts (the host, whose NEON header computes
// it), the fp16 sets are registered too, in the order the sets use.
bool RegisterArmSets(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                     bool& fp16Supported) {
    if (!RegisterArmKernelSets(device, int8Layout, floatLayout, fp16Supported)) return false;
    if (!fp16Supported && (ArmKernelProbe::ForcedCpuFeatures() & uarm::CPUFeatureFP16) != 0) {
        using Half = KvFloat::Float16;
        DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNCHW, Half>::Register(device);
        DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNCHWcB, Half>::Register(device);
        DnnFpKernelRegistererCpu<DnnImplKindArm, DnnAllKernels, TensorLayoutKindNHWC, Half>::Register(device);
        fp16Supported = true;
    }
    return true;
}

bool RegisterArmBlocked(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                        bool& fp16Supported) {
    return RegisterArmSets(device, int8Layout, floatLayout, fp16Supported); // asks for NCHWcB
}

bool RegisterArmChannelLast(DnnCpuDevice& device, ETensorLayoutKind& int8Layout, ETensorLayoutKind& floatLayout,
                            bool& fp16Supported) {
    if (!RegisterArmSets(device, int8Layout, floatLayout, fp16Supported)) return false;
    floatLayout = TensorLayoutKindNHWC;
    return true;
}

struct KernelConfig {
    const char* what;
    DnnKernelRegistrar registrar;
    bool fp16;
    int threads;
};

// Half precision runs channel-blocked only: the half sets have no
// channel-last kernels of the heavy kinds (they remove the reference ones),
// so a channel-last fp16 request has no convolution to place.
const KernelConfig kArmConfigs[] = {
    {"ARM NCHWcB fp32, 1 thread", RegisterArmBlocked, false, 1},
    {"ARM NCHWcB fp32, 4 threads", RegisterArmBlocked, false, 4},
    {"ARM NHWC fp32, 1 thread", RegisterArmChannelLast, false, 1},
    {"ARM NHWC fp32, 4 threads", RegisterArmChannelLast, false, 4},
    {"ARM NCHWcB fp16, 1 thread", RegisterArmBlocked, true, 1},
    {"ARM NCHWcB fp16, 4 threads", RegisterArmBlocked, true, 4},
};
const KernelConfig kReferenceConfig = {"reference NCHW fp32, 4 threads", RegisterReference, false, 4};

constexpr uint32_t kNeonFp16 = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;

// One output of a run, as float.
struct Output {
    std::vector<float> values;
    std::vector<int64_t> shape;
};

// A model loaded from its .onnx file with one kernel configuration, and a
// session on it. fp16 configurations force the half-arithmetic bit for the
// kernels built and run on this thread while the object lives.
class LoadedModel {
public:
    ::testing::AssertionResult Load(const std::string& path, const KernelConfig& config) {
        if (config.fp16) mpProbe.reset(new ArmKernelProbe(kNeonFp16));
        onnxtokova::InstallOnnxImporter();
        DnnInferenceOptions options;
        options.threadCount = config.threads;
        // 4: fp32 with exact activations; 2: fp16 where the sets have it.
        options.precisionLevel = config.fp16 ? 2 : 4;
        const Status created = model.CreateFromFile(path, options, {}, nullptr, config.registrar, nullptr, nullptr);
        if (!created.IsOk()) return ::testing::AssertionFailure() << "loading " << path << ": " << created.FullDesc();
        const Status opened = session.Create(model);
        if (!opened.IsOk()) return ::testing::AssertionFailure() << "session: " << opened.FullDesc();
        if (KvParallel::GetMaxParallelThreadCount() < config.threads) {
            return ::testing::AssertionFailure()
                   << "the session's loops are capped at " << KvParallel::GetMaxParallelThreadCount() << " threads";
        }
        return ::testing::AssertionSuccess();
    }

    // The named outputs of one run as float, in the order of `names`.
    ::testing::AssertionResult Run(const std::string& input, const CPUTensor& value,
                                   const std::vector<std::string>& names, std::vector<Output>& got) {
        std::map<std::string, CPUTensor> outputs;
        const Status ran = session.Run({{input, value}}, outputs, false);
        if (!ran.IsOk()) return ::testing::AssertionFailure() << "run: " << ran.FullDesc();
        got.assign(names.size(), Output());
        for (size_t i = 0; i < names.size(); ++i) {
            const auto found = outputs.find(names[i]);
            if (found == outputs.end()) return ::testing::AssertionFailure() << "no output " << names[i];
            const CPUTensor& t = found->second;
            if (t.DataKind() == StorageDataKindFloat16) {
                got[i].values = kova::test::HalfValuesOf(t);
            } else if (t.DataKind() == StorageDataKindFloat32) {
                got[i].values = kova::test::ValuesOf<float>(t);
            } else {
                return ::testing::AssertionFailure() << names[i] << " of data kind " << t.DataKind();
            }
            got[i].shape.assign(t.Shape().begin(), t.Shape().begin() + t.Rank());
        }
        return ::testing::AssertionSuccess();
    }

    ArmKernelProbe* Probe() { return mpProbe.get(); }

    DnnInferenceModel model;
    DnnInferenceSession session;

private:
    std::unique_ptr<ArmKernelProbe> mpProbe;
};

double LargestMagnitude(const std::vector<float>& v) {
    double largest = 0.0;
    for (float x : v) largest = std::max(largest, std::fabs(double(x)));
    return largest;
}

// Rows of the last axis: a class score vector per row.
size_t RowLength(const Output& o) {
    return o.shape.empty() ? o.values.size() : static_cast<size_t>(o.shape.back());
}

// The best class of each row, and by how much it leads the second.
void BestOfRows(const Output& o, std::vector<int>& best, std::vector<double>& lead) {
    const size_t n = RowLength(o);
    best.clear();
    lead.clear();
    for (size_t r = 0; r + n <= o.values.size() && n > 1; r += n) {
        const float* row = &o.values[r];
        const int top = static_cast<int>(std::max_element(row, row + n) - row);
        double second = -INFINITY;
        for (size_t k = 0; k < n; ++k) {
            if (static_cast<int>(k) != top) second = std::max(second, double(row[k]));
        }
        best.push_back(top);
        lead.push_back(double(row[top]) - second);
    }
}

// Greedy decoding of per-step class scores: the best class of every step,
// repeats merged, the blank (class 0) dropped.
std::vector<int> GreedyDecode(const std::vector<int>& best) {
    std::vector<int> out;
    int previous = -1;
    for (int c : best) {
        if (c != previous && c != 0) out.push_back(c);
        previous = c;
    }
    return out;
}

std::string Join(const std::vector<int>& v) {
    std::ostringstream s;
    for (size_t i = 0; i < v.size(); ++i) s << (i ? " " : "") << v[i];
    return s.str();
}

// `got` agrees with `want` (the witness): the same shape and every value
// within `share` of the witness's largest magnitude.
void ExpectValuesAgree(const Output& got, const Output& want, double share) {
    ASSERT_EQ(got.shape, want.shape);
    ASSERT_EQ(got.values.size(), want.values.size());
    const double bound = share * LargestMagnitude(want.values);
    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < got.values.size(); ++i) {
        const double d = std::fabs(double(got.values[i]) - double(want.values[i]));
        if (!(d <= worst)) {
            worst = d;
            worstAt = i;
        }
    }
    EXPECT_LE(worst, bound) << "element " << worstAt << ": " << got.values[worstAt] << " against "
                            << want.values[worstAt] << " (largest magnitude " << LargestMagnitude(want.values) << ")";
}

// The same decision as the witness's wherever the witness decides by more
// than `share` of its largest magnitude (closer calls are a matter of the
// values, checked apart).
void ExpectSameDecision(const ModelCase& m, const Output& got, const Output& want, double share) {
    ASSERT_EQ(got.values.size(), want.values.size());
    const double bound = share * LargestMagnitude(want.values);
    switch (m.decision) {
    case Decision::None: break;
    case Decision::TopClass:
    case Decision::Sequence: {
        std::vector<int> gotBest, wantBest;
        std::vector<double> gotLead, wantLead;
        BestOfRows(got, gotBest, gotLead);
        BestOfRows(want, wantBest, wantLead);
        ASSERT_EQ(gotBest.size(), wantBest.size());
        bool allDecided = true;
        for (size_t r = 0; r < wantBest.size(); ++r) {
            if (wantLead[r] > 2.0 * bound) {
                EXPECT_EQ(gotBest[r], wantBest[r]) << "row " << r << " (lead " << wantLead[r] << ")";
            } else {
                allDecided = false;
            }
        }
        // A classifier's best class must be decided: it is chosen to lead.
        if (m.decision == Decision::TopClass) {
            EXPECT_TRUE(allDecided) << "a lead within the bound " << bound;
        }
        if (m.decision == Decision::Sequence && allDecided) {
            EXPECT_EQ(Join(GreedyDecode(gotBest)), Join(GreedyDecode(wantBest)));
        }
        break;
    }
    case Decision::Mask: {
        size_t differing = 0;
        for (size_t i = 0; i < got.values.size(); ++i) {
            if (std::fabs(double(want.values[i]) - 0.5) > bound && (got.values[i] > 0.5f) != (want.values[i] > 0.5f)) {
                ++differing;
            }
        }
        EXPECT_EQ(differing, 0u) << "mask pixels on the other side of 0.5";
        break;
    }
    }
}

// The outputs a run is checked on: the model's output, then the one its
// decision is taken on.
std::vector<std::string> CheckedOutputs(const ModelCase& m) {
    return {m.output, DecisionOutput(m)};
}

void ExpectAgree(const ModelCase& m, const std::vector<Output>& got, const std::vector<Output>& want, double share) {
    ExpectValuesAgree(got[0], want[0], share);
    ExpectSameDecision(m, got[1], want[1], share);
}

bool Skipped(const KernelConfig& config) {
    if (KOVA_TEST_THREADED_CONFIGS_ONLY && config.threads == 1) return true;
    return config.fp16 && (!KOVA_TEST_FP16_MODELS || !kova::test::ProcessorRunsFP16());
}

Output LoadOutputNpy(const std::string& path) {
    NpyArray a;
    Output o;
    if (!LoadNpy(path, a)) return o;
    o.values = a.As<float>();
    o.shape = a.shape;
    return o;
}

// The operator kinds whose work the ARM kernels exist for.
bool IsHeavy(int kind) {
    static const std::set<int> heavy = {
        OperatorKindConv2D,   OperatorKindConv2DTranspose, OperatorKindPooling2D, OperatorKindGlobalPooling,
        OperatorKindResize2D, OperatorKindFullyConnected,  OperatorKindGemm,      OperatorKindMatMul,
        OperatorKindLstm,     OperatorKindSoftmax,
    };
    return heavy.count(kind) != 0;
}

std::string ClassName(const DnnKernelBase& kernel) {
    const char* mangled = typeid(kernel).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && readable != nullptr ? readable : mangled;
    std::free(readable);
    return name;
}

// Every heavy operator of the compiled model has an ARM kernel class (not
// one of the reference namespaces, CpuRef*) and its last run took the NEON
// path, not the reference fallback, as `paths` recorded it.
void ExpectHeavyOperatorsOnArmKernels(LoadedModel& loaded, const ArmKernelProbe& paths) {
    const DnnCompilation& compilation = loaded.model.GetImpl()->mCompilation;
    const DnnModel& compiled = compilation.Model();
    int heavy = 0;
    for (size_t i = 0; i < compiled.operators.size(); ++i) {
        const DnnOperator& op = compiled.operators[i];
        if (!IsHeavy(op.kind)) continue;
        ++heavy;
        const DnnKernelBase* kernel = compilation.GetDnnKernel(static_cast<int>(i));
        ASSERT_NE(kernel, nullptr) << op.name;
        const std::string name = ClassName(*kernel);
        EXPECT_EQ(name.find("CpuRef"), std::string::npos)
            << GetOperatorName(op.kind) << " " << op.name << " runs on the reference kernel " << name;
        EXPECT_EQ(name.rfind("kova::dnn::Arm", 0), 0u) << GetOperatorName(op.kind) << " " << op.name << ": " << name;
        EXPECT_EQ(paths.LastPathOf(static_cast<int32_t>(i)), ArmKernelPathPrimitive)
            << GetOperatorName(op.kind) << " " << op.name << " (" << name << ") took the "
            << GetArmKernelPathName(paths.LastPathOf(static_cast<int32_t>(i))) << " path";
    }
    EXPECT_GT(heavy, 0);
}

// Runs the model file `file` on the reference and on every ARM
// configuration the processor runs (the fp16 ones `withFp16`); each ARM
// output agrees with the reference's, and with `witness` when given (the
// script's evaluation). `placement`: on the one-thread configurations, the
// heavy operators also ran on ARM kernels' NEON paths.
void CheckModel(const ModelCase& m, const std::string& file, const std::string& inputFile,
                const std::vector<Output>* witness, bool withFp16, bool placement) {
    const std::string path = TestDataPath(KOVA_TEST_DATA_DIR, file);
    NpyArray inputArray;
    ASSERT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, inputFile), inputArray));
    const CPUTensor input = kova::test::TensorFromNpy(inputArray);

    std::vector<Output> reference;
    {
        SCOPED_TRACE(kReferenceConfig.what);
        LoadedModel loaded;
        ASSERT_TRUE(loaded.Load(path, kReferenceConfig));
        ASSERT_TRUE(loaded.Run(m.input, input, CheckedOutputs(m), reference));
        if (witness != nullptr) {
            SCOPED_TRACE("reference against the script's evaluation");
            ExpectAgree(m, reference, *witness, kFp32Share);
        }
    }
    for (const KernelConfig& config : kArmConfigs) {
        SCOPED_TRACE(config.what);
        if (Skipped(config) || (config.fp16 && !withFp16)) continue;
        const bool checkPlacement = placement && config.threads == 1;
        // A probe of our own records the kernels' paths; an fp16 model has
        // its own, which forces the half-arithmetic bit.
        std::unique_ptr<ArmKernelProbe> probe;
        if (checkPlacement && !config.fp16) probe.reset(new ArmKernelProbe());
        LoadedModel loaded;
        ASSERT_TRUE(loaded.Load(path, config));
        std::vector<Output> arm;
        ASSERT_TRUE(loaded.Run(m.input, input, CheckedOutputs(m), arm));
        const double share = config.fp16 ? kFp16Share : kFp32Share;
        ExpectAgree(m, arm, reference, share);
        if (witness != nullptr) {
            SCOPED_TRACE("against the script's evaluation");
            ExpectAgree(m, arm, *witness, share);
        }
        if (checkPlacement) {
            SCOPED_TRACE("where the heavy operators ran");
            ExpectHeavyOperatorsOnArmKernels(loaded, loaded.Probe() != nullptr ? *loaded.Probe() : *probe);
        }
    }
}

class ArmModelRun : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ArmModelRun, SmallInputAgreesWithReferenceAndScriptOnArmKernels) {
    const ModelCase& m = GetParam();
    const std::string small = std::string(m.name) + "_small";
    std::vector<Output> witness;
    for (const std::string& output : CheckedOutputs(m)) {
        witness.push_back(LoadOutputNpy(TestDataPath(KOVA_TEST_DATA_DIR, small + "_out_" + output + ".npy")));
        ASSERT_FALSE(witness.back().values.empty()) << output;
    }
    CheckModel(m, small + ".onnx", small + "_in_" + m.input + ".npy", &witness, true, true);
}

TEST_P(ArmModelRun, FullInputAgreesWithReference) {
    if (!KOVA_TEST_FULL_SIZE_MODELS) GTEST_SKIP() << "the full input sizes run on the native leg";
    const ModelCase& m = GetParam();
    // fp32 only: on the host the half kernels compute lane by lane, half a
    // minute per full-size model; the emulated leg runs them on the small
    // inputs.
    CheckModel(m, std::string(m.name) + ".onnx", std::string(m.name) + "_in_" + m.input + ".npy", nullptr, false, false);
}

INSTANTIATE_TEST_SUITE_P(Models, ArmModelRun, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

} // namespace arm_model_run_test
} // namespace test
} // namespace dnn
} // namespace kova
