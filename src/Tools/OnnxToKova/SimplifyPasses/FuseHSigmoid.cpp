/*
 * Replaces Add of 3, then Clip to [0, 6], then division by 6 or multiplication by 1/6, with one
 * HSigmoid node over the Add's data operand. The Div form is searched over the whole graph first,
 * then the Mul form.
 */
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

bool FuseHSigmoid::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    // clip(x + 3, 0, 6) / 6, then the same with * (1/6).
    for (const char* last : {"Div", "Mul"}) {
        const bool divides = std::string(last) == "Div";
        // Counted per form, so the Mul form's count takes in the HSigmoid nodes the Div form
        // appended.
        const int n = graph.node_size();
        for (int i = 0; i + 3 <= n; ++i) {
            int count = 0;
            if (!CheckNodePattern(graph, i, {"Constant"}, count, "Add", "Clip", last)) continue;
            if (mMatched.size() != 3) continue;
            onnx::NodeProto *a = mMatched[0], *c = mMatched[1], *d = mMatched[2];
            if (a->input_size() < 2 || c->input_size() < 3 || d->input_size() < 2 || d->output_size() < 1) continue;
            if (!CheckBinaryScalarValue(tensors, a, 3.0f)) continue;
            if (!ConstantEquals(tensors, c->input(1), 0.0f) || !ConstantEquals(tensors, c->input(2), 6.0f)) continue;
            // The divisor or factor is read from input 1 only, and 1/6 must equal the
            // single-precision quotient exactly.
            if (!ConstantEquals(tensors, d->input(1), divides ? 6.0f : 1.0f / 6.0f)) continue;
            if (!ReadsAt(c, 0, a->output(0)) || !ReadsAt(d, 0, c->output(0))) continue;
            if (!ChainIsPrivate(graph) || ReadsChainOutput({BinaryDataOperand(tensors, a)})) continue;
            onnx::NodeProto* hSigmoid = CreateNode("HSigmoid", graph);
            // The data, not the constant 3, whichever side of the Add it is on.
            hSigmoid->add_input(BinaryDataOperand(tensors, a));
            hSigmoid->add_output(d->output(0));
            EarseOldNodes();
        }
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
