// Reshape operators on CoreML: a stored shape with at most one size below 1
// (the inferred one), or a shape from a second input; never an axis order.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlReshapeBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpReshape(const DnnGraphRef&, const DnnOperator& op) {
    const DnnOpReshapeParams& params = op.params.ReshapeParams;
    if (params.useOrders != 0) return false;
    int belowOne = 0;
    for (const int size : params.shapeOrOrders) belowOne += size < 1 ? 1 : 0;
    return belowOne <= 1;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpReshape(const DnnGraphRef& graph, const DnnOperator& op,
                                                       ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpReshapeParams& params = op.params.ReshapeParams;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlReshapeBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Reshape")) return false;
    ucml::CoremlReshapeParams record;
    record.shape.assign(params.shapeOrOrders.begin(), params.shapeOrOrders.end());
    record.isStatic = params.useDynamicShapeOrOrders == 0;
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
