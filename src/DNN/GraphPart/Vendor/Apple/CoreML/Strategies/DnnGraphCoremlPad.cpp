// Pad operators on CoreML: stored amounts for two axes or more, constant
// (with a floating constant), edge or reflect. CoreML's amounts are
// unsigned, so a negative amount (a crop) stays on the CPU, and its
// reflecting and replicating layer takes inputs of rank 3 or more, so an
// edge or reflect pad of two axes does too.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlPadBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpPad(const DnnGraphRef&, const DnnOperator& op) {
    const DnnOpPadParams& params = op.params.PadParams;
    if (params.useDynamicPads != 0 || params.useDynamicConstant != 0) return false;
    switch (params.boundaryMode) {
    case PadBoundaryModeConstant: {
        const int kind = params.constantDataKind;
        if (kind != StorageDataKindAnyFloat && kind != StorageDataKindFloat16 && kind != StorageDataKindFloat32 &&
            kind != StorageDataKindFloat64) {
            return false;
        }
        break;
    }
    case PadBoundaryModeEdge:
    case PadBoundaryModeReflect:
        if (params.padsB.Size() < 3) return false;
        break;
    default: return false;
    }
    if (params.padsB.Size() <= 1 || params.padsB.Size() != params.padsE.Size()) return false;
    for (int i = 0; i < params.padsB.Size(); ++i) {
        if (params.padsB[i] < 0 || params.padsE[i] < 0) return false;
    }
    return true;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpPad(const DnnGraphRef& graph, const DnnOperator& op,
                                                   ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpPadParams& params = op.params.PadParams;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlPadBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Pad")) return false;
    ucml::CoremlPadParams record;
    record.mode = params.boundaryMode;
    record.padsB.assign(params.padsB.begin(), params.padsB.end());
    record.padsE.assign(params.padsE.begin(), params.padsE.end());
    record.constantDataKind = static_cast<EStorageDataKind>(params.constantDataKind);
    record.constant = params.floatConstant;
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
