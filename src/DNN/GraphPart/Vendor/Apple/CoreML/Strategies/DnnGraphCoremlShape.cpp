// Shape operators on CoreML: the input's sizes as a rank-1 tensor (CoreML
// gives them as float values whatever the operator's output data kind).

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlShapeBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpShape(const DnnGraphRef&, const DnnOperator&) {
    return true;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpShape(const DnnGraphRef& graph, const DnnOperator& op,
                                                     ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlShapeBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Shape")) return false;
    return builder.SetParams();
}

} // namespace dnn
} // namespace kova
