// Slice operators on CoreML. The rule asks for five inputs and no list given
// as an input, which no Slice operator has, so none is selected; the
// conversion stands ready: listed axes are normalised into [0, r) and their
// begin and end ids are taken as given (masks clear), the other axes whole.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlSliceBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpSlice(const DnnGraphRef&, const DnnOperator& op) {
    const DnnOpSliceParams& params = op.params.SliceParams;
    return op.inputs.size() == 5 && params.startsIsInput == 0 && params.endsIsInput == 0 && params.axesIsInput == 0 &&
           params.stepsIsInput == 0;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpSlice(const DnnGraphRef& graph, const DnnOperator& op,
                                                     ucml::CoremlModelBuilder& modelBuilder) {
    if (op.inputs.empty() || !graph.IsRWOperandIndexValid(op.inputs[0])) return false;
    const DnnSizeLimitedArray<int, 8>& shape =
        graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
    const int rank = shape.Size();
    const DnnOpSliceParams& params = op.params.SliceParams;
    ucml::CoremlSliceParams record;
    record.beginIds.assign(static_cast<size_t>(rank), 0);
    record.endIds.assign(shape.begin(), shape.end());
    record.strides.assign(static_cast<size_t>(rank), 1);
    record.beginMasks.assign(static_cast<size_t>(rank), 0);
    record.endMasks.assign(static_cast<size_t>(rank), 0);
    const int listed = params.axes.Size() > 0 ? params.axes.Size() : params.starts.Size();
    if (params.starts.Size() < listed || params.ends.Size() < listed) return false;
    for (int i = 0; i < listed; ++i) {
        int axis = params.axes.Size() > 0 ? params.axes[i] : i;
        if (axis < -rank || axis >= rank) return false;
        if (axis < 0) axis += rank;
        const size_t p = static_cast<size_t>(axis);
        record.beginIds[p] = params.starts[i];
        record.endIds[p] = params.ends[i];
        record.strides[p] = i < params.steps.Size() ? params.steps[i] : 1;
    }
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlSliceBuilder builder(modelBuilder, layer);
    // The lists, when given as inputs, are not the layer's.
    DnnOperator dataOnly = op;
    dataOnly.inputs.resize(1);
    if (!ConnectCoremlLayer(graph, dataOnly, builder, "Slice")) return false;
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
