// Split operators on CoreML: at the split points of the parameters, or at
// the running sums of lengths a Const operator produces (the layer then
// reads only the data input). The axis must name an axis of the input:
// a negative one counts from the end and is normalised for CoreML.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlSplitBuilder.h"

namespace kova {
namespace dnn {

namespace {

// The axis in [0, rank) of the operator's first input; -1 when it names no
// axis there (or the input is invalid).
int SplitAxis(const DnnGraphRef& graph, const DnnOperator& op) {
    if (op.inputs.empty() || !graph.IsRWOperandIndexValid(op.inputs[0])) return -1;
    const int rank = graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape.Size();
    const int axis = op.params.SplitParams.axis;
    if (axis < -rank || axis >= rank) return -1;
    return axis < 0 ? axis + rank : axis;
}

// The Const operator producing the operator's second input; none otherwise.
const DnnOperator* LengthsProducer(const DnnGraphRef& graph, const DnnOperator& op) {
    if (op.inputs.size() != 2 || !graph.IsRWOperandIndexValid(op.inputs[1])) return nullptr;
    const int producer = graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[1])].producer;
    // A model input has no producer: no lengths of a Const then.
    if (producer < 0 || !graph.IsOperatorIndexValid(producer)) return nullptr;
    const DnnOperator& constant = graph.Operators()[static_cast<size_t>(producer)];
    return constant.kind == OperatorKindConst ? &constant : nullptr;
}

} // namespace

bool DnnGraphPartitionStrategyCoreml::CanSelectOpSplit(const DnnGraphRef& graph, const DnnOperator& op) {
    if (op.outputs.size() < 2 || SplitAxis(graph, op) < 0) return false;
    if (op.inputs.size() == 1) return op.params.SplitParams.splitPoints.Size() > 0;
    return LengthsProducer(graph, op) != nullptr;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpSplit(const DnnGraphRef& graph, const DnnOperator& op,
                                                     ucml::CoremlModelBuilder& modelBuilder) {
    const int axis = SplitAxis(graph, op);
    if (axis < 0 || axis >= 8) return false;
    ucml::CoremlSplitParams record;
    record.axis = axis;
    record.extent = graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape[axis];
    if (op.inputs.size() == 1) {
        const DnnSizeLimitedArray<int, 8>& points = op.params.SplitParams.splitPoints;
        record.splitPoints.assign(points.begin(), points.end());
    } else {
        const DnnOperator* constant = LengthsProducer(graph, op);
        if (constant == nullptr || constant->weights.size() != 1 ||
            !graph.IsROOperandIndexValid(constant->weights[0])) {
            return false;
        }
        int dataKind = StorageDataKindAny;
        const void* data = nullptr;
        int64_t count = 0;
        if (!GetTensorInfo(graph.ReadOnlyOperands()[static_cast<size_t>(constant->weights[0])], dataKind, data,
                           count) ||
            dataKind != StorageDataKindInt64 || count < 1) {
            return false;
        }
        const int64_t* lengths = static_cast<const int64_t*>(data);
        int64_t point = 0;
        for (int64_t i = 0; i + 1 < count; ++i) {
            point += lengths[i];
            record.splitPoints.push_back(static_cast<int>(point));
        }
    }
    // The layer reads the data input only.
    DnnOperator dataOnly = op;
    dataOnly.inputs.resize(1);
    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlSplitBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, dataOnly, builder, "Split")) return false;
    return builder.SetParams(record);
}

} // namespace dnn
} // namespace kova
