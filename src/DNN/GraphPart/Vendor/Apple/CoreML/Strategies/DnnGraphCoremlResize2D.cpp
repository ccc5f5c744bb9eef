// Resize2D operators on CoreML: one rank-4 input, resized by CoreML's
// upsample layer where it samples where the CPU does. The layer scales by
// whole zoom factors only (it would truncate 2.5 to 2); its nearest mode
// floors i / factor, as the CPU does without aligned corners, and takes no
// fractional factors (an output size); its bilinear mode aligns the corners
// or samples at half-pixel centres, so the CPU's plain i * in / out bilinear
// sampling, or both flags at once, has no layer. Such operators stay on the
// CPU.

#include <cmath>

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlResize2dBuilder.h"

namespace kova {
namespace dnn {

namespace {

bool IsWholeFactor(float zoom) {
    return zoom >= 1.0f && zoom < 65536.0f && std::floor(zoom) == zoom;
}

} // namespace

bool DnnGraphPartitionStrategyCoreml::CanSelectOpResize2D(const DnnGraphRef& graph, const DnnOperator& op) {
    if (op.inputs.size() != 1 || !graph.IsRWOperandIndexValid(op.inputs[0]) ||
        graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape.Size() != 4) {
        return false;
    }
    const DnnOpResize2DParams& params = op.params.Resize2DParams;
    const bool bySize = params.outH > 0 && params.outW > 0;
    if (!bySize && !(IsWholeFactor(params.zoomH) && IsWholeFactor(params.zoomW))) return false;
    switch (params.resizeKind) {
    case ResizeKindNearest: return !bySize && params.alignCorners == 0;
    case ResizeKindBilinear: return (params.alignCorners != 0) != (params.halfPixel != 0);
    default: return false;
    }
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpResize2D(const DnnGraphRef& graph, const DnnOperator& op,
                                                        ucml::CoremlModelBuilder& modelBuilder) {
    if (op.inputs.empty() || !graph.IsRWOperandIndexValid(op.inputs[0])) return false;
    const DnnSizeLimitedArray<int, 8>& shape =
        graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
    if (shape.Size() != 4) return false;
    const DnnOpResize2DParams& params = op.params.Resize2DParams;
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlResize2dBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, GetResizeName(params.resizeKind))) return false;
    ucml::CoremlResize2dParams record;
    record.resizeKind = params.resizeKind;
    record.inputHeight = shape[2];
    record.inputWidth = shape[3];
    record.outputHeight = params.outH;
    record.outputWidth = params.outW;
    record.zoomHeight = params.zoomH;
    record.zoomWidth = params.zoomW;
    record.alignCorners = params.alignCorners != 0;
    record.halfPixel = params.halfPixel != 0;
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
