/*
 * Reads an ONNX model through protobuf, from a file descriptor or from a memory buffer. It refuses
 * a model with no graph, or with an opset or node domain the importer does not read. It then hands
 * the graph to the simplification passes and removes the nodes they report as replaced. The steps
 * always run in that order: parse, graph check, CheckDomainsAndOpsets, then SimplifyModel. The
 * tensor map the passes receive holds pointers into the graph. The scalar and set readers at the
 * end decode a constant tensor's raw little-endian bytes or its typed fields for those passes.
 */
#include "Tools/OnnxToKova/OnnxSimplifier.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace onnxtokova {

namespace {

// A model file may hold up to 2^31 - 1 bytes.
constexpr int MaxModelBytes = INT_MAX;

// Fills the tensor map, runs the passes and drops the nodes they replaced
// (in order: the kept nodes keep their order).
void SimplifyModel(onnx::ModelProto& model, const OnnxSimplifyOptions& options) {
    onnx::GraphProto* graph = model.mutable_graph();
    OnnxSimplifyManager manager(options);
    // The tensor map is built from the graph it is passed with, so its pointers refer to this
    // graph's own initializers and Constant attributes.
    manager.Simplify(*graph, BuildOnnxTensorMap(*graph));
    // Replaced nodes are looked up by address, so this lookup has to finish before any node of the
    // graph is deleted.
    const OnnxReplacedNodes& replaced = manager.ReplacedNodes();
    auto* nodes = graph->mutable_node();
    int kept = 0;
    // The list is compacted in place, and kept counts the survivors so far. For A, B (replaced),
    // C: at i=2, C is swapped into slot 1, giving A, C, B with kept=2. The replaced nodes end up
    // at the tail.
    for (int i = 0; i < nodes->size(); ++i) {
        if (replaced.count(&nodes->Get(i)) != 0) continue;
        if (i != kept) nodes->SwapElements(i, kept);
        ++kept;
    }
    // When nothing was replaced, kept equals the size and the deleted range is empty.
    nodes->DeleteSubrange(kept, nodes->size() - kept);
}

// Builds the value from the first sizeof(T) bytes, least significant byte first, whatever the host
// byte order. It then copies the bit pattern into T, so a float is reinterpreted rather than
// converted. Callers check beforehand that raw holds at least sizeof(T) bytes. Example: bytes 01
// 00 00 00 read as int32_t give 1.
template<typename T>
T ReadLittleEndian(const std::string& raw) {
    static_assert(sizeof(T) <= 8, "");
    uint64_t bits = 0;
    for (size_t b = 0; b < sizeof(T); ++b) bits |= uint64_t(uint8_t(raw[b])) << (8 * b);
    T value;
    // Each branch copies from an integer of exactly T's width, so only the low sizeof(T) bytes of
    // bits reach the value.
    if (sizeof(T) == 8) {
        std::memcpy(&value, &bits, 8);
    } else if (sizeof(T) == 4) {
        const uint32_t low = static_cast<uint32_t>(bits);
        std::memcpy(&value, &low, 4);
    } else {
        const uint16_t low = static_cast<uint16_t>(bits);
        std::memcpy(&value, &low, 2);
    }
    return value;
}

// Widens a 16-bit half-precision bit pattern to a float through the Foundation bit conversions.
float HalfToFloat(uint16_t bits) {
    return KvFloat::impl::BitsFloat(KvFloat::impl::Half2Float32Bits(bits));
}

} // namespace

Status LoadAndSimplifyOnnxModelProto(const std::string& path, onnx::ModelProto& model,
                                     const OnnxSimplifyOptions& options) {
    // Only a regular file opens: a FIFO would block the open until a writer came.
    std::string why;
    // The fclose deleter closes the file on every return path below. why receives the cause text
    // for the error message.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(KvStream::OpenRegularFileForReading(path.c_str(), why),
                                                         &std::fclose);
    if (!file) return KV_STATUS(StatusCodeDnnModelIO, "Failed to open file: " << path << ": " << why);
    {
        // The braces end the protobuf streams' lifetime before file.reset closes the descriptor
        // they read from.
        google::protobuf::io::FileInputStream stream(fileno(file.get()));
        google::protobuf::io::CodedInputStream coded(&stream);
        // Sets the limit to MaxModelBytes explicitly. A larger message fails to parse and takes
        // the error below.
        coded.SetTotalBytesLimit(MaxModelBytes);
        if (!model.ParseFromCodedStream(&coded)) {
            Status status = KV_STATUS(StatusCodeDnnModelIO, "'" << path << "' does not parse as an ONNX model");
            // The second item repeats the in-memory overload's generic text, so both overloads'
            // chains carry "Failed to parse OnnxModel".
            status.AppendItem(StatusCodeDnnModelIO)->DescStream() << "Failed to parse OnnxModel";
            return status;
        }
    }
    // The remaining checks and the passes work only on the parsed message, so the file can be
    // closed here.
    file.reset();
    if (!model.has_graph()) return KV_STATUS(StatusCodeDnnModelIO, "'" << path << "' holds no ONNX graph");
    Status status = CheckDomainsAndOpsets(model);
    if (!status.IsOk()) return status;
    SimplifyModel(model, options);
    return Status();
}

Status LoadAndSimplifyOnnxModelProto(const void* data, size_t size, onnx::ModelProto& model,
                                     const OnnxSimplifyOptions& options) {
    // ParseFromArray takes an int size. Checking first keeps a size of 2^31 or more from wrapping
    // when narrowed: 2^31 is refused here.
    if (size > static_cast<size_t>(MaxModelBytes) || !model.ParseFromArray(data, static_cast<int>(size))) {
        return KV_STATUS(StatusCodeDnnModelIO, "Failed to parse OnnxModel");
    }
    if (!model.has_graph()) return KV_STATUS(StatusCodeDnnModelIO, "The model holds no ONNX graph");
    Status status = CheckDomainsAndOpsets(model);
    if (!status.IsOk()) return status;
    SimplifyModel(model, options);
    return Status();
}

Status CheckDomainsAndOpsets(const onnx::ModelProto& model) {
    for (const onnx::OperatorSetIdProto& opset : model.opset_import()) {
        // Only opsets of the default domain are bounded here. Nodes of other domains are refused
        // by the loop below unless they are ATen nodes.
        if (IsDefaultOnnxDomain(opset.domain()) && opset.version() > kMaxOnnxOpsetVersion) {
            return KV_STATUS(StatusCodeDnnIllegalParams, "[ONNX] The model imports opset "
                                                             << opset.version()
                                                             << " of the default domain; the importer reads opsets "
                                                                "up to "
                                                             << kMaxOnnxOpsetVersion);
        }
    }
    const onnx::GraphProto& graph = model.graph();
    // The first unknown node ends the check, and its index names it when it has no name.
    for (int i = 0; i < graph.node_size(); ++i) {
        const onnx::NodeProto& node = graph.node(i);
        // PyTorch's exporter puts its ATen fallback nodes into a domain of their own.
        const bool known =
            IsDefaultOnnxDomain(node.domain()) || (node.op_type() == "ATen" && node.domain() == "org.pytorch.aten");
        if (!known) {
            return KV_STATUS(StatusCodeDnnIllegalParams, "[ONNX] Node " << OnnxNodeText(node, i) << " is of domain "
                                                                        << node.domain()
                                                                        << ", which the importer does not know");
        }
    }
    return Status();
}

bool IsDefaultOnnxDomain(const std::string& domain) {
    // Both spellings of the default domain are accepted, the empty string and "ai.onnx".
    return domain.empty() || domain == "ai.onnx";
}

std::string OnnxNodeText(const onnx::NodeProto& node, size_t index) {
    // Example: node "conv1" of type Conv gives "'conv1' (Conv)", and an unnamed Relu at index 3
    // gives "[3] (Relu, unnamed)".
    if (!node.name().empty()) return "'" + node.name() + "' (" + node.op_type() + ")";
    return "[" + std::to_string(index) + "] (" + node.op_type() + ", unnamed)";
}

OnnxTensorMap BuildOnnxTensorMap(const onnx::GraphProto& graph) {
    OnnxTensorMap tensors;
    // Initializers go in first, so a Constant whose output has the same name overwrites the
    // initializer through operator[].
    for (const onnx::TensorProto& tensor : graph.initializer()) tensors[tensor.name()] = &tensor;
    for (const onnx::NodeProto& node : graph.node()) {
        // A Constant without an output has nothing to name its value by.
        if (node.op_type() != "Constant" || node.output_size() == 0) continue;
        // A Constant without a "value" attribute maps to the empty default tensor. Its data type
        // is unset and it has no raw data, so GetNodeAttrFloat logs and returns false for it.
        const onnx::TensorProto* value = &onnx::TensorProto::default_instance();
        // Only the first attribute named "value" counts; other attributes of the Constant are not
        // read.
        for (const onnx::AttributeProto& attribute : node.attribute()) {
            if (attribute.name() == "value") {
                value = &attribute.t();
                break;
            }
        }
        tensors[node.output(0)] = value;
    }
    return tensors;
}

bool GetNodeAttrFloat(float& value, const onnx::TensorProto& tensor) {
    // Zeroed first, so every false return leaves 0 in value.
    value = 0.0f;
    const int type = tensor.data_type();
    float read = 0.0f;
    // Raw data takes precedence over the typed fields. Only the first element is read, and any
    // further bytes are ignored.
    if (tensor.has_raw_data()) {
        const std::string& raw = tensor.raw_data();
        switch (type) {
        case onnx::TensorProto::FLOAT:
            if (raw.size() < 4) return false;
            read = ReadLittleEndian<float>(raw);
            break;
        case onnx::TensorProto::INT32:
            if (raw.size() < 4) return false;
            read = static_cast<float>(ReadLittleEndian<int32_t>(raw));
            break;
        case onnx::TensorProto::INT64:
            if (raw.size() < 8) return false;
            // An int64 above 2^24 in magnitude may be rounded, because float holds 24 significant
            // bits.
            read = static_cast<float>(ReadLittleEndian<int64_t>(raw));
            break;
        case onnx::TensorProto::FLOAT16:
            if (raw.size() < 2) return false;
            read = HalfToFloat(ReadLittleEndian<uint16_t>(raw));
            break;
        case onnx::TensorProto::DOUBLE:
            if (raw.size() < 8) return false;
            read = static_cast<float>(ReadLittleEndian<double>(raw));
            break;
        default:
            // Answering 0 here would let a pass take an unread constant for a zero.
            KV_LOGE << "Unsupported data type: " << type;
            return false;
        }
    } else {
        switch (type) {
        case onnx::TensorProto::FLOAT:
            if (tensor.float_data_size() == 0) return false;
            read = tensor.float_data(0);
            break;
        case onnx::TensorProto::INT32:
            if (tensor.int32_data_size() == 0) return false;
            read = static_cast<float>(tensor.int32_data(0));
            break;
        case onnx::TensorProto::INT64:
            if (tensor.int64_data_size() == 0) return false;
            read = static_cast<float>(tensor.int64_data(0));
            break;
        case onnx::TensorProto::FLOAT16:
            // Typed FLOAT16 values sit in int32_data, one per element, with the half bits in the
            // low 16 bits.
            if (tensor.int32_data_size() == 0) return false;
            read = HalfToFloat(static_cast<uint16_t>(tensor.int32_data(0) & 0xFFFF));
            break;
        case onnx::TensorProto::DOUBLE:
            if (tensor.double_data_size() == 0) return false;
            read = static_cast<float>(tensor.double_data(0));
            break;
        default: KV_LOGE << "Unsupported data type: " << type; return false;
        }
    }
    value = read;
    return true;
}

// Values are added to what the set already holds, and duplicates collapse.
bool GetNodeAttrValueSet(std::set<int>& values, const onnx::TensorProto& tensor) {
    const int type = tensor.data_type();
    if (type == onnx::TensorProto::INT32) {
        if (tensor.has_raw_data()) {
            const std::string& raw = tensor.raw_data();
            // Raw data must hold a positive whole number of elements: 12 bytes give 3 values,
            // while 6 or 0 bytes give false before anything is inserted.
            if (raw.size() < 4 || raw.size() % 4 != 0) return false;
            for (size_t at = 0; at < raw.size(); at += 4) {
                // substr hands ReadLittleEndian a 4-byte string, so each element is read from its
                // own index 0.
                values.insert(ReadLittleEndian<int32_t>(raw.substr(at, 4)));
            }
        } else {
            if (tensor.int32_data_size() == 0) return false;
            values.insert(tensor.int32_data().begin(), tensor.int32_data().end());
        }
        return true;
    }
    if (type == onnx::TensorProto::INT64) {
        std::vector<int64_t> read;
        if (tensor.has_raw_data()) {
            const std::string& raw = tensor.raw_data();
            if (raw.size() < 8 || raw.size() % 8 != 0) return false;
            for (size_t at = 0; at < raw.size(); at += 8) read.push_back(ReadLittleEndian<int64_t>(raw.substr(at, 8)));
        } else {
            if (tensor.int64_data_size() == 0) return false;
            read.assign(tensor.int64_data().begin(), tensor.int64_data().end());
        }
        // Values are inserted as they are checked. Values before the first one outside int32 are
        // already in the set when false returns; for example 2^31 fails.
        for (int64_t v : read) {
            if (v < INT32_MIN || v > INT32_MAX) {
                KV_LOGE << "can't convert for kvInt64 to kvInt32";
                return false;
            }
            values.insert(static_cast<int>(v));
        }
        return true;
    }
    KV_LOGE << "Unsupported data type: " << type;
    return false;
}

float GetNodeAttr(const onnx::NodeProto& node, const char* name, float defaultValue) {
    const onnx::AttributeProto* attribute = FindAttribute(node, name);
    // A null result from FindAttribute selects the default.
    return attribute ? attribute->f() : defaultValue;
}

} // namespace onnxtokova
} // namespace kova
