// Element-wise operators on CoreML: sum, product and maximum of all inputs
// with plain coefficients, and their fused activation.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlElementWiseBuilder.h"

namespace kova {
namespace dnn {

// Any coefficient other than exactly 1.0f is refused, so a weighted sum such as coefficients {2,
// 1} stays off CoreML. An empty coefficient list passes the loop. The kind must also lie in [0,
// ElementWiseKindCount).
bool DnnGraphPartitionStrategyCoreml::CanSelectOpElementWise(const DnnGraphRef&, const DnnOperator& op) {
    const DnnOpElementWiseParams& params = op.params.ElementWiseParams;
    for (int i = 0; i < params.coeffs.Size(); ++i) {
        if (params.coeffs[i] != 1.0f) return false;
    }
    return params.elementWiseKind >= 0 && params.elementWiseKind < ElementWiseKindCount;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpElementWise(const DnnGraphRef& graph, const DnnOperator& op,
                                                           ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpElementWiseParams& params = op.params.ElementWiseParams;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlElementWiseBuilder builder(modelBuilder, layer);
    // The layer's default name comes from the element-wise kind, and connection happens before any
    // activation weights are fetched.
    if (!ConnectCoremlLayer(graph, op, builder, GetElementWiseName(params.elementWiseKind))) return false;
    int slopeKind = StorageDataKindAny;
    const void* slopes = nullptr;
    int64_t slopeCount = 0;
    // slopeKind, slopes and slopeCount start as any kind, null and 0. GetActWeightInfo fills them
    // for the activation kind from weight position 0. A false result ends the conversion before
    // any parameters are set.
    if (!GetActWeightInfo(slopeKind, slopes, slopeCount, params.activation.activationKind, graph, op.weights, 0)) {
        return false;
    }
    ucml::CoremlElementWiseParams record;
    record.activationKind = params.activation.activationKind;
    record.alpha = params.activation.constA;
    record.beta = params.activation.constB;
    record.elementWiseKind = params.elementWiseKind;
    // The coefficient list is copied element by element into the record's container. After
    // selection every value is 1.0f, but its length is kept as it stands.
    record.coeffs.assign(params.coeffs.begin(), params.coeffs.end());
    return builder.SetParams(record, slopeKind, slopes, slopeCount);
}

} // namespace dnn
} // namespace kova
