/*
 * Replaces a Relu followed by a Clip to [0, 6] with one Relu6 node that reads the Relu's input and
 * writes the Clip's output; both bounds must be known constants equal to exactly 0 and 6.
 */
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

bool FuseRelu6::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    const int n = graph.node_size();
    for (int i = 0; i + 2 <= n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {"Constant"}, count, "Relu", "Clip")) continue;
        if (mMatched.size() != 2) continue;
        onnx::NodeProto *r = mMatched[0], *c = mMatched[1];
        if (r->input_size() < 1 || c->input_size() < 3 || c->output_size() < 1) continue;
        if (!ConstantEquals(tensors, c->input(1), 0.0f) || !ConstantEquals(tensors, c->input(2), 6.0f)) continue;
        // The Relu result must be the Clip's data input.
        if (!ReadsAt(c, 0, r->output(0)) || !ChainIsPrivate(graph) || ReadsChainOutput({r->input(0)})) continue;
        onnx::NodeProto* relu6 = CreateNode("Relu6", graph);
        relu6->add_input(r->input(0));
        relu6->add_output(c->output(0));
        EarseOldNodes();
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
