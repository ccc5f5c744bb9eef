#include <algorithm>
#include <unordered_set>

#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

bool DuplicateFakeQ::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    // Fake-quantised weights: ATen nodes whose first input is an initializer.
    std::unordered_set<std::string> weights;
    for (const onnx::TensorProto& tensor : graph.initializer()) weights.insert(tensor.name());

    const int n = graph.node_size();
    for (int i = 0; i < n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {}, count, "ATen")) continue;
        onnx::NodeProto* aten = mMatched[0];
        // A fake quantisation has one output; with more, dropping or copying
        // the node could lose the others.
        if (aten->input_size() < 1 || aten->output_size() != 1 || aten->output(0).empty()) continue;
        const std::string output = aten->output(0);
        // A node reading its own output (a cyclic, hostile graph) is left alone.
        if (std::find(aten->input().begin(), aten->input().end(), output) != aten->input().end()) continue;

        // Readers in node order (replaced nodes read nothing any more); a
        // graph output is a reader too and keeps the shared node alive. The
        // reader index may still list a node whose inputs this pass rewired
        // to a copy of an earlier node of the same output name: such a node
        // no longer reads the output.
        std::vector<int> readers;
        for (int r : Readers(graph, output)) {
            const onnx::NodeProto& reader = graph.node(r);
            if (IsReplaced(reader)) continue;
            if (std::find(reader.input().begin(), reader.input().end(), output) != reader.input().end()) {
                readers.push_back(r);
            }
        }
        const bool graphOutput = IsGraphOutput(graph, output);
        if (readers.size() + (graphOutput ? 1 : 0) == 1) continue;

        if (weights.count(aten->input(0)) == 0) continue;

        // A fake quantisation node is a few hundred bytes; a node that would
        // cost more than this in copies comes from a hostile file, whose size
        // must not be multiplied by its reader count.
        const size_t maxCopyBytes = size_t(16) << 20;
        if (readers.size() > 1 && aten->ByteSizeLong() > maxCopyBytes / readers.size()) continue;

        int copyNumber = 1;
        for (int r : readers) {
            onnx::NodeProto* copy = graph.add_node();
            *copy = *aten;
            const std::string copyOutput = output + "_" + std::to_string(copyNumber++);
            onnx::NodeProto* reader = graph.mutable_node(r);
            for (int k = 0; k < reader->input_size(); ++k) {
                if (reader->input(k) == output) reader->set_input(k, copyOutput);
            }
            copy->clear_output();
            copy->add_output(copyOutput);
        }
        if (graphOutput) {
            mMatched.clear(); // the shared node still produces the graph output
        } else {
            EarseOldNodes();
        }
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
