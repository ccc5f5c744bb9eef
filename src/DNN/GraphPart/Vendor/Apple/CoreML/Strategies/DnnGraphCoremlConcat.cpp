// Concat operators on CoreML: two inputs or more, none a scalar.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlConcatBuilder.h"

namespace kova {
namespace dnn {

// Fewer than two inputs, or any scalar input, rejects the operator.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpConcat(const DnnGraphRef& graph, const DnnOperator& op) {
    if (op.inputs.size() < 2) return false;
    for (const int input : op.inputs) {
        if (!IsNotScalar(input, graph)) return false;
    }
    return true;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpConcat(const DnnGraphRef& graph, const DnnOperator& op,
                                                      ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlConcatBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Concat")) return false;
    // The concat axis is passed as stored, without normalising.
    return builder.SetParams(op.params.ConcatParams.axis);
}

} // namespace dnn
} // namespace kova
