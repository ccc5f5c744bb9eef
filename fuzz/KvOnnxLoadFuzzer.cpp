// libFuzzer target: any byte string given to the ONNX loader is refused
// cleanly (it does not parse, holds no graph, or has a node of an unknown
// domain or an opset above the importer's) or parses into a model whose
// simplification finishes without a crash, leaves no replaced node behind (a node of the file keeps whatever
// op type it has), and still produces every tensor that the simplified graph
// reads and that the file produced. The simplified
// model is then prepared for conversion, which must succeed or fail without
// a crash; external data is looked for in a folder that does not exist.
// Every node of a prepared model whose op type has a registered converter is
// then converted, one node after another into one model graph: each
// converter must accept or refuse its node without a crash.
// Built with clang (-DKOVA_FUZZ=ON) together with AddressSanitizer and
// UndefinedBehaviorSanitizer; see fuzz/CMakeLists.txt.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxConverter.h"
#include "Tools/OnnxToKova/OnnxModel.h"
#include "Tools/OnnxToKova/OnnxSimplifier.h"

namespace {

using namespace kova;

class SilentLogger : public KvLogging::Logger {
public:
    explicit SilentLogger(int severity) : Logger(severity) {}
    void Write(const char*, bool) override {}
    void Flush() override {}
};

// Names a graph makes available: its inputs, initializers and node outputs.
std::set<std::string> Available(const onnx::GraphProto& graph) {
    std::set<std::string> names;
    for (const auto& input : graph.input()) names.insert(input.name());
    for (const auto& tensor : graph.initializer()) names.insert(tensor.name());
    for (const auto& node : graph.node()) names.insert(node.output().begin(), node.output().end());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static SilentLogger info(KvLogging::LogSeverityInfo), warning(KvLogging::LogSeverityWarning),
        error(KvLogging::LogSeverityError);
    KvLogging::SetLogger(KvLogging::LogSeverityInfo, &info);
    KvLogging::SetLogger(KvLogging::LogSeverityWarning, &warning);
    KvLogging::SetLogger(KvLogging::LogSeverityError, &error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    onnx::ModelProto original;
    if (!original.ParseFromArray(data, static_cast<int>(size))) return 0;
    onnxtokova::OnnxSimplifyOptions options;
    options.int7Range = size % 2 == 1; // both ranges, chosen by the input
    onnx::ModelProto model;
    if (!onnxtokova::LoadAndSimplifyOnnxModelProto(data, size, model, options).IsOk()) {
        // Only a message without a graph, or with a node of an unknown
        // domain or an opset above the importer's, is refused.
        if (original.has_graph() && onnxtokova::CheckDomainsAndOpsets(original).IsOk()) {
            std::fprintf(stderr, "a message that parses is refused by the loader\n");
            std::abort();
        }
        return 0;
    }
    const std::set<std::string> before = Available(original.graph());
    const std::set<std::string> after = Available(model.graph());
    auto check = [&](const std::string& name) {
        if (!name.empty() && before.count(name) != 0 && after.count(name) == 0) {
            std::fprintf(stderr, "simplification lost the producer of \"%s\"\n", name.c_str());
            std::abort();
        }
    };
    // The passes mark what they replace with this op type; a file may use
    // it too, and its nodes stay, but no more of them than the file had.
    auto marked = [](const onnx::GraphProto& graph) {
        return std::count_if(graph.node().begin(), graph.node().end(),
                             [](const onnx::NodeProto& node) { return node.op_type() == onnxtokova::UnusedOpType; });
    };
    if (marked(model.graph()) > marked(original.graph())) {
        std::fprintf(stderr, "a replaced node was left in the graph\n");
        std::abort();
    }
    for (const auto& node : model.graph().node()) {
        for (const auto& input : node.input()) check(input);
    }
    for (const auto& output : model.graph().output()) check(output.name());

    // The converter registry's fixed-input counts, and those of a few op types
    // whose converters are not registered yet: the three kinds.
    static const onnxtokova::OnnxConverter registry(false);
    static const std::map<std::string, int> fixedInputs = [] {
        std::map<std::string, int> counts = {{"Add", 1},
                                             {"Conv", 1},
                                             {"ConvTranspose", 1},
                                             {"Concat", 2147483647},
                                             {"ATen.fake_quantize_per_tensor_affine", 1},
                                             {"ATen.fake_quantize_per_channel_affine", 0},
                                             {"MatMul", 0},
                                             {"PRelu", 0},
                                             {"Relu", 0}};
        for (const auto& entry : registry.mOpNumFixedInputs) counts[entry.first] = entry.second;
        return counts;
    }();
    onnxtokova::OnnxModel prepared(false, fixedInputs);
    prepared.mModelDir = "/nonexistent-kova-fuzz/";
    if (!prepared.Load(model).IsOk()) return 0;

    dnn::DnnModel converted;
    std::map<std::string, int> weightIndices;
    std::vector<onnxtokova::CvtOnnxBase::PendingShapeStep> shapeSteps; // collected, not run: no shapes here
    for (size_t i = 0; i < prepared.mNodes.size(); ++i) {
        auto creator = registry.mOpCvtCreators.find(prepared.mNodes[i].op_type());
        if (creator == registry.mOpCvtCreators.end()) continue;
        onnxtokova::CvtOnnxBase::Context context;
        context.mpDnnModel = &converted;
        context.mpNode = &prepared.mNodes[i];
        context.mpOnnxModel = &prepared;
        context.mpRWTensorIndices = &prepared.mRWTensorIndices;
        context.mpWeightIndices = &weightIndices;
        context.mNodeIndex = i;
        context.mpShapeSteps = &shapeSteps;
        std::unique_ptr<onnxtokova::CvtOnnxBase> converter(creator->second(context));
        converter->Convert();
    }
    return 0;
}
