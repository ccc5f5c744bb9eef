// Expand operators on CoreML: the input broadcast to the shape of the
// operator's weight, or of its second input.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlExpandBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpExpand(const DnnGraphRef&, const DnnOperator& op) {
    return op.inputs.size() == 1 || op.inputs.size() == 2;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpExpand(const DnnGraphRef& graph, const DnnOperator& op,
                                                      ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlExpandBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Expand") || !builder.SetParams()) return false;
    if (op.inputs.size() != 1) return true;
    int dataKind = StorageDataKindAny;
    const void* data = nullptr;
    int64_t count = 0;
    return GetWeightInfo(dataKind, data, count, graph, op.weights, 0) && builder.AddWeight(dataKind, data, count);
}

} // namespace dnn
} // namespace kova
