// Unary operators on CoreML: one input that is not a scalar, every kind but
// Not (CoreML has no logical not of one input).

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlUnaryBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpUnary(const DnnGraphRef& graph, const DnnOperator& op) {
    if (op.inputs.size() != 1 || !IsNotScalar(op.inputs[0], graph)) return false;
    const int kind = op.params.UnaryParams.unaryKind;
    return kind >= 0 && kind <= UnaryKindLog1P && kind != UnaryKindNot;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpUnary(const DnnGraphRef& graph, const DnnOperator& op,
                                                     ucml::CoremlModelBuilder& modelBuilder) {
    const int kind = op.params.UnaryParams.unaryKind;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlUnaryBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, GetUnaryName(kind))) return false;
    return builder.SetParams({kind, 1.0f});
}

} // namespace dnn
} // namespace kova
