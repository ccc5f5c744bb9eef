// SpaceToDepth operators on CoreML.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlSpaceToDepthBuilder.h"

namespace kova {
namespace dnn {

// Any SpaceToDepth operator is selected; its block size is checked only by what the builder's
// SetParams accepts.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpSpaceToDepth(const DnnGraphRef&, const DnnOperator&) {
    return true;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpSpaceToDepth(const DnnGraphRef& graph, const DnnOperator& op,
                                                            ucml::CoremlModelBuilder& modelBuilder) {
    // The layer is appended before its inputs and outputs are connected, and any failing step
    // returns false at once.
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlSpaceToDepthBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "SpaceToDepth")) return false;
    return builder.SetParams(op.params.SpaceToDepthParams.blockSize);
}

} // namespace dnn
} // namespace kova
