// Where operators on CoreML: the broadcasting select of three inputs.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlWhereBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpWhere(const DnnGraphRef&, const DnnOperator& op) {
    // Only the number of inputs is checked; their shapes and data kinds are not looked at here.
    return op.inputs.size() == 3;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpWhere(const DnnGraphRef& graph, const DnnOperator& op,
                                                     ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlWhereBuilder builder(modelBuilder, layer);
    // SetParams takes no arguments: the layer needs nothing beyond its connected inputs and
    // outputs.
    if (!ConnectCoremlLayer(graph, op, builder, "Where")) return false;
    return builder.SetParams();
}

} // namespace dnn
} // namespace kova
