// Squeeze operators on CoreML: one output that is not a scalar (CoreML has
// no rank 0); no axes squeeze every size-1 axis.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlSqueezeBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpSqueeze(const DnnGraphRef& graph, const DnnOperator& op) {
    return op.outputs.size() == 1 && IsNotScalar(op.outputs[0], graph);
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpSqueeze(const DnnGraphRef& graph, const DnnOperator& op,
                                                       ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlSqueezeBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Squeeze")) return false;
    const DnnSizeLimitedArray<int, 8>& axes = op.params.SqueezeParams.axes;
    return builder.SetParams(axes.Data(), axes.Size());
}

} // namespace dnn
} // namespace kova
