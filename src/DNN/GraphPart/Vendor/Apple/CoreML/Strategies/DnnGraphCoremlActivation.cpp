// Activation operators on CoreML: every kind is selected; the activation
// builder chains what CoreML has no single layer for.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlActivationBuilder.h"

namespace kova {
namespace dnn {

// Accepts any kind in [0, ActivationKindCount). No other parameter is checked.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpActivation(const DnnGraphRef&, const DnnOperator& op) {
    const int kind = op.params.ActivationParams.activationKind;
    return kind >= 0 && kind < ActivationKindCount;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpActivation(const DnnGraphRef& graph, const DnnOperator& op,
                                                          ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpActivationParams& params = op.params.ActivationParams;
    int slopeKind = StorageDataKindAny;
    const void* slopes = nullptr;
    int64_t slopeCount = 0;
    // Fetches slope data for this activation kind from weight position 0. A failure here rejects
    // the operator before any layer is appended.
    if (!GetActWeightInfo(slopeKind, slopes, slopeCount, params.activationKind, graph, op.weights, 0)) return false;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlActivationBuilder builder(modelBuilder, layer);
    // The layer is connected under the activation kind's own name.
    if (!ConnectCoremlLayer(graph, op, builder, GetActivationName(params.activationKind))) return false;
    ucml::CoremlActivationParams record;
    record.activationKind = params.activationKind;
    record.alpha = params.constA;
    record.beta = params.constB;
    // The GELU mode is always 0 here; constA and constB are passed on as alpha and beta.
    record.geluMode = 0;
    return builder.SetParams(record, slopeKind, slopes, slopeCount);
}

} // namespace dnn
} // namespace kova
