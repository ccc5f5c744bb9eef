/*
 * Rewrites a constant weight path of Transpose, Reshape, ATen, Reshape and Transpose that feeds a
 * ConvTranspose, stepping over Constant nodes, into one ATen fake_quantize_per_channel_affine
 * node. The new node reads the untransposed constant and the matched ATen's inputs 1 to 5. It
 * takes the second Transpose's output name, so the ConvTranspose reads it unchanged. Only the
 * first five matched nodes are marked replaced.
 */
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

bool FuseConvTrans::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    const int n = graph.node_size();
    for (int i = 0; i + 6 <= n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {"Constant"}, count, "Transpose", "Reshape", "ATen", "Reshape", "Transpose",
                              "ConvTranspose")) {
            continue;
        }
        onnx::NodeProto* t1 = mMatched[0];
        onnx::NodeProto* a = mMatched[2];
        onnx::NodeProto* t2 = mMatched[4];
        if (t1->input_size() < 1 || a->input_size() < 6 || t2->output_size() < 1) continue;
        // The chain must start from a tensor found in the map of known tensors.
        if (tensors.count(t1->input(0)) == 0) continue;
        // Each node must transform its predecessor's result (its data input),
        // and nothing else may read what the chain computes on the way.
        bool linked = true;
        for (size_t k = 1; k < 5; ++k) linked = linked && ReadsAt(mMatched[k], 0, mMatched[k - 1]->output(0));
        if (!linked || !ChainIsPrivate(graph, 5)) continue;
        std::vector<std::string> inputs = {t1->input(0)};
        for (int k = 1; k <= 5; ++k) inputs.push_back(a->input(k));
        if (ReadsChainOutput(inputs)) continue;

        onnx::NodeProto* aten = CreateNode("ATen", graph);
        SetNodeAttr(aten, "operator", std::string("fake_quantize_per_channel_affine"));
        aten->add_input(t1->input(0));
        for (int k = 1; k <= 5; ++k) aten->add_input(a->input(k));
        aten->add_output(t2->output(0));
        EarseOldNodes(0, 5);
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
