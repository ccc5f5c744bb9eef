// Fully connected operators on CoreML; the inner product takes the weight
// matrix (one row per input) transposed, and the builder refuses the ranks
// and axes CoreML's inner product cannot take. CoreML reads a rank-4 or
// rank-5 input's features on one axis, with two trailing axes of size 1: an
// operator that flattens more axes into its features ([N, C, H, W] with H or
// W above 1) stays on the CPU, since CoreML would refuse the whole model.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlFullConBuilder.h"

namespace kova {
namespace dnn {

bool DnnGraphPartitionStrategyCoreml::CanSelectOpFullyConnected(const DnnGraphRef& graph, const DnnOperator& op) {
    if (op.inputs.empty() || !graph.IsRWOperandIndexValid(op.inputs[0])) return false;
    const DnnSizeLimitedArray<int, 8>& shape =
        graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
    const int rank = shape.Size();
    return rank < 4 || (shape[rank - 1] == 1 && shape[rank - 2] == 1);
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpFullyConnected(const DnnGraphRef& graph, const DnnOperator& op,
                                                              ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpFullyConnectedParams& params = op.params.FullyConnectedParams;
    ucml::CoremlFullConParams record;
    record.activationKind = params.activation.activationKind;
    record.alpha = params.activation.constA;
    record.beta = params.activation.constB;
    record.numInputs = params.numInputs;
    record.numOutputs = params.numOutputs;
    record.axis = params.axis;
    record.hasBias = params.hasBias != 0;

    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlFullConBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "FullCon")) return false;

    int slopeKind = StorageDataKindAny;
    const void* slopes = nullptr;
    int64_t slopeCount = 0;
    if (!GetActWeightInfo(slopeKind, slopes, slopeCount, record.activationKind, graph, op.weights,
                          record.hasBias ? 2 : 1)) {
        return false;
    }
    if (!builder.SetParams(record, slopeKind, slopes, slopeCount)) return false;
    if (op.weights.empty() || !graph.IsROOperandIndexValid(op.weights[0])) return false;
    const DnnReadOnlyOperand& weight = graph.ReadOnlyOperands()[static_cast<size_t>(op.weights[0])];
    int dataKind = StorageDataKindAny;
    const void* data = nullptr;
    int64_t count = 0;
    const DnnSizeLimitedArray<int, 8>& shape = weight.tensorParams.logicShape;
    if (!GetTensorInfo(weight, dataKind, data, count) || shape.Size() <= 1) return false;
    // The matrix is the first two sizes: a further size of 0 leaves the
    // operand with fewer values than they describe.
    if (static_cast<int64_t>(shape[0]) * shape[1] > count) return false;
    if (!builder.AddWeight(dataKind, data, shape[0], shape[1])) return false;
    if (!record.hasBias) return true;
    if (op.weights.size() < 2 || !GetWeightInfo(dataKind, data, count, graph, op.weights, 1)) return false;
    return builder.AddBias(dataKind, data, count);
}

} // namespace dnn
} // namespace kova
