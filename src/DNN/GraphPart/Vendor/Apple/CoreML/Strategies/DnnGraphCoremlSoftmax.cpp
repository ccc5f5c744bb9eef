// Softmax and log-softmax operators on CoreML. CoreML's softmax has no beta
// (log-softmax only scales the log's input by it), so an operator whose beta
// is not 1 stays on the CPU rather than computing another function there.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlSoftmaxBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpSoftmax(const DnnGraphRef&, const DnnOperator& op) {
    return op.params.SoftmaxParams.beta == 1.0f;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpSoftmax(const DnnGraphRef& graph, const DnnOperator& op,
                                                       ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpSoftmaxParams& params = op.params.SoftmaxParams;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlSoftmaxBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Softmax")) return false;
    ucml::CoremlSoftmaxParams record;
    record.axis = params.axis;
    record.beta = params.beta;
    record.log = params.logSoftmax != 0;
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
