// Gather operators on CoreML: indices from the second input or from the
// weight (as a constant layer). A scalar index keeps the gathered axis in
// CoreML (its indices have rank 1), so a squeeze epilogue drops it again.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlGatherBuilder.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlSqueezeBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpGather(const DnnGraphRef& graph, const DnnOperator& op) {
    return (op.inputs.size() == 1 || op.inputs.size() == 2) && op.outputs.size() == 1 &&
           IsNotScalar(op.outputs[0], graph);
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpGather(const DnnGraphRef& graph, const DnnOperator& op,
                                                      ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpGatherParams& params = op.params.GatherParams;
    const DnnReadOnlyOperand* weight = nullptr;
    std::string constant;
    int indicesRank = 0;
    if (params.useDynamicIndices != 0) {
        if (op.inputs.size() != 2 || !graph.IsRWOperandIndexValid(op.inputs[1])) return false;
        indicesRank = graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[1])].tensorParams.logicShape.Size();
    } else {
        if (op.weights.size() != 1 || !graph.IsROOperandIndexValid(op.weights[0])) return false;
        weight = &graph.ReadOnlyOperands()[static_cast<size_t>(op.weights[0])];
        // Before the gather layer, which reads it.
        if (!AddConstNode(*weight, modelBuilder, constant)) return false;
        indicesRank = weight->tensorParams.logicShape.Size();
    }
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlGatherBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Gather")) return false;
    if (weight != nullptr) {
        const DnnSizeLimitedArray<int, 8>& shape = weight->tensorParams.logicShape;
        if (!builder.AddWeight(constant, shape.Size(), shape.Data())) return false;
    }
    if (!builder.SetParams(params.axis)) return false;
    if (indicesRank != 0) return true;

    const int dataRank = static_cast<int>(layer->inputtensor(0).rank());
    CoreML::Specification::NeuralNetworkLayer* squeeze = builder.AddEpilogueLayer(-1, dataRank);
    if (squeeze == nullptr || squeeze->output_size() != 1) return false;
    ucml::CoremlSqueezeBuilder squeezer(modelBuilder, squeeze);
    squeeze->set_name(layer->name() + "'s sequeeze");
    const int axis = params.axis;
    return squeezer.SetParams(&axis, 1);
}

} // namespace dnn
} // namespace kova
