// Reshape operators on CoreML: a stored shape with at most one size below 1
// (the inferred one), or a shape from a second input; never an axis order.
// A 0 copies the input's size on the CPU, which only CoreML's
// rank-preserving reshape does too: the conversion writes that size itself.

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
    if (record.isStatic && !op.inputs.empty() && graph.IsRWOperandIndexValid(op.inputs[0])) {
        const DnnSizeLimitedArray<int, 8>& input =
            graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
        for (size_t i = 0; i < record.shape.size(); ++i) {
            if (record.shape[i] == 0 && static_cast<int>(i) < input.Size())
                record.shape[i] = input[static_cast<int>(i)];
        }
    }
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
