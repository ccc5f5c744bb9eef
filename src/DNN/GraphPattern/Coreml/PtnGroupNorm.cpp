/*
 * Replaces a group normalisation written as a reshape to (N, G, rest), an InstanceNorm and a
 * reshape back with plain mean and variance arithmetic. Build makes the restoring reshape the
 * root, with two branches: the grouping reshape followed by the InstanceNorm, and a lone Shape.
 * The node checks require the grouped tensor, the InstanceNorm and the Shape each to be read only
 * inside the block, because the rewrite drops them. RewriteImpl reads the group count from the
 * grouping reshape and the static sizes from its input. It emits reshape, mean, subtract, square,
 * mean, add epsilon, square root, divide and reshape back.
 */
#include "DNN/GraphPattern/Coreml/PtnGroupNorm.h"

#include <memory>

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {
namespace {

// The InstanceNorm must carry exactly this epsilon, because the rewrite adds this value and drops
// the original operator's own.
constexpr float kGroupNormEps = 1e-5f;

// A static reshape to (N, G, rest): the batch stays the first axis (0
// copies it), so the groups are those the rewrite forms.
bool ReshapesToGroups(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op) || !HasSoleReader(graph, op)) return false;
    const DnnOperator& reshape = graph.Operators()[static_cast<size_t>(op)];
    const DnnOpReshapeParams& p = reshape.params.ReshapeParams;
    if (p.useOrders != 0 || p.useDynamicShapeOrOrders != 0 || p.shapeOrOrders.Size() != 3 || p.shapeOrOrders[1] < 1 ||
        reshape.inputs.size() != 1) {
        return false;
    }
    const int x = reshape.inputs[0];
    // With an unknown rank the batch cannot be checked here, and the rewrite fails later if the
    // input has fewer than three known sizes.
    if (KnownRank(graph, x) == 0) return true;
    const int batch = graph.ReadWriteOperands()[static_cast<size_t>(x)].tensorParams.logicShape[0];
    return p.shapeOrOrders[0] == 0 || p.shapeOrOrders[0] == batch;
}

// Scale all ones and bias all zeros (the exported form applies the real
// ones after the reshape back), with the epsilon the rewrite uses.
bool HasIdentityAffine(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op) || !HasSoleReader(graph, op)) return false;
    const DnnOperator& norm = graph.Operators()[static_cast<size_t>(op)];
    if (norm.weights.size() != 2 || norm.inputs.size() != 1) return false;
    // The comparison is exact, so an epsilon that differs only by rounding does not match.
    if (!(norm.params.InstanceNormParams.eps == kGroupNormEps)) return false;
    return AllFloatsEqual(graph, norm.weights[0], 1.0f) && AllFloatsEqual(graph, norm.weights[1], 0.0f);
}

// The reshape back reads the normalised groups and the shape of the very
// tensor that was grouped: the rewrite restores that tensor's sizes.
bool RestoresGroupedShape(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& reshape = graph.Operators()[static_cast<size_t>(op)];
    if (reshape.inputs.size() != 2 || reshape.outputs.size() != 1) return false;
    const int norm = ProducerOf(graph, reshape.inputs[0]);
    const int shape = ProducerOf(graph, reshape.inputs[1]);
    if (norm < 0 || shape < 0 || !HasSoleReader(graph, shape)) return false;
    const DnnOperator& n = graph.Operators()[static_cast<size_t>(norm)];
    const DnnOperator& s = graph.Operators()[static_cast<size_t>(shape)];
    if (n.kind != OperatorKindInstanceNorm || s.kind != OperatorKindShape || n.inputs.size() != 1 ||
        s.inputs.size() != 1) {
        return false;
    }
    const int grouping = ProducerOf(graph, n.inputs[0]);
    if (grouping < 0) return false;
    const DnnOperator& g = graph.Operators()[static_cast<size_t>(grouping)];
    // Because the grouping reshape must read the tensor the Shape reads, the static sizes the
    // rewrite restores are that same tensor's sizes.
    return g.kind == OperatorKindReshape && g.inputs.size() == 1 && g.inputs[0] == s.inputs[0];
}

// The grouped tensor has rank + 1 axes, and the mean covers axes 2 to rank. For an input (N, C, H,
// W) that means axes 2, 3 and 4 of (N, G, C/G, H, W). keepDims gives (N, G, 1, 1, 1), which
// broadcasts back over each group.
DnnOpReduceParams MeanOverGroupAxes(int rank) {
    DnnOpReduceParams p{};
    p.reduceKind = ReduceKindMean;
    p.keepDims = 1;
    p.noopWithEmptyAxis = 0;
    for (int axis = 2; axis <= rank; ++axis) p.axes.PushBack(axis);
    return p;
}

DnnOpReshapeParams StaticShape(const int* sizes, int count) {
    DnnOpReshapeParams p{};
    p.useOrders = 0;
    p.useDynamicShapeOrOrders = 0;
    p.shapeOrOrders.Set(count, sizes);
    return p;
}

} // namespace

bool PtnGroupNorm::Build() {
    if (!RootPatterns().empty()) return true;
    auto grouping = DnnNodePattern::OfKind("reshape_1", OperatorKindReshape);
    grouping->AddCheck(&ReshapesToGroups);
    auto restore = DnnNodePattern::OfKind("reshape_2", OperatorKindReshape);
    restore->AddCheck(&RestoresGroupedShape);
    auto norm = DnnNodePattern::OfKind("InstNorm", OperatorKindInstanceNorm);
    norm->AddCheck(&HasIdentityAffine);
    auto shape = DnnNodePattern::OfKind("shape", OperatorKindShape);
    auto normChain = std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{grouping, norm});
    auto shapeChain = std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{shape});
    AddRootPattern(std::make_shared<DnnBranchPattern>(restore, std::vector<DnnPatternBasePtr>{normChain, shapeChain}));
    return true;
}

bool PtnGroupNorm::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    // r[1] to r[8] hold the eight intermediate tensors, and r[0] stays unused so that the indices
    // follow the order of the steps.
    int r[9] = {};
    for (int i = 1; i <= 8; ++i) r[i] = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int grouping = GetOpIdx("reshape_1", match);
    if (!oldGraph.IsOperatorIndexValid(grouping)) return false;
    const DnnOperator& g = oldGraph.Operators()[static_cast<size_t>(grouping)];
    const DnnOpReshapeParams& target = g.params.ReshapeParams;
    if (g.inputs.size() != 1 || target.shapeOrOrders.Size() != 3) return false;
    const int groups = target.shapeOrOrders[1];
    const int x = g.inputs[0];
    if (!oldGraph.IsRWOperandIndexValid(x)) return false;
    const DnnSizeLimitedArray<int, 8> sizes =
        oldGraph.ReadWriteOperands()[static_cast<size_t>(x)].tensorParams.logicShape;
    const int rank = sizes.Size();
    // The grouped shape has one entry more than the input, and a reshape
    // holds eight at most.
    if (rank < 3 || rank + 1 > 8) return false;
    // The channel count is divided by the group count, rounding up. For sizes (2, 32, 8, 8) and 8
    // groups the grouped shape is (2, 8, 4, 8, 8). The zero check keeps the division defined.
    int grouped[8] = {sizes[0], groups, groups != 0 ? (sizes[1] + groups - 1) / groups : 0};
    for (int i = 2; i < rank; ++i) grouped[i + 1] = sizes[i];

    AddOperator(OperatorKindReshape, {x}, {r[1]}, newGraph)->params.ReshapeParams = StaticShape(grouped, rank + 1);
    AddOperator(OperatorKindReduce, {r[1]}, {r[2]}, newGraph)->params.ReduceParams = MeanOverGroupAxes(rank);
    // r[3] is x minus its group mean. It is squared for the variance and later divided, so (x -
    // mean) / sqrt(mean((x - mean)^2) + eps) is the normalised value.
    AddOperator(OperatorKindBinary, {r[1], r[2]}, {r[3]}, newGraph)->params.BinaryParams.binaryKind = BinaryKindSub;
    AddOperator(OperatorKindBinary, {r[3], r[3]}, {r[4]}, newGraph)->params.BinaryParams.binaryKind = BinaryKindMul;
    AddOperator(OperatorKindReduce, {r[4]}, {r[5]}, newGraph)->params.ReduceParams = MeanOverGroupAxes(rank);
    const int eps = AppendFilledConstant(newGraph, 1, kGroupNormEps);
    // A negative index means the one-element epsilon constant could not be added.
    if (eps < 0) return false;
    DnnOperator* addEps = AddOperator(OperatorKindBinary, {r[5]}, {r[6]}, newGraph);
    addEps->params.BinaryParams.binaryKind = BinaryKindAdd;
    addEps->weights = {eps};
    AddOperator(OperatorKindUnary, {r[6]}, {r[7]}, newGraph)->params.UnaryParams.unaryKind = UnaryKindSqrt;
    AddOperator(OperatorKindBinary, {r[3], r[7]}, {r[8]}, newGraph)->params.BinaryParams.binaryKind = BinaryKindDiv;

    const int restore = GetOpIdx("reshape_2", match);
    if (!oldGraph.IsOperatorIndexValid(restore)) return false;
    const std::vector<int>& outputs = oldGraph.Operators()[static_cast<size_t>(restore)].outputs;
    if (outputs.empty()) return false;
    // The result is written to the old reshape's output tensor, so operators after the block keep
    // reading the same tensor, now with the input's static sizes.
    AddOperator(OperatorKindReshape, {r[8]}, {outputs[0]}, newGraph)->params.ReshapeParams =
        StaticShape(sizes.Data(), rank);
    // The rewrite counts as successful only when the restoring reshape has a single output.
    return outputs.size() == 1;
}

} // namespace dnn
} // namespace kova
