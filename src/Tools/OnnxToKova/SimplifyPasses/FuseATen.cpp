#include <map>
#include <set>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxSimplifier.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

namespace {

// The graph's own tensor of a name: the first initializer, else the value of
// the first node producing it (a Constant). Null when there is none.
onnx::TensorProto* FindGraphTensor(onnx::GraphProto& graph, const std::string& name) {
    for (onnx::TensorProto& tensor : *graph.mutable_initializer()) {
        if (tensor.name() == name) return &tensor;
    }
    for (onnx::NodeProto& node : *graph.mutable_node()) {
        for (const std::string& output : node.output()) {
            if (output != name) continue;
            return node.attribute_size() > 0 ? node.mutable_attribute(0)->mutable_t() : nullptr;
        }
    }
    return nullptr;
}

// Rewrites an 8-bit zero point as the INT64 values the fake-quantisation
// parameters take; the values come from the raw bytes or the typed list.
void RewriteZeroPointToInt64(onnx::TensorProto& zeroPoint, bool isUnsigned) {
    std::vector<int64_t> values;
    if (zeroPoint.has_raw_data()) {
        for (char byte : zeroPoint.raw_data()) {
            values.push_back(isUnsigned ? int64_t(static_cast<unsigned char>(byte))
                                        : int64_t(static_cast<signed char>(byte)));
        }
    } else {
        // 8-bit values kept in int32_data, one per element.
        for (int32_t v : zeroPoint.int32_data()) {
            values.push_back(isUnsigned ? int64_t(static_cast<uint8_t>(v)) : int64_t(static_cast<int8_t>(v)));
        }
    }
    zeroPoint.set_data_type(onnx::TensorProto::INT64);
    zeroPoint.clear_raw_data();
    zeroPoint.clear_int32_data();
    for (int64_t v : values) zeroPoint.add_int64_data(v);
}

// The number of elements of a tensor by its dimensions.
int64_t ElementCount(const onnx::TensorProto& tensor) {
    int64_t count = 1;
    for (int64_t dim : tensor.dims()) {
        if (dim < 0) return -1;
        if (dim != 0 && count > INT64_MAX / dim) return -1;
        count *= dim;
    }
    return count;
}

} // namespace

// The DequantizeLinear nodes reading q's values, in node order, when every
// live reader is one that undoes this very quantisation (same scale, same
// zero point) and the values are no graph output.
bool FuseATen::CollectDequantizers(onnx::GraphProto& graph, const onnx::NodeProto* q,
                                   std::vector<onnx::NodeProto*>& dequantizers) {
    dequantizers.clear();
    if (q->output_size() != 1 || IsGraphOutput(graph, q->output(0))) return false;
    for (int r : Readers(graph, q->output(0))) {
        onnx::NodeProto* reader = graph.mutable_node(r);
        if (IsReplaced(*reader)) continue;
        if (reader->op_type() != "DequantizeLinear" || !ReadsAt(reader, 0, q->output(0)) || reader->input_size() != 3 ||
            reader->input(1) != q->input(1) || reader->input(2) != q->input(2) || reader->output_size() != 1) {
            return false;
        }
        dequantizers.push_back(reader);
    }
    return !dequantizers.empty();
}

bool FuseATen::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    // The fake quantisations take their scale and zero point in other types
    // than the file's; whichever other node reads those tensors gets a copy
    // of the file's values, whether the pass completes or stops.
    std::map<std::string, onnx::TensorProto> originals;
    std::set<const onnx::NodeProto*> fused;
    const bool done = FuseAll(graph, tensors, originals, fused);
    GiveOthersTheOriginals(graph, originals, fused);
    return done;
}

void FuseATen::GiveOthersTheOriginals(onnx::GraphProto& graph, const std::map<std::string, onnx::TensorProto>& originals,
                                      const std::set<const onnx::NodeProto*>& fused) {
    InputsChanged();
    for (const auto& entry : originals) {
        std::string copyName;
        for (int r : Readers(graph, entry.first)) {
            onnx::NodeProto* reader = graph.mutable_node(r);
            if (IsReplaced(*reader) || fused.count(reader) != 0) continue;
            if (copyName.empty()) {
                copyName = entry.first + "_" + std::to_string(mNumber++);
                onnx::TensorProto* copy = graph.add_initializer();
                *copy = entry.second;
                copy->set_name(copyName);
            }
            for (int k = 0; k < reader->input_size(); ++k) {
                if (reader->input(k) == entry.first) reader->set_input(k, copyName);
            }
        }
    }
    InputsChanged();
}

bool FuseATen::FuseAll(onnx::GraphProto& graph, const OnnxTensorMap& tensors,
                       std::map<std::string, onnx::TensorProto>& originals, std::set<const onnx::NodeProto*>& fused) {
    const int n = graph.node_size();
    for (int i = 0; i + 2 <= n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {"Constant"}, count, "QuantizeLinear", "DequantizeLinear")) continue;
        onnx::NodeProto* q = mMatched[0];
        onnx::NodeProto* dq = mMatched[1];
        if (q->input_size() < 3 || dq->output_size() < 1) continue;
        auto zeroPointEntry = tensors.find(q->input(2));
        if (zeroPointEntry == tensors.end()) continue;
        // The type in the file, also once an earlier pair rewrote the tensor.
        const auto rewritten = originals.find(q->input(2));
        const int zeroPointType =
            rewritten != originals.end() ? rewritten->second.data_type() : zeroPointEntry->second->data_type();

        // The scale's size, not the attributes, tells the two forms apart:
        // one value is per tensor whatever "axis" says.
        auto scaleEntry = tensors.find(q->input(1));
        if (scaleEntry == tensors.end()) continue;
        const int64_t scaleCount = ElementCount(*scaleEntry->second);
        const bool perChannel = scaleEntry->second->dims_size() == 1 && scaleCount > 1;
        if (!perChannel && scaleCount != 1) continue;
        // Every reader of the quantised values must be such a dequantisation
        // (an activation quantised once for several consumers has one
        // DequantizeLinear each); each of them becomes a fake quantisation
        // of x. Any other reader would lose its input.
        std::vector<onnx::NodeProto*> dequantizers;
        if (!CollectDequantizers(graph, q, dequantizers)) continue;
        if (ReadsChainOutput({q->input(0), q->input(1), q->input(2)})) continue;

        // Everything that can stop the pass is settled before the graph changes.
        onnx::TensorProto* zeroPoint = FindGraphTensor(graph, q->input(2));
        if (!zeroPoint) return false;
        const bool rewriteZeroPoint = zeroPoint->data_type() != onnx::TensorProto::INT64;
        const bool isUnsigned = zeroPointType == onnx::TensorProto::UINT8;
        const bool isSigned = zeroPointType == onnx::TensorProto::INT8;
        if (rewriteZeroPoint && !isUnsigned && !isSigned) {
            KV_LOGE << "Data type of quantize operator must be int8 or uint8 !";
            return false;
        }
        long long quantMin = 0, quantMax = 0;
        if (isUnsigned) {
            if (mInt7Range) {
                KV_LOGE << "Data type for int7 op can't be unsigned !";
                return false;
            }
            quantMax = 255;
        } else if (isSigned) {
            quantMin = perChannel ? (mInt7Range ? -63 : -127) : (mInt7Range ? -64 : -128);
            quantMax = mInt7Range ? 63 : 127;
        } else {
            KV_LOGE << "Data type of quantize op must be int8 or uint8 !";
            return false;
        }
        onnx::TensorProto* scale = nullptr;
        float scaleValue = 0.0f;
        if (!perChannel) {
            scale = FindGraphTensor(graph, q->input(1));
            if (!scale) return false;
            if (scale->data_type() != onnx::TensorProto::DOUBLE && !GetNodeAttrFloat(scaleValue, *scale)) continue;
        }

        if (rewriteZeroPoint) {
            originals.emplace(q->input(2), *zeroPoint);
            RewriteZeroPointToInt64(*zeroPoint, isUnsigned);
        }
        if (!perChannel && scale->data_type() != onnx::TensorProto::DOUBLE) {
            originals.emplace(q->input(1), *scale);
            scale->set_data_type(onnx::TensorProto::DOUBLE);
            scale->clear_raw_data();
            scale->clear_float_data();
            scale->clear_int32_data();
            scale->clear_double_data();
            scale->add_double_data(scaleValue);
        }
        for (onnx::NodeProto* dequantizer : dequantizers) {
            onnx::NodeProto* aten = CreateNode("ATen", graph);
            fused.insert(aten);
            aten->add_input(q->input(0));
            aten->add_input(q->input(1));
            aten->add_input(q->input(2));
            aten->add_output(dequantizer->output(0));
            if (perChannel) {
                SetNodeAttr(aten, "operator", std::string("fake_quantize_per_channel_affine"));
                const onnx::AttributeProto* axis = FindAttribute(*q, "axis");
                SetNodeInitializer(graph, aten, "axis", axis ? axis->i() : 1);
            } else {
                SetNodeAttr(aten, "operator", std::string("fake_quantize_per_tensor_affine"));
            }
            SetNodeInitializer(graph, aten, "Aten_min", quantMin);
            SetNodeInitializer(graph, aten, "Aten_max", quantMax);
        }
        // The pair, then the further dequantisations, in the log line.
        for (onnx::NodeProto* dequantizer : dequantizers) {
            if (dequantizer != dq) mMatched.push_back(dequantizer);
        }
        EarseOldNodes();
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
