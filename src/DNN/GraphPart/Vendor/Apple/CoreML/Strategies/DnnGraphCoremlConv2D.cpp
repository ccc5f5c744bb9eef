// Convolutions and transposed convolutions on CoreML: every one is selected;
// both become one convolution layer (a deconvolution for the transposed
// kind) holding the weights and bias, with the fused activation behind it.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlConv2dBuilder.h"

namespace kova {
namespace dnn {

// Every convolution is accepted. Failures surface only at conversion, and they fail the whole
// part.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpConv2D(const DnnGraphRef&, const DnnOperator&) {
    return true;
}

// Accepted unconditionally, like the forward kind.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpConv2DTranspose(const DnnGraphRef&, const DnnOperator&) {
    return true;
}

// Shared by both kinds; only the deconvolution flag and the layer name differ.
bool ConvertOpConv2dOrTranspose(const DnnGraphRef& graph, const DnnOperator& op,
                                ucml::CoremlModelBuilder& modelBuilder) {
    const bool isDeconvolution = op.kind == OperatorKindConv2DTranspose;
    // The transposed kind's record is the forward one's.
    const DnnOpConv2DParams& params = op.params.Conv2DParams;
    const DnnOpFilter2DParams& filter = params.filter2DParams;
    ucml::CoremlConv2dParams record;
    // The fused activation is carried in the convolution record.
    record.activationKind = params.activation.activationKind;
    record.alpha = params.activation.constA;
    record.beta = params.activation.constB;
    record.kernelH = filter.height.kernelSize;
    record.kernelW = filter.width.kernelSize;
    record.strideH = filter.height.stride;
    record.strideW = filter.width.stride;
    record.dilationH = filter.height.dilation;
    record.dilationW = filter.width.dilation;
    record.inputChannels = params.inputC;
    record.outputChannels = params.outputC;
    record.groups = params.groups;
    record.hasBias = params.hasBias != 0;
    // The padding kind comes from the height parameters only; the width's kind is not read.
    record.paddingKind = filter.height.paddingKind;
    record.padHBegin = filter.height.paddingBefore;
    record.padHEnd = filter.height.paddingAfter;
    record.padWBegin = filter.width.paddingBefore;
    record.padWEnd = filter.width.paddingAfter;
    record.isDeconvolution = isDeconvolution;

    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlConv2dBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, isDeconvolution ? "Conv2DTranspose" : "Conv2D")) return false;

    int slopeKind = StorageDataKindAny;
    const void* slopes = nullptr;
    int64_t slopeCount = 0;
    // Slope data follows the filter (0) and the bias (1) when there is one, so it is at position 2
    // with a bias and position 1 without.
    if (!GetActWeightInfo(slopeKind, slopes, slopeCount, record.activationKind, graph, op.weights,
                          record.hasBias ? 2 : 1)) {
        return false;
    }
    // Parameters are set before any weight is added.
    if (!builder.SetParams(record, slopeKind, slopes, slopeCount)) return false;
    int dataKind = StorageDataKindAny;
    const void* data = nullptr;
    int64_t count = 0;
    // The filter is always weight 0.
    if (!GetWeightInfo(dataKind, data, count, graph, op.weights, 0)) return false;
    if (!builder.AddWeight(dataKind, data, count)) return false;
    // Without a bias the layer is complete.
    if (!record.hasBias) return true;
    // The bias is weight 1; fewer than two weights fails.
    if (op.weights.size() < 2 || !GetWeightInfo(dataKind, data, count, graph, op.weights, 1)) return false;
    return builder.AddBias(dataKind, data, count);
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpConv2D(const DnnGraphRef& graph, const DnnOperator& op,
                                                      ucml::CoremlModelBuilder& modelBuilder) {
    return ConvertOpConv2dOrTranspose(graph, op, modelBuilder);
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpConv2DTranspose(const DnnGraphRef& graph, const DnnOperator& op,
                                                               ucml::CoremlModelBuilder& modelBuilder) {
    return ConvertOpConv2dOrTranspose(graph, op, modelBuilder);
}

} // namespace dnn
} // namespace kova
