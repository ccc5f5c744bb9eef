// Matrix products on CoreML: every one is selected; a constant B becomes the
// weights of a batched-matmul layer, an input B its second input.

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlMatMulBuilder.h"

namespace kova {
namespace dnn {

// Every MatMul operator is accepted. Problems with a constant B surface only at conversion, as a
// false result.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpMatMul(const DnnGraphRef&, const DnnOperator&) {
    return true;
}

bool DnnGraphPartitionCallbackCoreml::ConvertOpMatMul(const DnnGraphRef& graph, const DnnOperator& op,
                                                      ucml::CoremlModelBuilder& modelBuilder) {
    const DnnOpMatMulParams& params = op.params.MatMulParams;
    ucml::CoremlMatMulParams record;
    record.activationKind = params.activation.activationKind;
    record.alpha = params.activation.constA;
    record.beta = params.activation.constB;
    // dynamicB decides whether B is taken as an input or read from the weights. A bias is never
    // set from here.
    record.isBInput = params.dynamicB != 0;
    record.hasBias = false;

    CoreML::Specification::NeuralNetworkLayer* layer = AppendCoremlLayer(modelBuilder);
    if (layer == nullptr) return false;
    ucml::CoremlMatMulBuilder builder(modelBuilder, layer);
    if (!ConnectCoremlLayer(graph, op, builder, "MatMul")) return false;

    int slopeKind = StorageDataKindAny;
    const void* slopes = nullptr;
    int64_t slopeCount = 0;
    // Activation slopes are looked up at weight position 1, after position 0, which the constant B
    // is read from below.
    if (!GetActWeightInfo(slopeKind, slopes, slopeCount, record.activationKind, graph, op.weights, 1)) return false;
    if (!builder.SetParams(record, slopeKind, slopes, slopeCount)) return false;
    // With no weights there is nothing more to add, and conversion succeeds. Otherwise the first
    // weight must index a valid read-only operand.
    if (op.weights.empty()) return true;
    if (!graph.IsROOperandIndexValid(op.weights[0])) return false;
    const DnnReadOnlyOperand& weight = graph.ReadOnlyOperands()[static_cast<size_t>(op.weights[0])];
    int dataKind = StorageDataKindAny;
    const void* data = nullptr;
    int64_t count = 0;
    const DnnSizeLimitedArray<int, 8>& shape = weight.tensorParams.logicShape;
    // A constant B of any rank other than 2 fails the conversion. For shape [64, 128], AddWeight
    // receives 64 and 128 as the matrix sizes, together with the raw data and its kind.
    if (!GetTensorInfo(weight, dataKind, data, count) || shape.Size() != 2) return false;
    return builder.AddWeight(dataKind, data, shape[0], shape[1]);
}

} // namespace dnn
} // namespace kova
