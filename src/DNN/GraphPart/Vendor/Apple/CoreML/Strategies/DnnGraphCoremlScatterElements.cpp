// ScatterElements operators on CoreML: data, indices and updates all
// operator inputs. The layer cannot take its indices or updates from a
// weight, so such an operator stays on the CPU rather than failing the
// whole sub-graph at its conversion.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlScatterEltsBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpScatterElements(const DnnGraphRef&, const DnnOperator& op) {
    const DnnOpScatterElementsParams& params = op.params.ScatterElementsParams;
    return params.indicesIsInput != 0 && params.updatesIsInput != 0 && op.inputs.size() == 3;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpScatterElements(const DnnGraphRef& graph, const DnnOperator& op,
                                                               ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpScatterElementsParams& params = op.params.ScatterElementsParams;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlScatterEltsBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "ScatterElts")) return false;
    ucml::CoremlScatterEltsParams record;
    record.axis = params.axis;
    record.reduction = params.reductionKind;
    record.indicesIsInput = params.indicesIsInput != 0;
    record.updatesIsInput = params.updatesIsInput != 0;
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
