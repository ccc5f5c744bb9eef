// DepthToSpace operators on CoreML: one input and a block size above 1, in
// DCR or CRD order.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlDepthToSpaceBuilder.h"

namespace kova {
namespace dnn {

// Only an operator with exactly one input and a block size of at least 2 is selected. A block size
// of 1 or below keeps the operator off CoreML.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpDepthToSpace(const DnnGraphRef&, const DnnOperator& op) {
    return op.inputs.size() == 1 && op.params.DepthToSpaceParams.blockSize > 1;
}

// The layer is appended, connected under the default name "DepthToSpace", and then given its
// parameters. A false result from any step is returned at once, so parameters are never set on an
// unconnected layer.
bool DnnGraphPartitionCallbackCoreml::ConvertOpDepthToSpace(const DnnGraphRef& graph, const DnnOperator& op,
                                                            ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlDepthToSpaceBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "DepthToSpace")) return false;
    ucml::CoremlDepthToSpaceParams record;
    record.blockSize = op.params.DepthToSpaceParams.blockSize;
    // The operator's kind value is passed through as the mode without any mapping here.
    record.mode = op.params.DepthToSpaceParams.depthToSpaceKind;
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
