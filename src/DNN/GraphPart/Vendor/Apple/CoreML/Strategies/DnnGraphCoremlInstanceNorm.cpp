// Instance normalisation on CoreML: a batchnorm layer that computes its own
// statistics over the last two axes with the channel on axis -3. A rank-3
// input [N, C, L] is given a height of 1 in front of the layer and loses it
// behind; a rank-4 input is taken as it is. Other ranks would put another
// axis in the channel's place, and weights without a value per channel would
// be read past their end: those operators stay on the CPU.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlInstNormBuilder.h"

namespace kova {
namespace dnn {

namespace {

// The operator's first input (with an output to write), or none.
const DnnSizeLimitedArray<int, 8>* InstanceNormInputShape(const DnnGraphRef& graph, const DnnOperator& op) {
    if (op.outputs.empty() || op.inputs.empty() || !graph.IsRWOperandIndexValid(op.inputs[0])) return nullptr;
    return &graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
}

// Scale and bias, each read for `channels` values (refused when shorter).
bool AddInstanceNormWeights(const DnnGraphRef& graph, const DnnOperator& op, int channels,
                            ucml::CoremlInstNormBuilder& builder) {
    int dataKind = StorageDataKindAny;
    const void* data = nullptr;
    int64_t count = 0;
    if (!GetWeightInfo(dataKind, data, count, graph, op.weights, 0) || count < channels ||
        !builder.AddScale(dataKind, data)) {
        return false;
    }
    return GetWeightInfo(dataKind, data, count, graph, op.weights, 1) && count >= channels &&
           builder.AddOffset(dataKind, data);
}

} // namespace

bool DnnGraphPartitionStrategyCoreml::CanSelectOpInstanceNorm(const DnnGraphRef& graph, const DnnOperator& op) {
    const DnnSizeLimitedArray<int, 8>* shape = InstanceNormInputShape(graph, op);
    if (shape == nullptr || (shape->Size() != 3 && shape->Size() != 4)) return false;
    const int channels = (*shape)[1];
    if (channels < 1) return false;
    for (uint64_t position = 0; position < 2; ++position) {
        int dataKind = StorageDataKindAny;
        const void* data = nullptr;
        int64_t count = 0;
        if (!GetWeightInfo(dataKind, data, count, graph, op.weights, position) || count < channels) return false;
    }
    return true;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpInstanceNorm(const DnnGraphRef& graph, const DnnOperator& op,
                                                            ucml::CoremlModelBuilder& modelBuilder) {
    const DnnSizeLimitedArray<int, 8>* shape = InstanceNormInputShape(graph, op);
    if (shape == nullptr || shape->Size() < 2) return false;
    ucml::CoremlInstNormParams record;
    record.channels = (*shape)[1];
    record.eps = op.params.InstanceNormParams.eps;

    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    if (shape->Size() != 3) {
        ucml::CoremlInstNormBuilder builder(modelBuilder, layer);
        return ConnectCoremlLayer(graph, op, builder, "InstanceNorm") && builder.SetParams(record) &&
               AddInstanceNormWeights(graph, op, record.channels, builder);
    }

    // [N, C, L] -> [N, C, 1, L], normalised, -> [N, C, L].
    ucml::CoremlLayerBuilder chain(modelBuilder, layer);
    if (!SetCoremlOpIO(graph, op, chain)) return false;
    const std::string name = op.name.empty() ? std::string("InstanceNorm") : op.name;
    layer->set_name(name + "'s expand");
    layer->mutable_expanddims()->add_axes(-2);
    CoreML::Specification::NeuralNetworkLayer* normalised = chain.AddEpilogueLayer(-1, 4);
    if (normalised == nullptr || normalised->output_size() != 1) return false;
    normalised->set_name(name);
    ucml::CoremlInstNormBuilder builder(modelBuilder, normalised);
    if (!builder.SetParams(record) || !AddInstanceNormWeights(graph, op, record.channels, builder)) return false;
    CoreML::Specification::NeuralNetworkLayer* squeezed = chain.AddEpilogueLayer(-1, 4);
    if (squeezed == nullptr) return false;
    // "sequeeze" as the layer has always been named.
    squeezed->set_name(name + "'s sequeeze");
    squeezed->mutable_squeeze()->add_axes(-2);
    return true;
}

} // namespace dnn
} // namespace kova
