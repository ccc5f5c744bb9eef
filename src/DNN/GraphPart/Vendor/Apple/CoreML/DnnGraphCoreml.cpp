/*
 * Shared helpers for turning operators into CoreML layers. A conversion first appends a layer with
 * AppendCoremlLayer, wraps it in its kind's layer builder, then calls ConnectCoremlLayer, which
 * registers the operator's read-write operands through SetCoremlOpIO and names the layer.
 * AddConstNode turns a read-only operand into a constant input whose generated name later layers
 * use, and IsNotScalar screens operands by shape.
 */
#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"

#include "Vendor/Apple/CoreML/UCoremlBuilder.h"

namespace kova {
namespace dnn {

bool SetCoremlOpIO(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlLayerBuilder& builder) {
    for (const int index : op.inputs) {
        if (!graph.IsRWOperandIndexValid(index)) return false;
        const DnnReadWriteOperand& operand = graph.ReadWriteOperands()[static_cast<size_t>(index)];
        const DnnSizeLimitedArray<int, 8>& shape = operand.tensorParams.logicShape;
        // The rank and a pointer to the sizes pass together, so a rank-0 shape passes no sizes.
        if (!builder.AddInput(operand.name, shape.Size(), shape.Data())) return false;
    }
    for (const int index : op.outputs) {
        if (!graph.IsRWOperandIndexValid(index)) return false;
        const DnnReadWriteOperand& operand = graph.ReadWriteOperands()[static_cast<size_t>(index)];
        const DnnSizeLimitedArray<int, 8>& shape = operand.tensorParams.logicShape;
        if (!builder.AddOutput(operand.name, shape.Size(), shape.Data())) return false;
    }
    return true;
}

bool AddConstNode(const DnnReadOnlyOperand& operand, ucml::CoremlModelBuilder& modelBuilder, std::string& name) {
    int dataKind = StorageDataKindAny;
    const void* data = nullptr;
    int64_t count = 0;
    // Also refuses a shape the data does not cover, so the layer builder
    // never reads past the operand's values.
    if (!GetTensorInfo(operand, dataKind, data, count)) return false;
    const DnnSizeLimitedArray<int, 8>& shape = operand.tensorParams.logicShape;
    return ucml::CoremlLayerBuilder::AddConstInput(modelBuilder, dataKind, data, shape.Size(), shape.Data(), name);
}

CoreML::Specification::NeuralNetworkLayer* AppendCoremlLayer(ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetwork* network = modelBuilder.Network();
    // Null when the builder has no network; the caller must check before building over the layer.
    return network == nullptr ? nullptr : network->add_layers();
}

bool ConnectCoremlLayer(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlLayerBuilder& builder,
                        const char* fallbackName) {
    if (!SetCoremlOpIO(graph, op, builder)) return false;
    // Connecting comes before naming, so a failed connection leaves the layer unnamed.
    builder.Layer()->set_name(op.name.empty() ? std::string(fallbackName) : op.name);
    return true;
}

bool IsNotScalar(int operandIndex, const DnnGraphRef& graph) {
    if (!graph.IsRWOperandIndexValid(operandIndex)) return false;
    const DnnSizeLimitedArray<int, 8>& shape =
        graph.ReadWriteOperands()[static_cast<size_t>(operandIndex)].tensorParams.logicShape;
    // The short-circuit reads shape[0] only when the rank is non-zero; [0, 5] gives false, [3]
    // gives true.
    return shape.Size() != 0 && shape[0] != 0;
}

} // namespace dnn
} // namespace kova
