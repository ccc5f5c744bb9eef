// Arg-max and arg-min operators on CoreML: one input, the first index of
// equal values (CoreML cannot select the last).

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlArgMaxMinBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpArgMaxMin(const DnnGraphRef&, const DnnOperator& op) {
    // Only the single-input form that takes the first index of equal values.
    return op.inputs.size() == 1 && op.params.ArgMaxMinParams.selectLastIndex == 0;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpArgMaxMin(const DnnGraphRef& graph, const DnnOperator& op,
                                                         ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpArgMaxMinParams& params = op.params.ArgMaxMinParams;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlArgMaxMinBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Argmaxmin")) return false;
    ucml::CoremlArgMaxMinParams record;
    // Nonzero flags become true. selectLastIndex is passed on as stored; selection has already
    // required it to be zero.
    record.isMax = params.isArgMax != 0;
    record.keepDims = params.keepDims != 0;
    record.selectLastIndex = params.selectLastIndex != 0;
    // The axis is passed as stored; a negative axis is not normalised here.
    record.axis = params.axis;
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
