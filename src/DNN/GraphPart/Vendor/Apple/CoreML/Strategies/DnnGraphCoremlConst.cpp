// Const operators on CoreML: a load-constant layer of the output's shape
// holding the weight's values.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlConstBuilder.h"

namespace kova {
namespace dnn {

// Every const is accepted. Its checks happen at conversion, where a failure fails the whole part.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpConst(const DnnGraphRef&, const DnnOperator&) {
    return true;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpConst(const DnnGraphRef& graph, const DnnOperator& op,
                                                     ucml::CoremlModelBuilder& modelBuilder) {
    // The output must be valid because its logic shape gives the layer its shape.
    if (op.outputs.empty() || !graph.IsRWOperandIndexValid(op.outputs[0])) return false;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlConstBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Const")) return false;
    const DnnSizeLimitedArray<int, 8>& shape =
        graph.ReadWriteOperands()[static_cast<size_t>(op.outputs[0])].tensorParams.logicShape;
    // The shape is set on the layer before its data.
    if (!builder.SetParams(shape.Size(), shape.Data())) return false;
    // Exactly one weight is required, and it holds the constant's values.
    if (op.weights.size() != 1) return false;
    int dataKind = StorageDataKindAny;
    const void* data = nullptr;
    int64_t count = 0;
    if (!GetWeightInfo(dataKind, data, count, graph, op.weights, 0)) return false;
    // The count goes with the data so the builder knows how many values to read.
    return builder.AddWeight(dataKind, data, count);
}

} // namespace dnn
} // namespace kova
