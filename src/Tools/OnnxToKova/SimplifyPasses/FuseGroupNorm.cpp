#include "Tools/OnnxToKova/OnnxSimplifier.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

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
        // The group count is the scale's length.
        if (!scale || scale->dims_size() < 1 || scale->dims(0) < 1) continue;
        // Gamma and beta are the Mul's and the Add's other operands,
        // whichever side they stand on.
        const std::string gamma = OtherOperand(m, r2->output(0));
        const std::string beta = OtherOperand(a, m->output(0));
        if (gamma.empty() || beta.empty() || !ReadsAt(in, 0, r1->output(0)) || !ReadsAt(r2, 0, in->output(0))) {
            continue;
        }
        if (!ChainIsPrivate(graph)) continue;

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
