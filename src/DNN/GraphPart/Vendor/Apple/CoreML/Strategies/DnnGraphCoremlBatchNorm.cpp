// Batch normalisation with stored statistics on CoreML. CoreML normalises
// over axis -3 and reads `channels` values from each of the four weights, so
// only an operator whose channel axis is that one and whose weights hold a
// value per channel is selected; the others stay on the CPU (CoreML would
// normalise another axis, or the conversion would read past the weights).

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlBatchNormBuilder.h"

namespace kova {
namespace dnn {

namespace {

// The channel count: the output's size at the operator's axis (a negative
// axis counted from the end) and the axis so normalised. False without a
// valid output or for an axis outside [-rank, rank).
bool BatchNormChannels(const DnnGraphRef& graph, const DnnOperator& op, int& channels, int& axis, int& rank) {
    if (op.outputs.empty() || !graph.IsRWOperandIndexValid(op.outputs[0])) return false;
    const DnnSizeLimitedArray<int, 8>& shape =
        graph.ReadWriteOperands()[static_cast<size_t>(op.outputs[0])].tensorParams.logicShape;
    rank = shape.Size();
    axis = op.params.BatchNormParams.axis;
    if (axis < -rank || axis >= rank) return false;
    if (axis < 0) axis += rank;
    channels = shape[axis];
    return true;
}

} // namespace

bool DnnGraphPartitionStrategyCoreml::CanSelectOpBatchNorm(const DnnGraphRef& graph, const DnnOperator& op) {
    const DnnOpBatchNormParams& params = op.params.BatchNormParams;
    if (params.dynamicScale != 0 || params.dynamicBias != 0 || params.dynamicMean != 0 || params.dynamicVariance != 0) {
        return false;
    }
    if (op.inputs.size() != 1 || !graph.IsRWOperandIndexValid(op.inputs[0])) return false;
    if (graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape.Size() <= 2) return false;
    int channels = 0, axis = 0, rank = 0;
    if (!BatchNormChannels(graph, op, channels, axis, rank) || axis != rank - 3 || channels < 1) return false;
    if (op.weights.size() != 4) return false;
    for (uint64_t position = 0; position < 4; ++position) {
        int dataKind = StorageDataKindAny;
        const void* data = nullptr;
        int64_t count = 0;
        if (!GetWeightInfo(dataKind, data, count, graph, op.weights, position) || count < channels) return false;
    }
    return true;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpBatchNorm(const DnnGraphRef& graph, const DnnOperator& op,
                                                         ucml::CoremlModelBuilder& modelBuilder) {
    ucml::CoremlBatchNormParams record;
    int axis = 0, rank = 0;
    if (!BatchNormChannels(graph, op, record.channels, axis, rank)) return false;
    record.eps = op.params.BatchNormParams.eps;

    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlBatchNormBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "BatchNorm")) return false;
    if (!builder.SetParams(record)) return false;
    if (op.weights.size() != 4) return false;
    bool (ucml::CoremlBatchNormBuilder::*const writers[])(int, const void*) = {
        &ucml::CoremlBatchNormBuilder::AddScale, &ucml::CoremlBatchNormBuilder::AddOffset,
        &ucml::CoremlBatchNormBuilder::AddMean, &ucml::CoremlBatchNormBuilder::AddVar};
    for (uint64_t position = 0; position < 4; ++position) {
        int dataKind = StorageDataKindAny;
        const void* data = nullptr;
        int64_t count = 0;
        // The builder reads `channels` values.
        if (!GetWeightInfo(dataKind, data, count, graph, op.weights, position) || count < record.channels) return false;
        if (!(builder.*writers[position])(dataKind, data)) return false;
    }
    return true;
}

} // namespace dnn
} // namespace kova
