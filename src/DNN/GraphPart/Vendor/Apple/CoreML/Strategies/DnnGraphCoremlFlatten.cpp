// Flatten operators on CoreML: to the last axis only (CoreML flattens to two
// axes).

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlFlattenBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpFlatten(const DnnGraphRef&, const DnnOperator& op) {
    return op.params.FlattenParams.endAxis == -1;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpFlatten(const DnnGraphRef& graph, const DnnOperator& op,
                                                       ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlFlattenBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Flatten")) return false;
    return builder.SetParams(op.params.FlattenParams.startAxis, op.params.FlattenParams.endAxis);
}

} // namespace dnn
} // namespace kova
