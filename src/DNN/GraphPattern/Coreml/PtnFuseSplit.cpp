#include "DNN/GraphPattern/Coreml/PtnFuseSplit.h"

#include <memory>

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {
namespace {

// The Split cuts axis 2 at half its size, which is the last axis the Slice
// pair cuts only for a (N, T, 2F) input of known shape.
bool ReadsSequenceShape(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const std::vector<int>& inputs = graph.Operators()[static_cast<size_t>(op)].inputs;
    return !inputs.empty() && KnownRank(graph, inputs[0]) == 3;
}

// The size arithmetic the Split stands for: half = (last + 1) / 2, the
// first half ending at half * 1 and the second at half * 2.
bool GathersLastSize(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return GathersSize(graph, op, 2);
}
template<int kValue>
bool ByConstant(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return HasIntegerConstant(graph, op, kValue);
}

// The second bound feeds the second Slice alone. The first bound is read by
// both Slices, so without this the gate chain could take the first bound's
// Mul for its own, leaving the second one behind reading a dropped tensor.
bool BoundsSecondHalfOnly(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return HasSoleReader(graph, op) && HasIntegerConstant(graph, op, 2);
}

// Whether `op` is a Binary of `kind` of one read-write operand by the
// integer constant `value`; its input in `in`.
bool IsSizeArithmetic(const DnnGraphRef& graph, int op, EBinaryKind kind, int64_t value, int& in) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& node = graph.Operators()[static_cast<size_t>(op)];
    if (node.kind != OperatorKindBinary || node.params.BinaryParams.binaryKind != kind ||
        !HasIntegerConstant(graph, op, value)) {
        return false;
    }
    in = node.inputs[0];
    return true;
}

// Whether Slice operator `op` cuts its first input along axis 2 (or -1)
// in steps of 1, with constant start 0 (`fromZero`) or a start read from
// its second input, and an end read from its next input.
bool CutsLastAxis(const DnnGraphRef& graph, int op, bool fromZero) {
    const DnnOperator& slice = graph.Operators()[static_cast<size_t>(op)];
    const DnnOpSliceParams& p = slice.params.SliceParams;
    if (slice.inputs.size() != (fromZero ? 2u : 3u) || !p.endsIsInput || p.axesIsInput || p.stepsIsInput) {
        return false;
    }
    if (fromZero ? (p.startsIsInput || p.starts.Size() != 1 || p.starts[0] != 0) : !p.startsIsInput) return false;
    if (p.axes.Size() != 1 || (p.axes[0] != 2 && p.axes[0] != -1)) return false;
    return p.steps.Size() == 0 || (p.steps.Size() == 1 && p.steps[0] == 1);
}

// Whether Slices `first` and `second` cut x into [0, half) and [half,
// 2 half) along its last axis, half being (last size + 1) / 2 of x's own
// shape: the Split at half the size computes the same for an even size.
bool CutsHalves(const DnnGraphRef& graph, int first, int second) {
    if (!CutsLastAxis(graph, first, true) || !CutsLastAxis(graph, second, false)) return false;
    const DnnOperator& f = graph.Operators()[static_cast<size_t>(first)];
    const DnnOperator& s = graph.Operators()[static_cast<size_t>(second)];
    const int x = f.inputs[0];
    if (s.inputs[0] != x || s.inputs[1] != f.inputs[1]) return false;
    int half = -1, half2 = -1, sum = -1, size = -1;
    if (!IsSizeArithmetic(graph, ProducerOf(graph, f.inputs[1]), BinaryKindMul, 1, half) ||
        !IsSizeArithmetic(graph, ProducerOf(graph, s.inputs[2]), BinaryKindMul, 2, half2) || half2 != half ||
        !IsSizeArithmetic(graph, ProducerOf(graph, half), BinaryKindDiv, 2, sum) ||
        !IsSizeArithmetic(graph, ProducerOf(graph, sum), BinaryKindAdd, 1, size)) {
        return false;
    }
    const int gather = ProducerOfKind(graph, size, OperatorKindGather);
    return GathersSize(graph, gather, 2) && ReadsShapeOf(graph, gather, {OperatorKindShape}, x);
}

// The product of two halves of one tensor, the second through GELU, and
// nothing else: the Split cuts one tensor, and every operator dropped with
// the block is read only inside it.
bool MultipliesGatedHalves(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& product = graph.Operators()[static_cast<size_t>(op)];
    if (product.inputs.size() != 2 || product.outputs.size() != 1 ||
        product.params.ElementWiseParams.activation.activationKind != ActivationKindNone) {
        return false;
    }
    for (int side = 0; side < 2; ++side) {
        const int first = ProducerOf(graph, product.inputs[side]);
        const int gelu = ProducerOf(graph, product.inputs[1 - side]);
        if (!HasSoleReader(graph, first) || !HasSoleReader(graph, gelu)) continue;
        const DnnOperator& f = graph.Operators()[static_cast<size_t>(first)];
        const DnnOperator& a = graph.Operators()[static_cast<size_t>(gelu)];
        if (f.kind != OperatorKindSlice || a.kind != OperatorKindActivation || a.inputs.size() != 1) continue;
        const int second = ProducerOf(graph, a.inputs[0]);
        if (!HasSoleReader(graph, second)) continue;
        if (graph.Operators()[static_cast<size_t>(second)].kind == OperatorKindSlice &&
            CutsHalves(graph, first, second)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool PtnFuseSplit::Build() {
    if (!RootPatterns().empty()) return true;
    auto shape = DnnNodePattern::OfKind("Shape", OperatorKindShape);
    shape->AddCheck(&ReadsSequenceShape);
    auto gather = DnnNodePattern::OfKind("Gather", OperatorKindGather);
    gather->AddCheck(&GathersLastSize);
    auto add = DnnNodePattern::OfKind("Add", OperatorKindBinary);
    add->CheckBinaryKind(BinaryKindAdd).AddCheck(&ByConstant<1>);
    auto div = DnnNodePattern::OfKind("Div", OperatorKindBinary);
    div->CheckBinaryKind(BinaryKindDiv).AddCheck(&ByConstant<2>);
    auto mul1 = DnnNodePattern::OfKind("Mul_1", OperatorKindBinary);
    mul1->CheckBinaryKind(BinaryKindMul).AddCheck(&ByConstant<1>);
    // Only the product of a half with the GELU of the other is replaced by
    // that product.
    auto mul2 = DnnNodePattern::OfKind("Mul_2", OperatorKindBinary);
    mul2->CheckBinaryKind(BinaryKindMul).AddCheck(&BoundsSecondHalfOnly);
    auto gelu = DnnNodePattern::OfKind("gelu", OperatorKindActivation);
    gelu->CheckActKind(ActivationKindGELU);
    auto center = DnnNodePattern::OfKind("center_mul", OperatorKindElementWise);
    center->CheckEltwiseKind(ElementWiseKindProd).AddCheck(&MultipliesGatedHalves);
    auto firstHalf = std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{
        shape, gather, add, div, mul1, DnnNodePattern::OfKind("Slice_1", OperatorKindSlice)});
    auto gate = std::make_shared<DnnLinearPattern>(
        std::vector<DnnPatternBasePtr>{mul2, DnnNodePattern::OfKind("Slice_2", OperatorKindSlice), gelu});
    AddRootPattern(std::make_shared<DnnBranchPattern>(center, std::vector<DnnPatternBasePtr>{firstHalf, gate}));
    return true;
}

bool PtnFuseSplit::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    const int shape = GetOpIdx("Shape", match);
    const int center = GetOpIdx("center_mul", match);
    if (!oldGraph.IsOperatorIndexValid(shape) || !oldGraph.IsOperatorIndexValid(center)) return false;
    const int h = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int g = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int a = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const std::vector<int>& inputs = oldGraph.Operators()[static_cast<size_t>(shape)].inputs;
    const std::vector<int>& outputs = oldGraph.Operators()[static_cast<size_t>(center)].outputs;
    if (inputs.empty() || outputs.empty() || !oldGraph.IsRWOperandIndexValid(inputs[0])) return false;
    const int x = inputs[0];
    const DnnSizeLimitedArray<int, 8>& sizes =
        oldGraph.ReadWriteOperands()[static_cast<size_t>(x)].tensorParams.logicShape;
    if (sizes.Size() < 3) return false;
    const int half = sizes[2] / 2;

    DnnOperator* split = AddOperator(OperatorKindSplit, {x}, {h, g}, newGraph);
    split->shapeCalcMode = ShapeCalculationModeDynamic1;
    split->params.SplitParams.axis = 2;
    split->params.SplitParams.splitPoints = {half};
    DnnOpActivationParams& act = AddOperator(OperatorKindActivation, {g}, {a}, newGraph)->params.ActivationParams;
    act.activationKind = ActivationKindGELU;
    act.constA = 0.0f;
    act.constB = 0.0f;
    DnnOpElementWiseParams& prod =
        AddOperator(OperatorKindElementWise, {h, a}, {outputs[0]}, newGraph)->params.ElementWiseParams;
    prod.elementWiseKind = ElementWiseKindProd;
    return true;
}

} // namespace dnn
} // namespace kova
