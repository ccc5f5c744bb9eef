#include "DNN/GraphPattern/Coreml/PtnGemm2Conv.h"

#include <memory>

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {
namespace {

// The convolution takes the weights transposed element by element as fp32
// values, and fuses no activation: a FullyConnected with weights of another
// kind, or with an activation, keeps running as it is.
bool HasFloatWeights(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& fc = graph.Operators()[static_cast<size_t>(op)];
    if (fc.params.FullyConnectedParams.activation.activationKind != ActivationKindNone) return false;
    const std::vector<int>& weights = fc.weights;
    if (weights.empty()) return false;
    const int w = weights[0];
    return w >= 0 && static_cast<size_t>(w) < graph.ReadOnlyOperands().size() &&
           graph.ReadOnlyOperands()[static_cast<size_t>(w)].tensorParams.dataKind == StorageDataKindFloat32;
}

// Whether read-write operand `rw` is the size at `index` of x's shape, as
// Unsqueeze(Gather(Shape(x), index)).
bool IsSizeOf(const DnnGraphRef& graph, int rw, int index, int x) {
    const int unsqueeze = ProducerOfKind(graph, rw, OperatorKindUnsqueeze);
    if (unsqueeze < 0 || graph.Operators()[static_cast<size_t>(unsqueeze)].inputs.size() != 1) return false;
    const int gather =
        ProducerOfKind(graph, graph.Operators()[static_cast<size_t>(unsqueeze)].inputs[0], OperatorKindGather);
    return GathersSize(graph, gather, index) && ReadsShapeOf(graph, gather, {OperatorKindShape}, x);
}

// Whether Slice operator `op` takes the last entry of x's shape: one input,
// written by a Shape of x, cut on axis 0 from -1 (or rank - 1) to the end
// in steps of 1.
bool SlicesLastSizeOf(const DnnGraphRef& graph, int op, int x) {
    if (!HasOperator(graph, op) || !ReadsShapeOf(graph, op, {OperatorKindShape}, x)) return false;
    const DnnOperator& slice = graph.Operators()[static_cast<size_t>(op)];
    const DnnOpSliceParams& p = slice.params.SliceParams;
    if (slice.inputs.size() != 1 || p.startsIsInput || p.endsIsInput || p.axesIsInput || p.stepsIsInput) return false;
    if (p.starts.Size() != 1 || p.ends.Size() != 1 || p.axes.Size() != 1 || p.steps.Size() > 1) return false;
    if (p.steps.Size() == 1 && p.steps[0] != 1) return false;
    const int rank = KnownRank(graph, x);
    if (rank < 1 || p.axes[0] != 0) return false;
    return (p.starts[0] == -1 || p.starts[0] == rank - 1) && p.ends[0] >= rank;
}

// The rewrite reads the tensor the first Shape reads and writes the block's
// output: the projection must flatten that same tensor to (-1, its last
// size), the output shape must be (batch, sequence, the FullyConnected's
// output count or -1) of it, and the operators dropped with the block must
// be read only inside it.
bool ProjectsOneTensor(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& root = graph.Operators()[static_cast<size_t>(op)];
    if (root.inputs.size() != 2 || root.outputs.size() != 1) return false;
    const int gemm = ProducerOfKind(graph, root.inputs[0], OperatorKindFullyConnected);
    const int sizes = ProducerOfKind(graph, root.inputs[1], OperatorKindConcat);
    if (gemm < 0 || sizes < 0 || !HasSoleReader(graph, gemm) || !HasSoleReader(graph, sizes)) return false;
    const DnnOperator& fc = graph.Operators()[static_cast<size_t>(gemm)];
    const int flatten = fc.inputs.size() == 1 ? ProducerOfKind(graph, fc.inputs[0], OperatorKindReshape) : -1;
    if (flatten < 0 || !HasSoleReader(graph, flatten)) return false;
    const DnnOperator& r = graph.Operators()[static_cast<size_t>(flatten)];
    if (r.inputs.size() != 2) return false;
    const int x = r.inputs[0];
    const int flatShape = ProducerOfKind(graph, r.inputs[1], OperatorKindConcat);
    if (flatShape < 0) return false;
    const std::vector<int>& flat = graph.Operators()[static_cast<size_t>(flatShape)].inputs;
    if (flat.size() != 2 || !IsIntegerConst(graph, flat[0], -1) ||
        !SlicesLastSizeOf(graph, ProducerOfKind(graph, flat[1], OperatorKindSlice), x)) {
        return false;
    }
    const std::vector<int>& out = graph.Operators()[static_cast<size_t>(sizes)].inputs;
    return out.size() == 3 && IsSizeOf(graph, out[0], 0, x) && IsSizeOf(graph, out[1], 1, x) &&
           (IsIntegerConst(graph, out[2], fc.params.FullyConnectedParams.numOutputs) ||
            IsIntegerConst(graph, out[2], -1));
}

std::shared_ptr<DnnNodePattern> KindNode(const char* name, EOperatorKind kind) {
    return DnnNodePattern::OfKind(name, kind);
}

std::shared_ptr<DnnLinearPattern> Chain(std::vector<DnnPatternBasePtr> members) {
    return std::make_shared<DnnLinearPattern>(std::move(members));
}

} // namespace

bool PtnGemm2Conv::Build() {
    if (!RootPatterns().empty()) return true;
    auto gemm = KindNode("Gemm", OperatorKindFullyConnected);
    gemm->AddCheck(&HasFloatWeights);
    // The batch and sequence sizes: Gather at 0 and 1 of the input's shape.
    auto gather1 = KindNode("Gather_1", OperatorKindGather);
    gather1->AddCheck(&GathersSizeAt<0>);
    auto gather2 = KindNode("Gather_2", OperatorKindGather);
    gather2->AddCheck(&GathersSizeAt<1>);
    auto sizes1 = Chain({KindNode("Shape_1", OperatorKindShape), gather1, KindNode("Usqz_1", OperatorKindUnsqueeze)});
    auto sizes2 = Chain({KindNode("Shape_2", OperatorKindShape), gather2, KindNode("Usqz_2", OperatorKindUnsqueeze)});
    auto sizeConcat = std::make_shared<DnnBranchPattern>(KindNode("Q_Concat", OperatorKindConcat),
                                                         std::vector<DnnPatternBasePtr>{sizes1, sizes2});
    auto projection =
        Chain({KindNode("Shape_3", OperatorKindShape), KindNode("Slice_3", OperatorKindSlice),
               KindNode("Cocnat_3", OperatorKindConcat), KindNode("Reshape_3", OperatorKindReshape), gemm});
    auto root = KindNode("Reshape_root", OperatorKindReshape);
    root->AddCheck(&ProjectsOneTensor);
    AddRootPattern(std::make_shared<DnnBranchPattern>(root, std::vector<DnnPatternBasePtr>{sizeConcat, projection}));
    return true;
}

// x (B, S, C) -> Unsqueeze at 0 -> (1, B, S, C) -> Permute -> (1, C, B, S) ->
// 1x1 convolution -> (1, N, B, S) -> Permute -> (1, B, S, N) -> Squeeze at 0.
bool PtnGemm2Conv::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    const int a = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int b = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int c = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int d = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int shape = GetOpIdx("Shape_1", match);
    if (!oldGraph.IsOperatorIndexValid(shape)) return false;
    const std::vector<int>& x = oldGraph.Operators()[static_cast<size_t>(shape)].inputs;
    DnnOperator* unsqueeze = AddOperator(OperatorKindUnsqueeze, {}, {a}, newGraph);
    unsqueeze->inputs = x;
    unsqueeze->params.UnsqueezeParams.axes = {0};
    AddOperator(OperatorKindPermute, {a}, {b}, newGraph)->params.PermuteParams.orders = {0, 3, 1, 2};
    const int gemm = GetOpIdx("Gemm", match);
    if (!CreateConv2DFromGemm(gemm, b, c, newGraph, oldGraph)) return false;
    AddOperator(OperatorKindPermute, {c}, {d}, newGraph)->params.PermuteParams.orders = {0, 2, 3, 1};
    const int root = GetOpIdx("Reshape_root", match);
    if (!oldGraph.IsOperatorIndexValid(root)) return false;
    DnnOperator* squeeze = AddOperator(OperatorKindSqueeze, {d}, {}, newGraph);
    squeeze->outputs = oldGraph.Operators()[static_cast<size_t>(root)].outputs;
    squeeze->params.SqueezeParams.axes = {0};
    return true;
}

} // namespace dnn
} // namespace kova
