// Unsqueeze operators on CoreML: one input that is not a scalar.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlUnsqueezeBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpUnsqueeze(const DnnGraphRef& graph, const DnnOperator& op) {
    // Exactly one input is required and it must not be a scalar, so a rank-0 tensor never reaches
    // the layer.
    return op.inputs.size() == 1 && IsNotScalar(op.inputs[0], graph);
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpUnsqueeze(const DnnGraphRef& graph, const DnnOperator& op,
                                                         ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlUnsqueezeBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Unsqueeze")) return false;
    // The axes go to the builder as a pointer and a count; an empty list passes a count of 0 and
    // leaves the meaning of that to the builder.
    const DnnSizeLimitedArray<int, 8>& axes = op.params.UnsqueezeParams.axes;
    return builder.SetParams(axes.Data(), axes.Size());
}

} // namespace dnn
} // namespace kova
