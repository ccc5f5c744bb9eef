#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

bool FusePadToConv::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    const int n = graph.node_size();
    for (int i = 0; i + 2 <= n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {}, count, "Pad", "Conv")) continue;
        if (mMatched.size() != 2) continue;
        onnx::NodeProto *p = mMatched[0], *c = mMatched[1];
        // The Pad form with mode, pads and value as attributes (before
        // opset 11); attributes are found by name, not by position.
        if (p->input_size() != 1 || p->output_size() != 1 || c->input_size() < 2 || c->output_size() < 1) continue;
        const onnx::AttributeProto* mode = FindAttribute(*p, "mode");
        const onnx::AttributeProto* pads = FindAttribute(*p, "pads");
        const onnx::AttributeProto* value = FindAttribute(*p, "value");
        if (!pads || (mode && mode->s() != "constant") || (value && value->f() != 0.0f)) continue;
        // Begin amounts of every axis, then end amounts. The convolution
        // pads its spatial axes only: batch and channel must stay unpadded,
        // and cropping (negative amounts) is no padding.
        const int k = pads->ints_size();
        const int h = k / 2;
        if (k % 2 != 0 || k < 6) continue;
        if (pads->ints(0) != 0 || pads->ints(1) != 0 || pads->ints(h) != 0 || pads->ints(h + 1) != 0) continue;
        bool nonNegative = true;
        for (long long amount : pads->ints()) nonNegative = nonNegative && amount >= 0;
        if (!nonNegative) continue;

        const onnx::AttributeProto* autoPad = FindAttribute(*c, "auto_pad");
        if (autoPad && autoPad->s() != "NOTSET") continue;
        onnx::AttributeProto* convPads = nullptr;
        for (onnx::AttributeProto& attribute : *c->mutable_attribute()) {
            if (attribute.name() == "pads") {
                convPads = &attribute;
                break;
            }
        }
        if (!convPads || convPads->ints_size() != k - 4) continue;
        bool zero = true;
        for (long long amount : convPads->ints()) zero = zero && amount == 0;
        if (!zero) continue;

        // The Pad must feed the convolution's data, and nothing else.
        const std::string& padded = p->output(0);
        if (padded.empty() || !ReadsAt(c, 0, padded) || IsGraphOutput(graph, padded)) continue;
        bool private_ = true;
        for (int r = 1; r < c->input_size(); ++r) private_ = private_ && c->input(r) != padded;
        for (const onnx::NodeProto& reader : graph.node()) {
            if (&reader == c || IsReplaced(reader)) continue;
            for (const std::string& input : reader.input()) private_ = private_ && input != padded;
        }
        if (!private_ || ReadsChainOutput({p->input(0)})) continue;

        const int spatial = h - 2;
        for (int j = 0; j < spatial; ++j) {
            convPads->set_ints(j, pads->ints(2 + j));
            convPads->set_ints(spatial + j, pads->ints(h + 2 + j));
        }
        ReplaceNodeInput(c, 0, p->input(0));
        EarseOldNodes(0, 1);
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
