#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

namespace {

const float OneSixth = 1.0f / 6.0f; // 0.166666672

} // namespace

bool FuseHSwish::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    // x * clip(x + 3, 0, 6) / 6, then the same with * (1/6).
    for (const char* last : {"Div", "Mul"}) {
        const bool divides = std::string(last) == "Div";
        const int n = graph.node_size();
        for (int i = 0; i + 4 <= n; ++i) {
            int count = 0;
            if (!CheckNodePattern(graph, i, {"Constant"}, count, "Add", "Clip", "Mul", last)) continue;
            if (mMatched.size() != 4) continue;
            onnx::NodeProto *a = mMatched[0], *c = mMatched[1], *m = mMatched[2], *d = mMatched[3];
            if (a->input_size() < 2 || c->input_size() < 3 || m->input_size() < 2 || d->input_size() < 2 ||
                d->output_size() < 1) {
                continue;
            }
            if (!CheckBinaryScalarValue(tensors, a, 3.0f)) continue;
            if (!ConstantEquals(tensors, c->input(1), 0.0f) || !ConstantEquals(tensors, c->input(2), 6.0f)) continue;
            // The clipped value is multiplied by the same x that was shifted.
            const std::string& x = BinaryDataOperand(tensors, a);
            if (!ReadsAt(c, 0, a->output(0)) || OtherOperand(m, c->output(0)) != x) continue;
            if (divides) {
                if (!ReadsAt(d, 0, m->output(0)) || !ConstantEquals(tensors, d->input(1), 6.0f)) continue;
            } else {
                if (!CheckBinaryScalarValue(tensors, d, OneSixth) || BinaryDataOperand(tensors, d) != m->output(0)) {
                    continue;
                }
            }
            if (!ChainIsPrivate(graph) || ReadsChainOutput({x})) continue;
            onnx::NodeProto* hSwish = CreateNode("HSwish", graph);
            hSwish->add_input(x);
            hSwish->add_output(d->output(0));
            EarseOldNodes();
        }
    }

    // x * HSigmoid(x). Every node is a start: the HSigmoid nodes that
    // FuseHSigmoid made stand at the end of the list, after their readers.
    const int n = graph.node_size();
    for (int i = 0; i < n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {"Constant"}, count, "HSigmoid", "Mul")) continue;
        if (mMatched.size() != 2) continue;
        onnx::NodeProto *h = mMatched[0], *m = mMatched[1];
        if (h->input_size() < 1 || m->input_size() < 2 || m->output_size() < 1) continue;
        if (OtherOperand(m, h->output(0)) != h->input(0)) continue;
        // An HSigmoid with slope and offset attributes must have the hard
        // sigmoid's own: 1/6 and 0.5 (the fused ones carry none).
        const bool plain = !FindAttribute(*h, "alpha") && !FindAttribute(*h, "beta");
        if (!plain && (GetNodeAttr<float>(h, "alpha") != OneSixth || GetNodeAttr<float>(h, "beta") != 0.5f)) continue;
        if (!ChainIsPrivate(graph) || ReadsChainOutput({h->input(0)})) continue;
        onnx::NodeProto* hSwish = CreateNode("HSwish", graph);
        hSwish->add_input(h->input(0));
        hSwish->add_output(m->output(0));
        EarseOldNodes();
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
