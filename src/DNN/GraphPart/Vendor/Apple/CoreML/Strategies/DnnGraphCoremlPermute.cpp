// Permute operators on CoreML: a transpose by the operator's orders.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlPermuteBuilder.h"

namespace kova {
namespace dnn {

// Selection only requires at least one order entry; an empty list keeps the operator off CoreML.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpPermute(const DnnGraphRef&, const DnnOperator& op) {
    return op.params.PermuteParams.orders.Size() > 0;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpPermute(const DnnGraphRef& graph, const DnnOperator& op,
                                                       ucml::CoremlModelBuilder& modelBuilder) {
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlPermuteBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "Permute")) return false;
    const DnnSizeLimitedArray<int, 8>& orders = op.params.PermuteParams.orders;
    // The fixed-capacity order array is copied into a std::vector for the builder. For orders {0,
    // 2, 1}, the transpose swaps the last two axes.
    return builder.SetParams(std::vector<int>(orders.begin(), orders.end()));
}

} // namespace dnn
} // namespace kova
