// GatherElements operators on CoreML: a gather along the axis, the indices
// from the second input or from the weight (as a constant layer).

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlGatherEltsBuilder.h"

namespace kova {
namespace dnn {

// Every GatherElements operator is accepted. Whether the indices can be found is only checked
// during conversion, where a mismatch returns false.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpGatherElements(const DnnGraphRef&, const DnnOperator&) {
    return true;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpGatherElements(const DnnGraphRef& graph, const DnnOperator& op,
                                                              ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpGatherElementsParams& params = op.params.GatherElementsParams;
    const DnnReadOnlyOperand* weight = nullptr;
    std::string constant;
    // With dynamic indices the operator needs exactly two inputs, and the second, the indices,
    // must be a valid read-write operand. Otherwise exactly one weight must hold them.
    if (params.useDynamicIndices != 0) {
        if (op.inputs.size() != 2 || !graph.IsRWOperandIndexValid(op.inputs[1])) return false;
    } else {
        if (op.weights.size() != 1 || !graph.IsROOperandIndexValid(op.weights[0])) return false;
        weight = &graph.ReadOnlyOperands()[static_cast<size_t>(op.weights[0])];
        // The constant layer for the weight is added before the gather layer is appended, so it
        // comes ahead of the layer that reads it. Its name is returned in constant.
        if (!AddConstNode(*weight, modelBuilder, constant)) return false;
    }
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlGatherEltsBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "GatherElts")) return false;
    // Only the weight path registers the constant's name and shape with the builder. On the
    // dynamic path nothing more is added here.
    if (weight != nullptr) {
        const DnnSizeLimitedArray<int, 8>& shape = weight->tensorParams.logicShape;
        if (!builder.AddWeight(constant, shape.Size(), shape.Data())) return false;
    }
    return builder.SetParams(params.axis);
}

} // namespace dnn
} // namespace kova
