/*
 * Builds small ONNX graphs and captures log lines for the simplification tests. GraphBuilder owns
 * one GraphProto; its helpers append nodes, initializers, constants, inputs and outputs, and tests
 * read the graph back through Graph(). The free functions add typed attributes, run one pass with
 * the tensor map BuildOnnxTensorMap builds, and list op types, names or serialised bytes for
 * comparison. LogLines installs its own info, warning and error loggers when constructed and
 * resets them when destroyed, keeping each line without its trailing newline.
 */
#pragma once

// Small ONNX graphs for the simplification tests, built with the generated
// message classes, and a capture of the INFO and ERROR log lines.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxSimplifier.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"
#include "onnx/onnx.pb.h"

namespace kova {
namespace onnxtokova {
namespace test {

using Names = std::vector<std::string>;

class GraphBuilder {
public:
    onnx::NodeProto* Node(const std::string& opType, const Names& inputs, const Names& outputs,
                          const std::string& name = "") {
        onnx::NodeProto* node = mGraph.add_node();
        node->set_op_type(opType);
        // The default name is the op type plus _n and the node's index, for example Relu_n2 for
        // the third node. node_size() already counts the new node, hence the -1. An explicit name
        // is used as given.
        node->set_name(name.empty() ? opType + "_n" + std::to_string(mGraph.node_size() - 1) : name);
        for (const auto& input : inputs) node->add_input(input);
        for (const auto& output : outputs) node->add_output(output);
        return node;
    }

    // A float initializer; a scalar when dims is empty.
    onnx::TensorProto* FloatInit(const std::string& name, const std::vector<float>& values,
                                 const std::vector<int64_t>& dims = {}) {
        onnx::TensorProto* tensor = Init(name, onnx::TensorProto::FLOAT, dims);
        // Four raw bytes per float, in host byte order.
        std::string raw(values.size() * 4, '\0');
        // Skipped when there are no values, which leaves the raw data empty.
        if (!values.empty()) std::memcpy(&raw[0], values.data(), raw.size());
        tensor->set_raw_data(raw);
        return tensor;
    }
    onnx::TensorProto* Int64Init(const std::string& name, const std::vector<int64_t>& values,
                                 const std::vector<int64_t>& dims = {}) {
        onnx::TensorProto* tensor = Init(name, onnx::TensorProto::INT64, dims);
        // Values go to int64_data, not raw_data.
        for (int64_t v : values) tensor->add_int64_data(v);
        return tensor;
    }
    // 8-bit data (UINT8 or INT8) as raw bytes.
    onnx::TensorProto* ByteInit(const std::string& name, int type, const std::vector<int>& values,
                                const std::vector<int64_t>& dims = {}) {
        onnx::TensorProto* tensor = Init(name, type, dims);
        std::string raw;
        // Each int is cut to one byte, so 128 is stored as the byte a UINT8 reader sees as 128.
        for (int v : values) raw.push_back(static_cast<char>(v));
        tensor->set_raw_data(raw);
        return tensor;
    }
    // A Constant node holding a float scalar.
    onnx::NodeProto* FloatConstant(const std::string& output, float value) {
        onnx::NodeProto* node = Node("Constant", {}, {output});
        // The value tensor holds one float and no dims, a scalar. The attribute's type field is
        // left unset.
        onnx::AttributeProto* attribute = node->add_attribute();
        attribute->set_name("value");
        attribute->mutable_t()->set_data_type(onnx::TensorProto::FLOAT);
        attribute->mutable_t()->add_float_data(value);
        return node;
    }

    void Input(const std::string& name, const std::vector<int64_t>& dims) {
        onnx::ValueInfoProto* input = mGraph.add_input();
        input->set_name(name);
        auto* shape = input->mutable_type()->mutable_tensor_type()->mutable_shape();
        // Every input is FLOAT, and each dim is a fixed value.
        input->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
        for (int64_t d : dims) shape->add_dim()->set_dim_value(d);
    }
    // Only the name is set: an output with no type.
    void Output(const std::string& name) { mGraph.add_output()->set_name(name); }

    onnx::GraphProto& Graph() { return mGraph; }

private:
    // Shared by the three initializer helpers. It sets name, type and dims and leaves the data to
    // the caller.
    onnx::TensorProto* Init(const std::string& name, int type, const std::vector<int64_t>& dims) {
        onnx::TensorProto* tensor = mGraph.add_initializer();
        tensor->set_name(name);
        tensor->set_data_type(type);
        for (int64_t d : dims) tensor->add_dims(d);
        return tensor;
    }

    onnx::GraphProto mGraph;
};

// Unlike SetNodeAttr, these helpers also set the attribute type.
inline void AttrInts(onnx::NodeProto* node, const std::string& name, const std::vector<long long>& values) {
    onnx::AttributeProto* attribute = node->add_attribute();
    attribute->set_name(name);
    attribute->set_type(onnx::AttributeProto::INTS);
    for (long long v : values) attribute->add_ints(v);
}
inline void AttrInt(onnx::NodeProto* node, const std::string& name, long long value) {
    onnx::AttributeProto* attribute = node->add_attribute();
    attribute->set_name(name);
    attribute->set_type(onnx::AttributeProto::INT);
    attribute->set_i(value);
}
inline void AttrFloat(onnx::NodeProto* node, const std::string& name, float value) {
    onnx::AttributeProto* attribute = node->add_attribute();
    attribute->set_name(name);
    attribute->set_type(onnx::AttributeProto::FLOAT);
    attribute->set_f(value);
}
inline void AttrString(onnx::NodeProto* node, const std::string& name, const std::string& value) {
    onnx::AttributeProto* attribute = node->add_attribute();
    attribute->set_name(name);
    attribute->set_type(onnx::AttributeProto::STRING);
    attribute->set_s(value);
}

// Runs one pass over the graph with the tensor map the loader would build.
template<typename Pass>
bool RunPass(onnx::GraphProto& graph, bool int7Range = false) {
    // A new pass on each call. The tensor map is built from the graph as it is now, so
    // initializers added earlier are in it.
    Pass pass;
    pass.SetInt7Range(int7Range);
    return pass.Simplify(graph, BuildOnnxTensorMap(graph));
}

// Op types in node order, "unusedOp" included.
inline Names OpTypes(const onnx::GraphProto& graph) {
    Names types;
    for (const auto& node : graph.node()) types.push_back(node.op_type());
    return types;
}

inline Names ToNames(const google::protobuf::RepeatedPtrField<std::string>& field) {
    return Names(field.begin(), field.end());
}

// The last node: where a pass appends what it creates.
inline const onnx::NodeProto& LastNode(const onnx::GraphProto& graph) {
    // The graph must have at least one node.
    return graph.node(graph.node_size() - 1);
}

// Serialised copy, to show a pass left a graph exactly as it was.
inline std::string Bytes(const onnx::GraphProto& graph) {
    std::string bytes;
    graph.SerializeToString(&bytes);
    return bytes;
}

// The calling thread's INFO, WARNING and ERROR lines for the lifetime of the object.
class LogLines {
public:
    // Installs a sink for each of the three severities; each sink keeps a pointer back to this
    // object.
    LogLines()
        : mInfo(this, KvLogging::LogSeverityInfo), mWarning(this, KvLogging::LogSeverityWarning),
          mError(this, KvLogging::LogSeverityError) {
        KvLogging::SetLogger(KvLogging::LogSeverityInfo, &mInfo);
        KvLogging::SetLogger(KvLogging::LogSeverityWarning, &mWarning);
        KvLogging::SetLogger(KvLogging::LogSeverityError, &mError);
    }
    // Hands the three severities back through ResetLogger, so lines logged after this object ends
    // are not captured.
    ~LogLines() {
        KvLogging::ResetLogger(KvLogging::LogSeverityInfo);
        KvLogging::ResetLogger(KvLogging::LogSeverityWarning);
        KvLogging::ResetLogger(KvLogging::LogSeverityError);
    }
    // Not copyable, since the sinks point at this object.
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    const Names& Info() const { return mInfoLines; }
    const Names& Warnings() const { return mWarningLines; }
    const Names& Errors() const { return mErrorLines; }

private:
    class Sink : public KvLogging::Logger {
    public:
        Sink(LogLines* owner, int severity) : Logger(severity), mOwner(owner) {}
        void Write(const char* text, bool) override {
            // A null text is kept as an empty line, and one trailing newline is dropped.
            std::string line = text ? text : "";
            if (!line.empty() && line.back() == '\n') line.pop_back();
            // The sink's own severity picks the list; anything other than info or warning lands in
            // the errors.
            Names& lines = mSeverity == KvLogging::LogSeverityInfo      ? mOwner->mInfoLines
                           : mSeverity == KvLogging::LogSeverityWarning ? mOwner->mWarningLines
                                                                        : mOwner->mErrorLines;
            lines.push_back(line);
        }
        void Flush() override {}

    private:
        LogLines* mOwner;
    };

    // Declared before the sinks, so the lists exist before any sink is built and are destroyed
    // after them.
    Names mInfoLines, mWarningLines, mErrorLines;
    Sink mInfo, mWarning, mError;
};

} // namespace test
} // namespace onnxtokova
} // namespace kova
