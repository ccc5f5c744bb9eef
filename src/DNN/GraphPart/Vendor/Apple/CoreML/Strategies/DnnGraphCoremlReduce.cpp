// Reduce operators on CoreML: the ten reduction kinds. Without axes the CPU
// reduces to a scalar whatever keepDims says, so the layer does not keep
// the axes then either.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlReduceBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpReduce(const DnnGraphRef&, const DnnOperator& op) {
    const int kind = op.params.ReduceParams.reduceKind;
    return kind >= 0 && kind < ReduceKindCount;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpReduce(const DnnGraphRef& graph, const DnnOperator& op,
                                                      ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpReduceParams& params = op.params.ReduceParams;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlReduceBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Reduce")) return false;
    ucml::CoremlReduceParams record;
    record.reduceKind = params.reduceKind;
    record.axes.assign(params.axes.begin(), params.axes.end());
    record.keepDims = params.keepDims != 0 && !record.axes.empty();
    record.noopWithEmptyAxes = params.noopWithEmptyAxis != 0;
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
