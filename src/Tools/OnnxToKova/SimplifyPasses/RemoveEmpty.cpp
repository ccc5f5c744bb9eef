#include <sstream>
#include <unordered_set>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

namespace {

bool HasDimensions(const onnx::ValueInfoProto& input) {
    return input.has_type() && input.type().has_tensor_type() && input.type().tensor_type().has_shape() &&
           input.type().tensor_type().shape().dim_size() > 0;
}

} // namespace

bool RemoveEmpty::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    // An input without dimensions is dropped only when the graph does not need
    // it from the caller: it is an initializer (a weight listed as an input)
    // or nothing reads it. A real scalar input (a rank-0 tensor) stays.
    std::unordered_set<std::string> initializers, read;
    for (const onnx::TensorProto& tensor : graph.initializer()) initializers.insert(tensor.name());
    for (const onnx::NodeProto& node : graph.node()) {
        if (IsReplaced(node)) continue;
        read.insert(node.input().begin(), node.input().end());
    }
    std::unordered_set<std::string> empty;
    for (const onnx::ValueInfoProto& input : graph.input()) {
        if (HasDimensions(input)) continue;
        const std::string& name = input.name();
        if (initializers.count(name) != 0 || (read.count(name) == 0 && !IsGraphOutput(graph, name))) {
            empty.insert(name);
        }
    }
    std::ostringstream text;
    text << "Erase Empty Input [";
    auto* inputs = graph.mutable_input();
    for (int k = 0; k < inputs->size();) {
        if (empty.count(inputs->Get(k).name()) != 0) {
            text << inputs->Get(k).name() << " ";
            inputs->DeleteSubrange(k, 1);
        } else {
            ++k;
        }
    }
    text << "]";
    KV_LOGI << text.str();
    return true;
}

bool Rename::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    for (onnx::NodeProto& node : *graph.mutable_node()) {
        if (node.op_type() == "Log1p") node.set_op_type("Log1P");
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
