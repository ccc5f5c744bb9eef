#include "DNN/GraphPattern/Coreml/PtnDefuseLN.h"

#include <memory>

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {
namespace {

constexpr float kLayerNormEps = 1e-5f;

// The rewrite normalises the last axis of a rank-3 input with an epsilon of
// 1e-5 and takes the scale and bias as inputs: only a LayerNorm that does
// exactly that keeps its result.
bool NormalisesLastAxisOfSequence(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& ln = graph.Operators()[static_cast<size_t>(op)];
    if (ln.inputs.size() != 3 || ln.outputs.size() != 1) return false;
    const DnnOpLayerNormParams& p = ln.params.LayerNormParams;
    if (!(p.eps == kLayerNormEps)) return false;
    // Axes counted as the layer normalisation counts them: negative from the
    // end (remainders keep the sign), an end at or past the rank is the rank.
    constexpr int rank = 3;
    const int known = KnownRank(graph, ln.inputs[0]);
    if (known == 0) {
        // A shape not recorded yet: only the form that means the last axis at
        // every rank (a rank other than 3 then fails where shapes are made).
        return p.startAxis == -1 && p.endAxis >= MaxTensorDim;
    }
    if (known != rank) return false;
    const int begin = (rank + p.startAxis) % rank;
    const int end = p.endAxis >= rank ? rank : (rank + p.endAxis) % rank;
    return begin == rank - 1 && end == rank;
}

// The constant behind a scale or bias input, fp32 of rank 1 or more.
int NormConstant(const DnnGraphRef& graph, int rw) {
    const int ro = ProducerConstant(graph, rw);
    if (ro < 0) return -1;
    const DnnTensorParams& t = graph.ReadOnlyOperands()[static_cast<size_t>(ro)].tensorParams;
    return t.dataKind == StorageDataKindFloat32 && t.logicShape.Size() >= 1 ? ro : -1;
}

DnnOpReduceParams MeanOverAxis1() {
    DnnOpReduceParams p{};
    p.reduceKind = ReduceKindMean;
    p.keepDims = 1;
    p.noopWithEmptyAxis = 0;
    p.axes = {1};
    return p;
}

} // namespace

bool PtnDefuseLN::Build() {
    if (!RootPatterns().empty()) return true;
    auto ln = DnnNodePattern::OfKind("LayerNorm", OperatorKindLayerNorm);
    ln->AddCheck(&NormalisesLastAxisOfSequence);
    AddRootPattern(ln);
    return true;
}

bool PtnDefuseLN::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    int t[12] = {};
    for (int i = 1; i <= 11; ++i) t[i] = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int op = GetOpIdx("LayerNorm", match);
    if (!oldGraph.IsOperatorIndexValid(op)) return false;
    const DnnOperator& ln = oldGraph.Operators()[static_cast<size_t>(op)];
    if (ln.inputs.size() != 3 || ln.outputs.size() != 1) return false;
    const int x = ln.inputs[0];
    const int y = ln.outputs[0];
    // A scale or bias from a model input, from an operator without a
    // read-only operand, or of rank 0 has no constant to hand on.
    const int scale = NormConstant(oldGraph, ln.inputs[1]);
    const int bias = NormConstant(oldGraph, ln.inputs[2]);
    if (scale < 0 || bias < 0) return false;

    AddOperator(OperatorKindUnsqueeze, {x}, {t[1]}, newGraph)->params.UnsqueezeParams.axes = {2};
    AddOperator(OperatorKindPermute, {t[1]}, {t[2]}, newGraph)->params.PermuteParams.orders = {0, 3, 2, 1};
    AddOperator(OperatorKindReduce, {t[2]}, {t[3]}, newGraph)->params.ReduceParams = MeanOverAxis1();
    AddOperator(OperatorKindBinary, {t[2], t[3]}, {t[4]}, newGraph)->params.BinaryParams.binaryKind = BinaryKindSub;
    AddOperator(OperatorKindBinary, {t[4], t[4]}, {t[5]}, newGraph)->params.BinaryParams.binaryKind = BinaryKindMul;
    AddOperator(OperatorKindReduce, {t[5]}, {t[6]}, newGraph)->params.ReduceParams = MeanOverAxis1();
    const int eps = AppendFilledConstant(newGraph, 1, kLayerNormEps);
    if (eps < 0) return false;
    DnnOperator* addEps = AddOperator(OperatorKindBinary, {t[6]}, {t[7]}, newGraph);
    addEps->params.BinaryParams.binaryKind = BinaryKindAdd;
    addEps->weights = {eps};
    AddOperator(OperatorKindUnary, {t[7]}, {t[8]}, newGraph)->params.UnaryParams.unaryKind = UnaryKindSqrt;
    AddOperator(OperatorKindBinary, {t[4], t[8]}, {t[9]}, newGraph)->params.BinaryParams.binaryKind = BinaryKindDiv;
    if (!AppendScaleBiasBatchNorm(t[9], t[10], scale, bias, newGraph)) return false;
    AddOperator(OperatorKindPermute, {t[10]}, {t[11]}, newGraph)->params.PermuteParams.orders = {0, 3, 2, 1};
    AddOperator(OperatorKindSqueeze, {t[11]}, {y}, newGraph)->params.SqueezeParams.axes = {2};
    return true;
}

} // namespace dnn
} // namespace kova
