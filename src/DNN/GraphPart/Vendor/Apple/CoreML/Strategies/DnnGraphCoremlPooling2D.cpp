// Windowed pooling on CoreML. CoreML's pooling has no ceil rounding of the
// output size, so an operator that rounds up stays on the CPU rather than
// producing a smaller tensor there.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlPool2dBuilder.h"

namespace kova {
namespace dnn {

// Only ceilMode 0 is accepted. Kernel, stride, dilation and padding are passed through at
// conversion without further checks.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpPooling2D(const DnnGraphRef&, const DnnOperator& op) {
    return op.params.Pooling2DParams.ceilMode == 0;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpPooling2D(const DnnGraphRef& graph, const DnnOperator& op,
                                                         ucml::CoremlModelBuilder& modelBuilder) {
    // All window settings come from the filter's height and width parts and are copied one to one
    // into the record.
    const DnnOpPooling2DParams& params = op.params.Pooling2DParams;
    const DnnOpFilter2DParams& filter = params.filter2DParams;
    ucml::CoremlPool2dParams record;
    record.activationKind = params.activation.activationKind;
    record.alpha = params.activation.constA;
    record.beta = params.activation.constB;
    record.kernelH = filter.height.kernelSize;
    record.kernelW = filter.width.kernelSize;
    record.strideH = filter.height.stride;
    record.strideW = filter.width.stride;
    record.dilationH = filter.height.dilation;
    record.dilationW = filter.width.dilation;
    record.poolingKind = params.poolingKind;
    // countIncludePad is stored as a bool, so any nonzero value counts as true.
    record.countIncludePad = params.countIncludePad != 0;
    // The padding kind is read from the height part only. The width part's kind is not consulted,
    // though its before and after amounts are copied separately below.
    record.paddingKind = filter.height.paddingKind;
    record.padHBegin = filter.height.paddingBefore;
    record.padHEnd = filter.height.paddingAfter;
    record.padWBegin = filter.width.paddingBefore;
    record.padWEnd = filter.width.paddingAfter;

    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlPool2dBuilder builder(modelBuilder, layer);
    // The layer's default name depends on the pooling kind, through GetPoolingName.
    if (!ConnectCoremlLayer(graph, op, builder, GetPoolingName(params.poolingKind))) return false;

    int slopeKind = StorageDataKindAny;
    const void* slopes = nullptr;
    int64_t slopeCount = 0;
    // Activation slopes are looked up at weight position 0 after connection and passed with the
    // record to SetParams. Any failed step returns false.
    if (!GetActWeightInfo(slopeKind, slopes, slopeCount, record.activationKind, graph, op.weights, 0)) return false;
    return builder.SetParams(record, slopeKind, slopes, slopeCount);
}

} // namespace dnn
} // namespace kova
