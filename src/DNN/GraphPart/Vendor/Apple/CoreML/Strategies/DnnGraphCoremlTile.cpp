// Tile operators on CoreML: the repetitions from the operator's weight, or
// from its second input.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlTileBuilder.h"

namespace kova {
namespace dnn {

// Only the input count is checked: with one input the repetitions sit in the operator's first
// weight, with two they arrive as a tensor.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpTile(const DnnGraphRef&, const DnnOperator& op) {
    return op.inputs.size() == 1 || op.inputs.size() == 2;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpTile(const DnnGraphRef& graph, const DnnOperator& op,
                                                    ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlTileBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Tile") || !builder.SetParams()) return false;
    // With two inputs the repetitions tensor is already connected as a layer input, so no weight
    // is added.
    if (op.inputs.size() != 1) return true;
    int dataKind = StorageDataKindAny;
    const void* data = nullptr;
    int64_t count = 0;
    // The first weight's kind, data and count go to the builder as they are, after SetParams has
    // succeeded.
    return GetWeightInfo(dataKind, data, count, graph, op.weights, 0) && builder.AddWeight(dataKind, data, count);
}

} // namespace dnn
} // namespace kova
