#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

bool DuplicateFakeQ::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    const int n = graph.node_size();
    for (int i = 0; i < n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {}, count, "ATen")) continue;
        onnx::NodeProto* aten = mMatched[0];
        if (aten->input_size() < 1 || aten->output_size() < 1 || aten->output(0).empty()) continue;
        const std::string output = aten->output(0);

        // Readers in node order (replaced nodes read nothing any more); a
        // graph output is a reader too and keeps the shared node alive.
        std::vector<int> readers;
        for (int r = 0; r < graph.node_size(); ++r) {
            const onnx::NodeProto& reader = graph.node(r);
            if (reader.op_type() == UnusedOpType) continue;
            for (const std::string& input : reader.input()) {
                if (input == output) {
                    readers.push_back(r);
                    break;
                }
            }
        }
        const bool graphOutput = IsGraphOutput(graph, output);
        if (readers.size() + (graphOutput ? 1 : 0) == 1) continue;

        bool onWeight = false;
        for (const onnx::TensorProto& tensor : graph.initializer()) {
            if (tensor.name() == aten->input(0)) {
                onWeight = true;
                break;
            }
        }
        if (!onWeight) continue;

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
        InputsChanged();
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
