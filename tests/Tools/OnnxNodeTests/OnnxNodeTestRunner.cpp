// The ONNX node tests of the distribution's test data (one operator per
// model, its inputs and expected outputs as tensor files) run through the
// import, compiled with the reference kernels and the custom operators'
// kernels, on every data set they ship; outputs must match (floats within
// rtol 1e-3 and atol 1e-7, as ONNX's own backend tests; other kinds exactly).
// The recurrent tests (test_gru_*, test_lstm_*) run a second time with the
// ARM Gru and Lstm kernels registered over the reference ones
// (ArmNodeTests/...): the skip list holds for both runs, and a run that
// passes must have gone through the NEON cells. Every test runs once more
// on the full ARM kernel sets as the inference model's callers register
// them (ArmSetNodeTests/...; NEON through SIMDe off ARM): there a line of
// the ARM skip list (node_test_skips_arm.txt, same form) replaces the
// reference list's line for its test, and the failure text `passes` says
// that a test the reference list names passes on the ARM sets.
//
// Only tests whose nodes all have a converter once simplified and prepared
// take part (the preparation drops Identity nodes, for one). The skip list
// beside this file names each expected failure with the failure text it
// must show and its reason: an unlisted failure fails the run, so does a
// listed test that fails another way, and so does a listed test that passes
// (its line must go). The end of the run prints pass/skip/fail per op type.
//
// Node tests ship weights as graph inputs. Where the import refuses the model
// as it is, it is imported again with the inputs after the first made
// initialisers from the data set, and the end of the run lists those tests.
//
//   kova_test_OnnxNodeTests --gtest_filter='NodeTests/*test_relu'   one test
//   KOVA_NODE_TEST_VERBOSE=1 ...                                     with the import's log

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CustomOps/CustomOpsRegistry.h"
#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/DnnKernelSetsArm.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/KerRecurrent.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/KvDnnInference.h"
#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnOperatorKind.h"
#include "DNN/KvDnnOnnxImport.h"
#include "Foundation/KvLogging.h"
#include "OnnxOutputCompare.h"
#include "OnnxTensorFile.h"
#include "Tools/OnnxToKova/OnnxConverter.h"
#include "Tools/OnnxToKova/OnnxSimplifier.h"
#include "Tools/OnnxToKova/OnnxToKova.h"

namespace kova {
namespace test {
namespace onnx_node_test_runner {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Log capture: the import and compilation log a great deal; a test keeps
// the warnings and errors of its own thread to explain a failure.

class ThreadLogCapture {
public:
    ThreadLogCapture() {
        mVerbose = std::getenv("KOVA_NODE_TEST_VERBOSE") != nullptr;
        if (mVerbose) return;
        for (int s = KvLogging::LogSeverityVerbose; s <= KvLogging::LogSeverityError; ++s) {
            mSinks.emplace_back(new Sink(this, s));
            KvLogging::SetLogger(s, mSinks.back().get());
        }
    }
    ~ThreadLogCapture() {
        if (mVerbose) return;
        for (int s = KvLogging::LogSeverityVerbose; s <= KvLogging::LogSeverityError; ++s) KvLogging::ResetLogger(s);
    }
    ThreadLogCapture(const ThreadLogCapture&) = delete;
    ThreadLogCapture& operator=(const ThreadLogCapture&) = delete;

    void Clear() { mLines.clear(); }
    // The captured errors (then warnings), at most `limit` lines.
    std::string Summary(size_t limit = 6) const {
        std::string out;
        size_t n = 0;
        for (int s = KvLogging::LogSeverityError; s >= KvLogging::LogSeverityWarning && n < limit; --s) {
            for (const auto& line : mLines) {
                if (line.first != s || n >= limit) continue;
                out += "\n    " + line.second;
                ++n;
            }
        }
        return out;
    }

private:
    class Sink : public KvLogging::Logger {
    public:
        Sink(ThreadLogCapture* owner, int severity) : Logger(severity), mOwner(owner) {}
        void Write(const char* text, bool) override {
            if (mSeverity < KvLogging::LogSeverityWarning || text == nullptr) return;
            std::string s = text;
            while (!s.empty() && s.back() == '\n') s.pop_back();
            mOwner->mLines.emplace_back(mSeverity, s);
        }
        void Flush() override {}

    private:
        ThreadLogCapture* mOwner;
    };

    bool mVerbose = false;
    std::vector<std::unique_ptr<Sink>> mSinks;
    std::vector<std::pair<int, std::string>> mLines;
};

// ---------------------------------------------------------------------------
// The node tests on disk and the skip list.

std::string NodeTestDir() {
    return KOVA_ONNX_NODE_TEST_DIR;
}

std::string SkipListPath(const char* file) {
    return std::string(KOVA_TEST_SOURCE_DIR) + "/" + file;
}

bool ReadModelProto(const std::string& path, onnx::ModelProto& model) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return model.ParseFromString(bytes.str());
}

struct NodeTest {
    std::string name;
    std::vector<std::string> opTypes; // distinct op types of the file's graph
    std::string ineligible;           // why it does not take part ("" when it does)
};

// Every node test of the data folder, in name order, with whether all of its
// nodes have converters once simplified.
const std::vector<NodeTest>& AllNodeTests() {
    static const std::vector<NodeTest> tests = [] {
        std::vector<NodeTest> out;
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(NodeTestDir(), ec)) {
            if (entry.is_directory() && fs::exists(entry.path() / "model.onnx")) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        ThreadLogCapture quiet;
        const onnxtokova::OnnxConverter converter(false);
        for (const std::string& name : names) {
            NodeTest test;
            test.name = name;
            const std::string path = NodeTestDir() + "/" + name + "/model.onnx";
            onnx::ModelProto original;
            if (ReadModelProto(path, original)) {
                std::set<std::string> types;
                for (const auto& node : original.graph().node()) types.insert(node.op_type());
                test.opTypes.assign(types.begin(), types.end());
            }
            // The prepared nodes; where the preparation refuses the file, the
            // simplified ones.
            std::vector<std::string> converted;
            onnxtokova::OnnxModel prepared(false, converter.mOpNumFixedInputs);
            onnx::ModelProto simplified;
            if (onnxtokova::LoadOnnxModel(path, prepared, onnxtokova::OnnxSimplifyOptions()).IsOk()) {
                for (const auto& node : prepared.mNodes) converted.push_back(node.op_type());
            } else if (onnxtokova::LoadAndSimplifyOnnxModelProto(path, simplified, onnxtokova::OnnxSimplifyOptions())
                           .IsOk()) {
                for (const auto& node : simplified.graph().node()) converted.push_back(node.op_type());
            }
            for (const std::string& type : converted) {
                if (converter.mOpCvtCreators.count(type) == 0) {
                    test.ineligible = "no converter for " + type;
                    break;
                }
            }
            // A file that does not load or simplify takes part: that is the
            // importer's failure to explain.
            out.push_back(test);
        }
        return out;
    }();
    return tests;
}

std::vector<std::string> EligibleNodeTestNames() {
    std::vector<std::string> names;
    for (const NodeTest& t : AllNodeTests()) {
        if (t.ineligible.empty()) names.push_back(t.name);
    }
    return names;
}

const NodeTest* FindNodeTest(const std::string& name) {
    for (const NodeTest& t : AllNodeTests()) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// What a listed test must show: a fragment of its failure text, or wrong
// values (it runs, and an output differs); in the ARM list also that it
// passes.
constexpr const char* kWrongValues = "wrong values";
constexpr const char* kPasses = "passes";

struct SkipEntry {
    std::string failure; // the fragment, or kWrongValues
    std::string reason;
};

struct SkipList {
    std::map<std::string, SkipEntry> entries; // test name -> expected failure
    std::vector<std::string> errors;          // malformed or repeated lines
};

// One test per line: its name, blanks, the failure text between backquotes,
// blanks, the reason. '#' starts a comment line.
SkipList ReadSkipList(const std::string& path) {
    SkipList l;
    std::ifstream in(path);
    if (!in) {
        l.errors.push_back("cannot read " + path);
        return l;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const size_t end = line.find_first_of(" \t", start);
        const size_t open = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
        const std::string name = line.substr(start, end - start);
        const size_t close =
            open == std::string::npos || line[open] != '`' ? std::string::npos : line.find('`', open + 1);
        const size_t reason = close == std::string::npos ? close : line.find_first_not_of(" \t", close + 1);
        if (close == std::string::npos || close == open + 1) {
            l.errors.push_back("line " + std::to_string(number) + ": " + name + " has no `failure text`");
            continue;
        }
        if (reason == std::string::npos) {
            l.errors.push_back("line " + std::to_string(number) + ": " + name + " has no reason");
            continue;
        }
        SkipEntry entry{line.substr(open + 1, close - open - 1), line.substr(reason)};
        if (!l.entries.emplace(name, entry).second) {
            l.errors.push_back("line " + std::to_string(number) + ": " + name + " is listed twice");
        }
    }
    return l;
}

const SkipList& TheSkipList() {
    static const SkipList list = ReadSkipList(SkipListPath("node_test_skips.txt"));
    return list;
}

// The lines that hold for the ARM sets where they differ from the reference
// kernels.
const SkipList& TheArmSkipList() {
    static const SkipList list = ReadSkipList(SkipListPath("node_test_skips_arm.txt"));
    return list;
}

// The entry a run on the given kernels holds a test to: the ARM list's line
// first for the ARM sets; null when the test must pass.
const SkipEntry* ExpectedFailure(const std::string& name, bool armSets) {
    if (armSets) {
        const auto arm = TheArmSkipList().entries.find(name);
        if (arm != TheArmSkipList().entries.end()) return arm->second.failure == kPasses ? nullptr : &arm->second;
    }
    const auto listed = TheSkipList().entries.find(name);
    return listed == TheSkipList().entries.end() ? nullptr : &listed->second;
}

// ---------------------------------------------------------------------------
// The per-op-type table.

struct Tally {
    int pass = 0, skip = 0, fail = 0;
};

std::mutex gTallyMutex;
std::map<std::string, Tally> gTallies;
std::vector<std::string> gNotes; // one line per test that needed a re-import
int gArmSetPasses = 0;           // tests passing on the ARM sets
int gArmSetPassesOnNeon = 0;     // ... of which an ARM kernel's NEON primitive computed a result

// `suffix` tells the kernel families apart in the table ("" for the
// reference run).
void Record(const NodeTest& test, int Tally::*outcome, const std::string& suffix) {
    std::lock_guard<std::mutex> lock(gTallyMutex);
    for (const std::string& op : test.opTypes) ++(gTallies[op + suffix].*outcome);
}

class TableEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        std::lock_guard<std::mutex> lock(gTallyMutex);
        if (gTallies.empty()) return;
        int ineligible = 0;
        std::map<std::string, int> missing; // reason -> tests
        for (const NodeTest& t : AllNodeTests()) {
            if (t.ineligible.empty()) continue;
            ++ineligible;
            ++missing[t.ineligible];
        }
        for (const std::string& note : gNotes) std::printf("%s\n", note.c_str());
        std::printf("\nONNX node tests by op type (a test counts under each op type of its graph)\n");
        std::printf("%-28s %6s %6s %6s\n", "op type", "pass", "skip", "fail");
        for (const auto& row : gTallies) {
            std::printf("%-28s %6d %6d %6d\n", row.first.c_str(), row.second.pass, row.second.skip, row.second.fail);
        }
        std::printf("%zu node tests, %d without converters for all their nodes (not run):\n", AllNodeTests().size(),
                    ineligible);
        std::string line;
        for (const auto& m : missing) {
            const std::string item = m.first.substr(m.first.rfind(' ') + 1) + " " + std::to_string(m.second);
            if (line.size() + item.size() > 100) {
                std::printf("  %s\n", line.c_str());
                line.clear();
            }
            line += (line.empty() ? "" : ", ") + item;
        }
        if (!line.empty()) std::printf("  %s\n", line.c_str());
        if (gArmSetPasses > 0) {
            std::printf("%d of the %d tests passing on the ARM sets ran a NEON primitive of an ARM kernel\n",
                        gArmSetPassesOnNeon, gArmSetPasses);
        }
        std::fflush(stdout);
    }
};

const bool gTableEnvironment = (::testing::AddGlobalTestEnvironment(new TableEnvironment), true);

// ---------------------------------------------------------------------------
// One node test.

struct DataSet {
    std::string name;
    std::vector<onnx::TensorProto> inputs;
    std::vector<onnx::TensorProto> outputs;
};

Status ReadDataSets(const std::string& folder, std::vector<DataSet>& sets) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name.rfind("test_data_set_", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        DataSet set;
        set.name = name;
        for (const char* kind : {"input", "output"}) {
            auto& list = std::strcmp(kind, "input") == 0 ? set.inputs : set.outputs;
            for (int k = 0;; ++k) {
                const std::string path = folder + "/" + name + "/" + kind + "_" + std::to_string(k) + ".pb";
                if (!fs::exists(path)) break;
                list.emplace_back();
                Status s = ReadOnnxTensorProto(path, list.back());
                if (!s.IsOk()) return s;
            }
        }
        sets.push_back(std::move(set));
    }
    return Status();
}

bool RegisterReferenceKernels(dnn::DnnCpuDevice& device, ETensorLayoutKind&, ETensorLayoutKind& floatLayout, bool&) {
    dnn::DnnFpKernelRegistererCpu<dnn::DnnImplKindReference, dnn::DnnAllKernels, TensorLayoutKindNHWC, float>::Register(
        device);
    floatLayout = TensorLayoutKindNHWC;
    return true;
}

// The reference kernels with the ARM recurrent kernels over their rows.
bool RegisterArmRecurrentKernels(dnn::DnnCpuDevice& device, ETensorLayoutKind& int8Layout,
                                 ETensorLayoutKind& floatLayout, bool& fp16Supported) {
    if (!RegisterReferenceKernels(device, int8Layout, floatLayout, fp16Supported)) return false;
    const dnn::DnnPhyscLayout placement(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindFloat32);
    dnn::ArmB::FpKernelRegisterer<dnn::OperatorKindGru, float, true>::Register(device, placement);
    dnn::ArmB::FpKernelRegisterer<dnn::OperatorKindLstm, float, true>::Register(device, placement);
    return true;
}

void RegisterCustomKernels(dnn::DnnCpuDevice& device) {
    dnn::RegisterCpuKersForCustomOps(device);
}

// A private folder for rewritten models, removed at exit ("" when none).
class ScratchFolder {
public:
    static const std::string& Path() {
        static const ScratchFolder folder;
        return folder.mPath;
    }

private:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "kova_node_tests_XXXXXX").string();
        if (mkdtemp(&pattern[0]) != nullptr) mPath = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!mPath.empty()) fs::remove_all(mPath, ec);
    }
    std::string mPath;
};

// The graph inputs the data set's input_K files feed, in order: the graph's
// inputs that are not initialisers.
std::vector<std::string> FedInputNames(const onnx::GraphProto& graph) {
    std::set<std::string> initialisers;
    for (const auto& t : graph.initializer()) initialisers.insert(t.name());
    std::vector<std::string> names;
    for (const auto& input : graph.input()) {
        if (initialisers.count(input.name()) == 0) names.push_back(input.name());
    }
    return names;
}

// Writes a copy of the model whose fed inputs after the first are
// initialisers holding the data set's values.
Status WriteWithInitialisers(const onnx::ModelProto& original, const DataSet& set, const std::string& path) {
    onnx::ModelProto model = original;
    onnx::GraphProto& graph = *model.mutable_graph();
    const std::vector<std::string> fed = FedInputNames(graph);
    std::set<std::string> moved;
    for (size_t k = 1; k < fed.size() && k < set.inputs.size(); ++k) {
        if (fed[k].empty()) continue;
        onnx::TensorProto& t = *graph.add_initializer();
        t = set.inputs[k];
        t.set_name(fed[k]);
        moved.insert(fed[k]);
    }
    auto* inputs = graph.mutable_input();
    for (int i = inputs->size() - 1; i >= 0; --i) {
        if (moved.count(inputs->Get(i).name()) != 0) inputs->DeleteSubrange(i, 1);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !model.SerializeToOstream(&out)) {
        return KV_STATUS(StatusCodeDnnModelIO, "cannot write " << path);
    }
    return Status();
}

struct RunResult {
    std::string failure;      // "" when every data set matched
    bool wrongValues = false; // it ran, and an output differs
    bool reimported = false;
};

// The converted operators with the data kind each reads, for a failure
// message: which kernel is missing or failing.
std::string OperatorsText(const dnn::DnnModel& model) {
    std::string text = "\n    operators:";
    for (const dnn::DnnOperator& op : model.operators) {
        text += std::string(" ") + dnn::GetOperatorName(op.kind);
        if (!op.inputs.empty() && model.IsRWOperandIndexValid(op.inputs[0])) {
            const int kind = model.readWriteOperands[static_cast<size_t>(op.inputs[0])].tensorParams.dataKind;
            text += std::string("(") + GetStorageDataKindName(static_cast<EStorageDataKind>(kind)) + ")";
        }
    }
    return text;
}

// The import entry reports every conversion failure with one fixed text.
// Repeats the conversion below the entry to name the failing step (which
// node, or which round) for the failure message.
std::string ConversionStep(const std::string& path, const std::map<std::string, CPUTensor>& inputs) {
    onnxtokova::OnnxConverter converter(false);
    onnxtokova::OnnxModel onnxModel(false, converter.mOpNumFixedInputs);
    Status s = onnxtokova::LoadOnnxModel(path, onnxModel, onnxtokova::OnnxSimplifyOptions());
    if (!s.IsOk()) return "";
    onnxtokova::OnnxConverter::InputTensors byIndex;
    for (const auto& input : inputs) {
        const auto found = onnxModel.mRWTensorIndices.find(input.first);
        if (found != onnxModel.mRWTensorIndices.end()) byIndex[found->second] = input.second;
    }
    dnn::DnnModel model;
    s = converter.Convert(onnxModel, model, byIndex, onnxtokova::OnnxConverter::PredefinedTensors(), true, false);
    return s.IsOk() ? "" : "\n    step: " + s.LastDesc();
}

// Imports (the model at `path`, fed `inputs` for the conversion's shapes),
// compiles and runs one data set; "" on success.
std::string RunOne(const std::string& path, const std::vector<std::string>& inputNames, const DataSet& set,
                   size_t fedCount, const std::vector<std::string>& outputNames, dnn::DnnKernelRegistrar kernels,
                   const dnn::DnnInferenceOptions& inference, ThreadLogCapture& log, bool& importFailed,
                   bool& wrongValues) {
    importFailed = false;
    wrongValues = false;
    std::map<std::string, CPUTensor> inputs;
    for (size_t k = 0; k < fedCount && k < set.inputs.size() && k < inputNames.size(); ++k) {
        if (inputNames[k].empty()) continue;
        CPUTensor t;
        Status s = OnnxTensorToCpu(set.inputs[k], t);
        if (!s.IsOk()) return set.name + " input " + std::to_string(k) + ": " + s.LastDesc();
        inputs[inputNames[k]] = t;
    }
    log.Clear();
    dnn::DnnModel model;
    dnn::OnnxToKovaOptions options;
    options.quantize = true; // as the model loader imports
    options.keepNames = true;
    Status s = dnn::OnnxToKova(path, model, inputs, dnn::OnnxEnumeratedInputTensors(), options);
    if (!s.IsOk()) {
        importFailed = true;
        std::string text = "import: " + s.LastDesc() + log.Summary();
        log.Clear();
        return text + ConversionStep(path, inputs);
    }
    dnn::DnnInferenceModel compiled;
    s = compiled.Create(model, inference, RegisterCustomKernels, kernels, nullptr, nullptr);
    if (!s.IsOk()) return "compile: " + s.LastDesc() + OperatorsText(model) + log.Summary();
    dnn::DnnInferenceSession session;
    s = session.Create(compiled);
    if (!s.IsOk()) return "session: " + s.LastDesc() + log.Summary();
    std::map<std::string, CPUTensor> outputs;
    s = session.Run(inputs, outputs, false);
    if (!s.IsOk()) return "run " + set.name + ": " + s.LastDesc() + OperatorsText(model) + log.Summary();
    for (size_t k = 0; k < set.outputs.size() && k < outputNames.size(); ++k) {
        CPUTensor expected;
        s = OnnxTensorToCpu(set.outputs[k], expected);
        if (!s.IsOk()) return set.name + " output " + std::to_string(k) + ": " + s.LastDesc();
        auto it = outputs.find(outputNames[k]);
        if (it == outputs.end()) return set.name + ": no output named '" + outputNames[k] + "'";
        const std::string diff = CompareOutput(it->second, expected).what;
        if (!diff.empty()) {
            wrongValues = true;
            return set.name + " output '" + outputNames[k] + "': " + diff;
        }
    }
    return "";
}

RunResult RunNodeTest(const std::string& name, dnn::DnnKernelRegistrar kernels,
                      const dnn::DnnInferenceOptions& inference) {
    RunResult result;
    ThreadLogCapture log;
    const std::string folder = NodeTestDir() + "/" + name;
    const std::string modelPath = folder + "/model.onnx";
    onnx::ModelProto original;
    if (!ReadModelProto(modelPath, original)) {
        result.failure = "model.onnx does not parse";
        return result;
    }
    std::vector<DataSet> sets;
    Status s = ReadDataSets(folder, sets);
    if (!s.IsOk()) {
        result.failure = "test data: " + s.LastDesc();
        return result;
    }
    const std::vector<std::string> fed = FedInputNames(original.graph());
    std::vector<std::string> outputNames;
    for (const auto& o : original.graph().output()) outputNames.push_back(o.name());

    bool withInitialisers = false;
    for (size_t n = 0; n < sets.size(); ++n) {
        const DataSet& set = sets[n];
        bool importFailed = false;
        std::string failure;
        if (!withInitialisers) {
            failure = RunOne(modelPath, fed, set, set.inputs.size(), outputNames, kernels, inference, log, importFailed,
                             result.wrongValues);
            // Weights shipped as inputs: the converters that need them constant refuse.
            withInitialisers = importFailed && n == 0 && fed.size() > 1 && set.inputs.size() > 1;
        }
        if (withInitialisers) {
            if (ScratchFolder::Path().empty()) {
                result.failure = "no scratch folder for the rewritten model";
                return result;
            }
            const std::string path = ScratchFolder::Path() + "/" + name + "_" + set.name + ".onnx";
            s = WriteWithInitialisers(original, set, path);
            if (!s.IsOk()) {
                result.failure = s.LastDesc();
                return result;
            }
            const std::string first = failure;
            failure = RunOne(path, fed, set, 1, outputNames, kernels, inference, log, importFailed, result.wrongValues);
            std::remove(path.c_str());
            if (!failure.empty() && n == 0 && importFailed) failure = first + "\n  and with initialisers, " + failure;
            result.reimported = true;
        }
        if (!failure.empty()) {
            result.failure = failure;
            return result;
        }
    }
    if (sets.empty()) result.failure = "no data sets";
    return result;
}

// ---------------------------------------------------------------------------

class OnnxNodeTest : public ::testing::TestWithParam<std::string> {
public:
    static void SetUpTestSuite() {
        onnxtokova::InstallOnnxImporter();
        dnn::RegisterCustomOps();
    }
};

enum class Outcome { Pass, Skip, Fail };

// Runs one node test on `kernels` and holds its outcome to the skip list
// (failures are reported here; a skip's text comes back in `skipText`);
// `suffix` marks the kernel family in the table; `armSets` reads the ARM
// list first.
Outcome CheckNodeTest(const std::string& name, dnn::DnnKernelRegistrar kernels, const std::string& suffix,
                      std::string& skipText, bool armSets = false) {
    const NodeTest* test = FindNodeTest(name);
    if (test == nullptr) {
        ADD_FAILURE() << name << " is not a node test";
        return Outcome::Fail;
    }
    // The ARM kernels take the precise forms of their transcendental
    // functions only at precision level 4; below it their approximations
    // (Sigmoid, SoftPlus, the exponential of Softmax) stay outside ONNX's
    // tolerance. The reference kernels compute precisely at every level.
    dnn::DnnInferenceOptions inference;
    inference.precisionLevel = armSets ? 4 : 0;
    const RunResult result = RunNodeTest(name, kernels, inference);
    if (result.reimported) {
        std::lock_guard<std::mutex> lock(gTallyMutex);
        gNotes.push_back(name + suffix + ": imported again with the inputs after the first as initialisers");
    }
    const SkipEntry* listed = ExpectedFailure(name, armSets);
    const char* list = armSets && TheArmSkipList().entries.count(name) != 0 ? "the ARM skip list" : "the skip list";
    if (result.failure.empty()) {
        Record(*test, &Tally::pass, suffix);
        EXPECT_EQ(listed, nullptr) << name << " passes: remove its line from " << list << " ("
                                   << (listed != nullptr ? listed->reason : "")
                                   << (armSets ? "), or give it `passes` in the ARM skip list" : ")");
        return Outcome::Pass;
    }
    if (listed != nullptr) {
        const SkipEntry& expected = *listed;
        const bool asListed = expected.failure == kWrongValues
                                  ? result.wrongValues
                                  : !result.wrongValues && result.failure.find(expected.failure) != std::string::npos;
        if (asListed) {
            Record(*test, &Tally::skip, suffix);
            skipText = expected.reason + "\n  " + result.failure;
            return Outcome::Skip;
        }
        Record(*test, &Tally::fail, suffix);
        ADD_FAILURE() << name << " is listed in " << list << " to fail with `" << expected.failure
                      << "` but fails another way: " << result.failure;
        return Outcome::Fail;
    }
    Record(*test, &Tally::fail, suffix);
    ADD_FAILURE() << name << ": " << result.failure;
    return Outcome::Fail;
}

TEST_P(OnnxNodeTest, MatchesExpectedOutputs) {
    std::string skipText;
    if (CheckNodeTest(GetParam(), RegisterReferenceKernels, "", skipText) == Outcome::Skip) GTEST_SKIP() << skipText;
}

// The recurrent node tests on the ARM Gru and Lstm kernels.
class OnnxArmNodeTest : public OnnxNodeTest {};

TEST_P(OnnxArmNodeTest, MatchesExpectedOutputs) {
    dnn::ArmKernelProbe probe;
    std::string skipText;
    const Outcome outcome = CheckNodeTest(GetParam(), RegisterArmRecurrentKernels, " (ARM)", skipText);
    if (outcome == Outcome::Skip) GTEST_SKIP() << skipText;
    if (outcome == Outcome::Fail) return;
    bool primitive = false;
    for (const auto& record : probe.Records()) {
        EXPECT_EQ(record.path, dnn::ArmKernelPathPrimitive) << "operator " << record.opIndex;
        primitive |= record.path == dnn::ArmKernelPathPrimitive;
    }
    EXPECT_TRUE(primitive) << "no ARM recurrent kernel ran";
}

// Every node test on the full ARM kernel sets.
class OnnxArmSetNodeTest : public OnnxNodeTest {};

TEST_P(OnnxArmSetNodeTest, MatchesExpectedOutputs) {
    dnn::ArmKernelProbe probe;
    std::string skipText;
    const Outcome outcome = CheckNodeTest(GetParam(), dnn::RegisterArmKernelSets, " (ARM sets)", skipText, true);
    if (outcome == Outcome::Skip) GTEST_SKIP() << skipText;
    if (outcome != Outcome::Pass) return;
    bool primitive = false;
    for (const auto& record : probe.Records()) primitive |= record.path == dnn::ArmKernelPathPrimitive;
    std::lock_guard<std::mutex> lock(gTallyMutex);
    ++gArmSetPasses;
    if (primitive) ++gArmSetPassesOnNeon;
}

std::vector<std::string> RecurrentNodeTestNames() {
    std::vector<std::string> names;
    for (const std::string& name : EligibleNodeTestNames()) {
        if (name.rfind("test_gru_", 0) == 0 || name.rfind("test_lstm_", 0) == 0) names.push_back(name);
    }
    return names;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(NodeTests, OnnxNodeTest, ::testing::ValuesIn(EligibleNodeTestNames()), TestName);
INSTANTIATE_TEST_SUITE_P(ArmNodeTests, OnnxArmNodeTest, ::testing::ValuesIn(RecurrentNodeTestNames()), TestName);
INSTANTIATE_TEST_SUITE_P(ArmSetNodeTests, OnnxArmSetNodeTest, ::testing::ValuesIn(EligibleNodeTestNames()), TestName);

// Every line of both skip lists names a node test that takes part, once,
// with a reason; `passes` only for a test the reference list names.
TEST(OnnxNodeTestSkipList, NamesEligibleTestsOnce) {
    for (const SkipList* list : {&TheSkipList(), &TheArmSkipList()}) {
        for (const std::string& error : list->errors) ADD_FAILURE() << error;
        for (const auto& entry : list->entries) {
            const NodeTest* test = FindNodeTest(entry.first);
            if (test == nullptr) {
                ADD_FAILURE() << entry.first << " is not a node test";
            } else if (!test->ineligible.empty()) {
                ADD_FAILURE() << entry.first << " does not take part (" << test->ineligible << "): remove its line";
            }
        }
    }
    for (const auto& entry : TheArmSkipList().entries) {
        const auto reference = TheSkipList().entries.find(entry.first);
        if (entry.second.failure == kPasses) {
            EXPECT_NE(reference, TheSkipList().entries.end())
                << entry.first << " is not in the skip list: `passes` in the ARM list says nothing";
        } else if (reference != TheSkipList().entries.end()) {
            EXPECT_NE(reference->second.failure, entry.second.failure)
                << entry.first << " fails on the ARM sets as the skip list says: remove its ARM line";
        }
    }
}

} // namespace onnx_node_test_runner
} // namespace test
} // namespace kova
