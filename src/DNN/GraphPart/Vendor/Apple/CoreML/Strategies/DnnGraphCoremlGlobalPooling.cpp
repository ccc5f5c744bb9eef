// Global pooling on CoreML. CoreML pools the last two axes, which are the
// spatial ones of an NCHW input only: pooling of another rank ([N, C, L],
// [N, C, D, H, W]) stays on the CPU rather than pooling channels there.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlGlobalPoolingBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpGlobalPooling(const DnnGraphRef& graph, const DnnOperator& op) {
    if (op.inputs.empty() || !graph.IsRWOperandIndexValid(op.inputs[0])) return false;
    return graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape.Size() == 4;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpGlobalPooling(const DnnGraphRef& graph, const DnnOperator& op,
                                                             ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpGlobalPoolingParams& params = op.params.GlobalPoolingParams;
    ucml::CoremlGlobalPoolingParams record;
    record.activationKind = params.activation.activationKind;
    record.alpha = params.activation.constA;
    record.beta = params.activation.constB;
    record.poolingKind = params.poolingKind;
    // The slopes before the layer: a missing PReLU weight adds nothing.
    int slopeKind = StorageDataKindAny;
    const void* slopes = nullptr;
    int64_t slopeCount = 0;
    if (!GetActWeightInfo(slopeKind, slopes, slopeCount, record.activationKind, graph, op.weights, 0)) return false;

    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlGlobalPoolingBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "GlobalPooling")) return false;
    return builder.SetParams(record, slopeKind, slopes, slopeCount);
}

} // namespace dnn
} // namespace kova
