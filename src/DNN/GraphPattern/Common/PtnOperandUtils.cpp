/*
 * Index-checked queries over a graph for pattern checks and rewrites: a tensor's producer, its
 * known rank, whether a constant broadcasts into it, and the integer or fp32 values of small
 * constants. Each lookup returns -1, 0 or false for an out-of-range index instead of indexing, so
 * callers can chain them without checking every step. The write side appends filled fp32 constants
 * and a BatchNorm that applies a scale and a bias, and the Matmul-then-Add root pattern and its
 * bias lookup are built on the queries.
 */
#include "DNN/GraphPattern/Common/PtnOperandUtils.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {

bool HasOperator(const DnnGraphRef& graph, int op) {
    return op >= 0 && static_cast<size_t>(op) < graph.Operators().size();
}

// -1 both for an invalid tensor index and for a tensor whose producer index names no operator.
int ProducerOf(const DnnGraphRef& graph, int rw) {
    if (rw < 0 || static_cast<size_t>(rw) >= graph.ReadWriteOperands().size()) return -1;
    const int producer = graph.ReadWriteOperands()[static_cast<size_t>(rw)].producer;
    return HasOperator(graph, producer) ? producer : -1;
}

// Aligns trailing axes and requires each constant size to be 1 or equal; a tensor of rank 0
// (unknown or invalid) accepts any constant. Example: [1, 64] into [2, 10, 64] passes, [3] fails
// at 3 against 64, and a constant of higher rank fails.
bool BroadcastsInto(const DnnGraphRef& graph, int ro, int rw) {
    if (ro < 0 || static_cast<size_t>(ro) >= graph.ReadOnlyOperands().size()) return false;
    const DnnSizeLimitedArray<int, 8>& c = graph.ReadOnlyOperands()[static_cast<size_t>(ro)].tensorParams.logicShape;
    const int rank = KnownRank(graph, rw);
    if (rank == 0) return true;
    const DnnSizeLimitedArray<int, 8>& t = graph.ReadWriteOperands()[static_cast<size_t>(rw)].tensorParams.logicShape;
    if (c.Size() > rank) return false;
    for (int i = 1; i <= c.Size(); ++i) {
        const int size = c[c.Size() - i];
        if (size != 1 && size != t[rank - i]) return false;
    }
    return true;
}

// True only for one output that is not a model output and has exactly one consumer, so removing
// the operator hides its value from no other reader.
bool HasSoleReader(const DnnGraphRef& graph, int op) {
    if (!HasOperator(graph, op)) return false;
    const std::vector<int>& outputs = graph.Operators()[static_cast<size_t>(op)].outputs;
    if (outputs.size() != 1) return false;
    const int out = outputs[0];
    if (out < 0 || static_cast<size_t>(out) >= graph.ReadWriteOperands().size()) return false;
    for (const int modelOutput : graph.Outputs()) {
        if (modelOutput == out) return false;
    }
    return graph.ReadWriteOperands()[static_cast<size_t>(out)].consumers.size() == 1;
}

// 0 stands for an invalid index as well as for an empty shape, so callers treat 0 as unknown.
int KnownRank(const DnnGraphRef& graph, int rw) {
    if (rw < 0 || static_cast<size_t>(rw) >= graph.ReadWriteOperands().size()) return 0;
    return graph.ReadWriteOperands()[static_cast<size_t>(rw)].tensorParams.logicShape.Size();
}

int ProducerOfKind(const DnnGraphRef& graph, int rw, EOperatorKind kind) {
    const int op = ProducerOf(graph, rw);
    return op >= 0 && graph.Operators()[static_cast<size_t>(op)].kind == kind ? op : -1;
}

// Walks back from op along first inputs, each step requiring the producer to be of the next kind
// in via, then requires the operator reached to be a Shape whose single input is x; with an empty
// via, op itself must be that Shape.
bool ReadsShapeOf(const DnnGraphRef& graph, int op, std::initializer_list<EOperatorKind> via, int x) {
    for (const EOperatorKind kind : via) {
        if (!HasOperator(graph, op) || graph.Operators()[static_cast<size_t>(op)].inputs.empty()) return false;
        op = ProducerOfKind(graph, graph.Operators()[static_cast<size_t>(op)].inputs[0], kind);
    }
    if (!HasOperator(graph, op)) return false;
    const std::vector<int>& inputs = graph.Operators()[static_cast<size_t>(op)].inputs;
    return graph.Operators()[static_cast<size_t>(op)].kind == OperatorKindShape && inputs.size() == 1 && inputs[0] == x;
}

// Accepts only one-element int64 or int32 constants, widening int32; memcpy reads without relying
// on the buffer's alignment. On false, value is left untouched.
bool ReadIntegerScalar(const DnnGraphRef& graph, int ro, int64_t& value) {
    if (ro < 0 || static_cast<size_t>(ro) >= graph.ReadOnlyOperands().size()) return false;
    const DnnReadOnlyOperand& operand = graph.ReadOnlyOperands()[static_cast<size_t>(ro)];
    const int kind = operand.tensorParams.dataKind;
    if (kind != StorageDataKindInt64 && kind != StorageDataKindInt32) return false;
    if (operand.tensorParams.ElementCount() != 1 || !operand.data.HasData() || !operand.HasEnoughData()) return false;
    if (kind == StorageDataKindInt64) {
        std::memcpy(&value, operand.data.Data(), sizeof(int64_t));
    } else {
        int32_t v = 0;
        std::memcpy(&v, operand.data.Data(), sizeof(v));
        value = v;
    }
    return true;
}

bool HasIntegerConstant(const DnnGraphRef& graph, int op, int64_t value) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& node = graph.Operators()[static_cast<size_t>(op)];
    int64_t held = 0;
    return node.inputs.size() == 1 && node.weights.size() == 1 && ReadIntegerScalar(graph, node.weights[0], held) &&
           held == value;
}

// Unlike HasIntegerConstant, this looks at the Const operator producing rw and does not check that
// operator's inputs.
bool IsIntegerConst(const DnnGraphRef& graph, int rw, int64_t value) {
    const int op = ProducerOfKind(graph, rw, OperatorKindConst);
    if (op < 0) return false;
    const std::vector<int>& weights = graph.Operators()[static_cast<size_t>(op)].weights;
    int64_t held = 0;
    return weights.size() == 1 && ReadIntegerScalar(graph, weights[0], held) && held == value;
}

// The scalar index may also count from the end: for a rank-4 shaped tensor and index 3, an index
// of 3 or -1 passes. The negative form needs the Shape to have one input of known rank.
bool GathersSize(const DnnGraphRef& graph, int op, int index) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& gather = graph.Operators()[static_cast<size_t>(op)];
    if (gather.kind != OperatorKindGather || gather.inputs.size() != 1 || gather.weights.size() != 1 ||
        gather.params.GatherParams.axis != 0) {
        return false;
    }
    const int shape = ProducerOfKind(graph, gather.inputs[0], OperatorKindShape);
    int64_t at = 0;
    if (shape < 0 || !ReadIntegerScalar(graph, gather.weights[0], at)) return false;
    if (at == index) return true;
    const std::vector<int>& shapeInputs = graph.Operators()[static_cast<size_t>(shape)].inputs;
    const int rank = shapeInputs.size() == 1 ? KnownRank(graph, shapeInputs[0]) : 0;
    return rank > 0 && at == static_cast<int64_t>(index) - rank;
}

// The producer may be of any kind; -1 when there is no producer, no weight or an out-of-range
// first weight.
int ProducerConstant(const DnnGraphRef& graph, int rw) {
    const int producer = ProducerOf(graph, rw);
    if (producer < 0) return -1;
    const std::vector<int>& weights = graph.Operators()[static_cast<size_t>(producer)].weights;
    if (weights.empty()) return -1;
    const int ro = weights[0];
    return ro >= 0 && static_cast<size_t>(ro) < graph.ReadOnlyOperands().size() ? ro : -1;
}

namespace {

// The fp32 values of a read-only operand that holds them all; null (with
// count 0) otherwise. An operand without elements gives count 0 and a
// non-null pointer is not needed.
bool ReadConstantFloats(const DnnGraphRef& graph, int ro, const float*& values, int64_t& count) {
    values = nullptr;
    count = 0;
    if (ro < 0 || static_cast<size_t>(ro) >= graph.ReadOnlyOperands().size()) return false;
    const DnnReadOnlyOperand& operand = graph.ReadOnlyOperands()[static_cast<size_t>(ro)];
    if (operand.tensorParams.dataKind != StorageDataKindFloat32) return false;
    count = operand.tensorParams.ElementCount();
    if (count < 0 || count == INT64_MAX) return false;
    if (count == 0) return true;
    if (!operand.data.HasData() || !operand.HasEnoughData()) return false;
    values = static_cast<const float*>(operand.data.Data());
    return true;
}

} // namespace

// Uses !(==) so any NaN, in the data or as value, fails; an operand without elements passes.
bool AllFloatsEqual(const DnnGraphRef& graph, int ro, float value) {
    const float* values = nullptr;
    int64_t count = 0;
    if (!ReadConstantFloats(graph, ro, values, count)) return false;
    for (int64_t i = 0; i < count; ++i) {
        if (!(values[i] == value)) return false;
    }
    return true;
}

// Tolerance is relative: for value 2 and 0.01, values from 1.98 to 2.02 pass, while a value of 0
// needs an exact 0.
bool HasConstantNear(const DnnGraphRef& graph, int op, float value, float relTolerance) {
    if (!HasOperator(graph, op)) return false;
    const std::vector<int>& weights = graph.Operators()[static_cast<size_t>(op)].weights;
    if (weights.size() != 1) return false;
    const float* values = nullptr;
    int64_t count = 0;
    if (!ReadConstantFloats(graph, weights[0], values, count) || count != 1) return false;
    return std::fabs(values[0] - value) <= relTolerance * std::fabs(value);
}

// Reshapes in place to rank 1 with the element count, data untouched: [1, 64, 1, 1] becomes [64].
// Rank 0 or a count above INT32_MAX is refused.
bool FlattenConstant(DnnGraphRef& graph, int ro) {
    if (ro < 0 || static_cast<size_t>(ro) >= graph.ReadOnlyOperands().size()) return false;
    DnnTensorParams& params = graph.ReadOnlyOperands()[static_cast<size_t>(ro)].tensorParams;
    const int rank = params.logicShape.Size();
    const int64_t count = params.ElementCount();
    if (rank < 1 || count < 0 || count > INT32_MAX) return false;
    const int size = static_cast<int>(count);
    params.logicShape.Set(1, &size);
    return true;
}

// Returns the new read-only index of a rank-1 fp32 constant of count copies of value, or -1.
int AppendFilledConstant(DnnGraphRef& graph, int64_t count, float value) {
    if (count < 0 || count > INT32_MAX) return -1;
    const int ro = CreateROTensor(StorageDataKindFloat32, graph);
    DnnReadOnlyOperand& operand = graph.ReadOnlyOperands()[static_cast<size_t>(ro)];
    const int size = static_cast<int>(count);
    operand.tensorParams.logicShape.Set(1, &size);
    constexpr size_t kAlignment = 64;
    // An empty operand still gets a block, so that it reads as one with values.
    const size_t bytes = count > 0 ? static_cast<size_t>(count) * sizeof(float) : sizeof(float);
    if (!operand.data.Create(bytes, kAlignment)) return -1;
    float* values = static_cast<float*>(operand.data.Data());
    for (int64_t i = 0; i < count; ++i) values[i] = value;
    return ro;
}

// Mean 0 and variance 1 make the BatchNorm on axis 1 with global statistics apply scale * x + bias
// up to the eps term. Scale and bias are flattened in place first and the channel count comes from
// bias: a [1, 32, 1, 1] bias gives 32-element mean and variance.
bool AppendScaleBiasBatchNorm(int input, int output, int scale, int bias, DnnGraphRef& graph) {
    if (!FlattenConstant(graph, scale) || !FlattenConstant(graph, bias)) return false;
    const int64_t channels = graph.ReadOnlyOperands()[static_cast<size_t>(bias)].tensorParams.ElementCount();
    const int mean = AppendFilledConstant(graph, channels, 0.0f);
    if (mean < 0) return false;
    const int variance = AppendFilledConstant(graph, channels, 1.0f);
    if (variance < 0) return false;
    DnnOperator* bn = AddOperator(OperatorKindBatchNorm, {input}, {output}, graph);
    DnnOpBatchNormParams& p = bn->params.BatchNormParams;
    p.axis = 1;
    p.useGlobalStats = 1;
    p.movingAverageFraction = 0.0f;
    // eps takes a fixed bit pattern copied into the float rather than a float literal.
    const uint32_t epsBits = 0x37280000u;
    std::memcpy(&p.eps, &epsBits, sizeof(p.eps));
    bn->weights = {scale, bias, mean, variance};
    return true;
}

namespace {

// Besides the sole-reader rule, the input rank must be 3 or unknown, which is what lets
// PtnFuseFullCon use axis 2.
bool IsLinearProduct(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op) || !HasSoleReader(graph, op)) return false;
    const DnnOperator& mm = graph.Operators()[static_cast<size_t>(op)];
    const DnnOpMatMulParams& p = mm.params.MatMulParams;
    if (p.dynamicA == 0 || p.activation.activationKind != ActivationKindNone) return false;
    if (mm.weights.size() != 1) return false;
    const int w = mm.weights[0];
    if (w < 0 || static_cast<size_t>(w) >= graph.ReadOnlyOperands().size()) return false;
    const DnnTensorParams& t = graph.ReadOnlyOperands()[static_cast<size_t>(w)].tensorParams;
    if (t.dataKind != StorageDataKindFloat32 || t.logicShape.Size() != 2) return false;
    if (t.logicShape[0] < 1 || t.logicShape[1] < 1) return false;
    const int rank = KnownRank(graph, mm.inputs[0]);
    return rank == 0 || rank == 3;
}

// Which Add input is the product, and whether the other is a constant, is left to
// MatmulBiasConstant.
bool AddsTwoTensors(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& add = graph.Operators()[static_cast<size_t>(op)];
    return add.inputs.size() == 2 && add.outputs.size() == 1;
}

} // namespace

DnnPatternBasePtr MakeMatmulBiasRoot() {
    auto matmul = DnnNodePattern::OfKind("Matmul", OperatorKindMatMul);
    matmul->CheckInputSize(1).AddCheck(&IsLinearProduct);
    auto add = DnnNodePattern::OfKind("Add", OperatorKindBinary);
    add->CheckBinaryKind(BinaryKindAdd).AddCheck(&AddsTwoTensors);
    return std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{matmul, add});
}

// The product must be exactly one of the Add's inputs: an Add of the product with itself, or of
// two other tensors, fails the equality test.
int MatmulBiasConstant(const DnnGraphRef& graph, int matmul, int add) {
    if (!HasOperator(graph, matmul) || !HasOperator(graph, add)) return -1;
    const DnnOperator& mm = graph.Operators()[static_cast<size_t>(matmul)];
    const DnnOperator& sum = graph.Operators()[static_cast<size_t>(add)];
    if (mm.outputs.size() != 1 || mm.weights.size() != 1 || sum.inputs.size() != 2) return -1;
    const int product = mm.outputs[0];
    if ((sum.inputs[0] == product) == (sum.inputs[1] == product)) return -1;
    const int biasTensor = sum.inputs[0] == product ? sum.inputs[1] : sum.inputs[0];
    const int bias = ProducerConstant(graph, biasTensor);
    const int w = mm.weights[0];
    if (bias < 0 || w < 0 || static_cast<size_t>(w) >= graph.ReadOnlyOperands().size()) return -1;
    const DnnTensorParams& weight = graph.ReadOnlyOperands()[static_cast<size_t>(w)].tensorParams;
    const DnnTensorParams& b = graph.ReadOnlyOperands()[static_cast<size_t>(bias)].tensorParams;
    if (weight.logicShape.Size() != 2 || b.dataKind != StorageDataKindFloat32) return -1;
    // N values along the last axis: broadcast over the rows as a bias is.
    const int rank = b.logicShape.Size();
    // For a [K, 64] weight, biases [64] and [1, 1, 64] pass, [2, 64] fails the count and [64, 1]
    // the last axis.
    if (rank < 1 || b.logicShape[rank - 1] != weight.logicShape[1]) return -1;
    return b.ElementCount() == weight.logicShape[1] ? bias : -1;
}

} // namespace dnn
} // namespace kova
