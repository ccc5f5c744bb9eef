#include "Tools/OnnxToKova/OnnxSimplifier.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

#include <cstring>

namespace kova {
namespace onnxtokova {

namespace {

// Whether a FLOAT tensor holds at least one value and every value is `value`.
bool AllFloatsEqual(const onnx::TensorProto& tensor, float value) {
    if (tensor.data_type() != onnx::TensorProto::FLOAT) return false;
    if (tensor.has_raw_data()) {
        const std::string& raw = tensor.raw_data();
        if (raw.empty() || raw.size() % 4 != 0) return false;
        for (size_t at = 0; at < raw.size(); at += 4) {
            float v;
            std::memcpy(&v, raw.data() + at, 4);
            if (v != value) return false;
        }
        return true;
    }
    if (tensor.float_data_size() == 0) return false;
    for (float v : tensor.float_data()) {
        if (v != value) return false;
    }
    return true;
}

} // namespace

bool FuseGroupNorm::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    const int n = graph.node_size();
    for (int i = 0; i + 5 <= n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {"Constant"}, count, "Reshape", "InstanceNormalization", "Reshape", "Mul",
                              "Add")) {
            continue;
        }
        if (mMatched.size() != 5) continue;
        onnx::NodeProto *r1 = mMatched[0], *in = mMatched[1], *r2 = mMatched[2], *m = mMatched[3], *a = mMatched[4];
        if (r1->input_size() < 1 || in->input_size() < 2 || in->attribute_size() < 1 || m->input_size() < 2 ||
            a->input_size() < 2 || a->output_size() < 1) {
            continue;
        }
        const onnx::TensorProto* scale = nullptr;
        for (const onnx::TensorProto& tensor : graph.initializer()) {
            if (tensor.name() == in->input(1)) {
                scale = &tensor;
                break;
            }
        }
        // The group count is the scale's length. The normalisation of the
        // groups must be plain (scale 1, bias 0): the affine part of group
        // normalisation is the Mul and the Add.
        if (!scale || scale->dims_size() < 1 || scale->dims(0) < 1 || !AllFloatsEqual(*scale, 1.0f)) continue;
        if (in->input_size() > 2) {
            auto bias = tensors.find(in->input(2));
            if (bias == tensors.end() || !AllFloatsEqual(*bias->second, 0.0f)) continue;
        }
        // Gamma and beta are the Mul's and the Add's other operands,
        // whichever side they stand on.
        const std::string gamma = OtherOperand(m, r2->output(0));
        const std::string beta = OtherOperand(a, m->output(0));
        if (gamma.empty() || beta.empty() || !ReadsAt(in, 0, r1->output(0)) || !ReadsAt(r2, 0, in->output(0))) {
            continue;
        }
        if (!ChainIsPrivate(graph) || ReadsChainOutput({r1->input(0), gamma, beta})) continue;

        onnx::NodeProto* groupNorm = CreateNode("GroupNorm", graph);
        const onnx::AttributeProto* epsilon = FindAttribute(*in, "epsilon");
        SetNodeAttr(groupNorm, "epsilon", epsilon ? epsilon->f() : 1e-5f);
        SetNodeAttr(groupNorm, "groups", static_cast<long long>(scale->dims(0)));
        SetNodeInputs(groupNorm, r1->input(0), gamma, beta);
        groupNorm->add_output(a->output(0));
        EarseOldNodes();
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
