#include "DNN/GraphPattern/GraphPatternUtils.h"

#include <cstdint>

#include "Foundation/TensorOp/ToTranspose.h"

namespace kova {
namespace dnn {
namespace {

constexpr size_t kWeightAlignment = 64;

DnnOpFilter1DParams PointwiseAxis() {
    DnnOpFilter1DParams axis{};
    axis.kernelSize = 1;
    axis.paddingKind = PaddingKindExplicit;
    axis.paddingBefore = 0;
    axis.paddingAfter = 0;
    axis.stride = 1;
    axis.dilation = 1;
    return axis;
}

// A 1x1 Conv2D with stride 1 and no padding or fused activation, laid out
// NCHW throughout; the channels and weights are the caller's.
DnnOperator PointwiseConv2D(int input, int output) {
    DnnOperator conv;
    conv.kind = OperatorKindConv2D;
    conv.inputs = {input};
    conv.outputs = {output};
    DnnOpConv2DParams& p = conv.params.Conv2DParams;
    p.activation.activationKind = ActivationKindNone;
    p.activation.constA = 0.0f;
    p.activation.constB = 0.0f;
    p.filter2DParams.height = PointwiseAxis();
    p.filter2DParams.width = PointwiseAxis();
    p.groups = 1;
    p.hasBias = 0;
    DnnPhyscLayouts::ReplaceLayoutKindsWith(TensorLayoutKindNCHW, conv.inLayouts);
    DnnPhyscLayouts::ReplaceLayoutKindsWith(TensorLayoutKindNCHW, conv.outLayouts);
    conv.physcLayout.layoutKind = TensorLayoutKindNCHW;
    return conv;
}

// Fills `w` with the transpose of `source`, a rows x cols matrix: w becomes
// the cols x rows matrix [cols, rows, 1, 1] with the source's data kind and
// quantisation. The elements are copied as 4-byte values and the storage is
// sized from the element count, so only fp32 sources are taken, and only
// those whose values are exactly the rows x cols the caller names: anything
// else would read past the source or write past `w`.
bool FillTransposedWeight(DnnReadOnlyOperand& w, const DnnReadOnlyOperand& source, int rows, int cols) {
    const DnnTensorParams& s = source.tensorParams;
    if (s.dataKind != StorageDataKindFloat32 || rows < 1 || cols < 1) return false;
    const int64_t count = static_cast<int64_t>(rows) * cols;
    if (s.ElementCount() != count || !source.data.HasData() || !source.HasEnoughData()) return false;

    w.tensorParams.dataKind = s.dataKind;
    w.tensorParams.isQuantized = s.isQuantized;
    w.tensorParams.quantParams = s.quantParams;
    const int shape[4] = {cols, rows, 1, 1};
    w.tensorParams.logicShape.Set(4, shape);
    if (!w.data.Create(static_cast<size_t>(count) * 4, kWeightAlignment)) return false;
    return Transpose2D(w.data.Data(), rows, source.data.Data(), cols, 1, rows, cols, 4);
}

} // namespace

int CreateRWTensor(EStorageDataKind kind, DnnGraphRef& graph) {
    std::vector<DnnReadWriteOperand>& operands = graph.ReadWriteOperands();
    operands.emplace_back();
    operands.back().tensorParams.dataKind = kind;
    return static_cast<int>(operands.size()) - 1;
}

int CreateROTensor(EStorageDataKind kind, DnnGraphRef& graph) {
    std::vector<DnnReadOnlyOperand>& operands = graph.ReadOnlyOperands();
    operands.emplace_back();
    operands.back().tensorParams.dataKind = kind;
    return static_cast<int>(operands.size()) - 1;
}

DnnOperator* AddOperator(EOperatorKind kind, std::initializer_list<int> inputs, std::initializer_list<int> outputs,
                         DnnGraphRef& graph) {
    std::vector<DnnOperator>& operators = graph.Operators();
    operators.emplace_back();
    DnnOperator& op = operators.back();
    op.kind = kind;
    op.inputs.assign(inputs);
    op.outputs.assign(outputs);
    return &op;
}

bool CreateConv2DFromGemm(int fc, int input, int output, DnnGraphRef& newGraph, const DnnGraphRef& oldGraph) {
    DnnOperator conv = PointwiseConv2D(input, output);
    if (!oldGraph.IsOperatorIndexValid(fc)) return false;
    const int w = CreateROTensor(StorageDataKindFloat32, newGraph);

    const DnnOperator& gemm = oldGraph.Operators()[static_cast<size_t>(fc)];
    const DnnOpFullyConnectedParams& f = gemm.params.FullyConnectedParams;
    DnnOpConv2DParams& p = conv.params.Conv2DParams;
    p.inputC = f.numInputs;
    p.outputC = f.numOutputs;
    p.hasBias = gemm.weights.size() == 2 ? 1 : 0;

    if (gemm.weights.empty() || !oldGraph.IsROOperandIndexValid(gemm.weights[0])) return false;
    // Both graphs hold the same read-only list, which now includes w.
    std::vector<DnnReadOnlyOperand>& readOnly = newGraph.ReadOnlyOperands();
    if (!FillTransposedWeight(readOnly[static_cast<size_t>(w)], readOnly[static_cast<size_t>(gemm.weights[0])],
                              f.numInputs, f.numOutputs)) {
        return false;
    }
    conv.weights = {w};
    if (p.hasBias != 0) conv.weights.push_back(gemm.weights[1]);
    newGraph.Operators().push_back(conv);
    return true;
}

bool CreateConv2DFromMatmul(int mm, int input, int output, DnnGraphRef& newGraph, const DnnGraphRef& oldGraph) {
    DnnOperator conv = PointwiseConv2D(input, output);
    if (!oldGraph.IsOperatorIndexValid(mm)) return false;
    const int w = CreateROTensor(StorageDataKindFloat32, newGraph);

    const DnnOperator& matmul = oldGraph.Operators()[static_cast<size_t>(mm)];
    if (matmul.weights.size() != 1 || !oldGraph.IsROOperandIndexValid(matmul.weights[0])) return false;
    std::vector<DnnReadOnlyOperand>& readOnly = newGraph.ReadOnlyOperands();
    const DnnReadOnlyOperand& source = readOnly[static_cast<size_t>(matmul.weights[0])];
    const DnnSizeLimitedArray<int, 8>& shape = source.tensorParams.logicShape;
    if (shape.Size() != 2) return false;
    const int k = shape[0];
    const int n = shape[1];
    DnnOpConv2DParams& p = conv.params.Conv2DParams;
    p.inputC = k;
    p.outputC = n;

    DnnReadOnlyOperand& weight = readOnly[static_cast<size_t>(w)];
    if (!FillTransposedWeight(weight, source, k, n)) return false;
    weight.tensorParams.ClearQuantizeParams();
    conv.weights = {w};
    newGraph.Operators().push_back(conv);
    return true;
}

} // namespace dnn
} // namespace kova
