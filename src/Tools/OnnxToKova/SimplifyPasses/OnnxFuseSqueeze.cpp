/*
 * Replaces a Squeeze whose output feeds an Unsqueeze over the same axes with an Identity from the
 * Squeeze input to the Unsqueeze output. The axes are read from an axes attribute when the Squeeze
 * has one input. When it has two, they are read from a known constant second input on both nodes.
 */
#include "Tools/OnnxToKova/OnnxSimplifier.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

namespace {

// The axes of a Squeeze or Unsqueeze given as its only attribute "axes".
bool ReadAxesAttribute(const onnx::NodeProto* node, std::set<int>& axes, int& listed) {
    // Any other attribute on the node rules this form out.
    if (node->attribute_size() != 1 || node->attribute(0).name() != "axes") return false;
    listed = node->attribute(0).ints_size();
    for (long long axis : node->attribute(0).ints()) axes.insert(static_cast<int>(axis));
    return true;
}

} // namespace

bool OnnxFuseSqueeze::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    const int n = graph.node_size();
    for (int i = 0; i + 2 <= n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {"Constant"}, count, "Squeeze", "Unsqueeze")) continue;
        if (mMatched.size() != 2) continue;
        onnx::NodeProto *s = mMatched[0], *u = mMatched[1];
        if (u->output_size() < 1 || !ReadsAt(u, 0, s->output(0))) continue;
        std::set<int> squeezed, unsqueezed;
        if (s->input_size() == 1) {
            int squeezedListed = 0, unsqueezedListed = 0;
            // The set drops duplicates, so the raw counts are compared too. Example: axes [0, 0]
            // and [0] give equal sets but counts 2 and 1, and are rejected.
            if (!ReadAxesAttribute(s, squeezed, squeezedListed) ||
                !ReadAxesAttribute(u, unsqueezed, unsqueezedListed) || squeezedListed != unsqueezedListed) {
                continue;
            }
        } else if (s->input_size() == 2) {
            if (u->input_size() != 2) continue;
            auto sAxes = tensors.find(s->input(1)), uAxes = tensors.find(u->input(1));
            if (sAxes == tensors.end() || uAxes == tensors.end()) continue;
            if (!GetNodeAttrValueSet(squeezed, *sAxes->second) || !GetNodeAttrValueSet(unsqueezed, *uAxes->second)) {
                continue;
            }
        } else {
            continue;
        }
        // Axes are compared as numbers, so -1 and the same axis written as a positive index do not
        // match.
        if (squeezed != unsqueezed || !ChainIsPrivate(graph) || ReadsChainOutput({s->input(0)})) continue;
        onnx::NodeProto* identity = CreateNode("Identity", graph);
        identity->add_input(s->input(0));
        identity->add_output(u->output(0));
        EarseOldNodes();
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
