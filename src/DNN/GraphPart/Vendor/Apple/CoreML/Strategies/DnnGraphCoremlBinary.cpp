// Binary operators on CoreML: broadcasting layers of one or two inputs (the
// first not a scalar), a right operand that is a weight as a constant layer;
// every kind but the bit shifts.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlBinaryNDBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpBinary(const DnnGraphRef& graph, const DnnOperator& op) {
    if (op.inputs.empty() || op.inputs.size() > 2 || !IsNotScalar(op.inputs[0], graph)) return false;
    const int kind = op.params.BinaryParams.binaryKind;
    return kind >= 0 && kind <= BinaryKindLessEqual && kind != BinaryKindBitShiftLeft &&
           kind != BinaryKindBitShiftRight;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpBinary(const DnnGraphRef& graph, const DnnOperator& op,
                                                      ucml::CoremlModelBuilder& modelBuilder) {
    // The weight operand first: its constant layer must come before the
    // layer that reads it.
    const DnnReadOnlyOperand* weight = nullptr;
    std::string constant;
    if (op.weights.size() == 1) {
        if (!graph.IsROOperandIndexValid(op.weights[0])) return false;
        weight = &graph.ReadOnlyOperands()[static_cast<size_t>(op.weights[0])];
        if (!AddConstNode(*weight, modelBuilder, constant)) return false;
    }
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlBinaryNDBuilder builder(modelBuilder, layer);
    const int kind = op.params.BinaryParams.binaryKind;
    if (!ConnectCoremlLayer(graph, op, builder, GetBinaryName(kind))) return false;
    if (weight != nullptr) {
        const DnnSizeLimitedArray<int, 8>& shape = weight->tensorParams.logicShape;
        if (!builder.AddWeight(constant, shape.Size(), shape.Data())) return false;
    }
    return builder.SetParams(kind);
}

} // namespace dnn
} // namespace kova
