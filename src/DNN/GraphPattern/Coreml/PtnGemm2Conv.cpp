#include "DNN/GraphPattern/Coreml/PtnGemm2Conv.h"

#include <initializer_list>
#include <memory>

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {
namespace {

// The convolution takes the weights transposed element by element as fp32
// values: a FullyConnected with weights of another kind keeps running as it is.
bool HasFloatWeights(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const std::vector<int>& weights = graph.Operators()[static_cast<size_t>(op)].weights;
    if (weights.empty()) return false;
    const int w = weights[0];
    return w >= 0 && static_cast<size_t>(w) < graph.ReadOnlyOperands().size() &&
           graph.ReadOnlyOperands()[static_cast<size_t>(w)].tensorParams.dataKind == StorageDataKindFloat32;
}

// The operator of `kind` that writes read-write operand `rw`, -1 otherwise.
int ProducerOfKind(const DnnGraphRef& graph, int rw, EOperatorKind kind) {
    const int op = ProducerOf(graph, rw);
    return op >= 0 && graph.Operators()[static_cast<size_t>(op)].kind == kind ? op : -1;
}

// Whether operator `op` is a Shape of x, or `op` reads the output of one
// through the chain of kinds `via` (nearest first), each on its first input.
bool ReadsShapeOf(const DnnGraphRef& graph, int op, std::initializer_list<EOperatorKind> via, int x) {
    for (const EOperatorKind kind : via) {
        if (op < 0 || graph.Operators()[static_cast<size_t>(op)].inputs.empty()) return false;
        op = ProducerOfKind(graph, graph.Operators()[static_cast<size_t>(op)].inputs[0], kind);
    }
    if (op < 0) return false;
    const std::vector<int>& inputs = graph.Operators()[static_cast<size_t>(op)].inputs;
    return graph.Operators()[static_cast<size_t>(op)].kind == OperatorKindShape && inputs.size() == 1 && inputs[0] == x;
}

// The rewrite reads the tensor the first Shape reads and writes the block's
// output: the projection must flatten that same tensor, every size it
// reshapes by must come from it, and the operators dropped with the block
// must be read only inside it.
bool ProjectsOneTensor(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& root = graph.Operators()[static_cast<size_t>(op)];
    if (root.inputs.size() != 2 || root.outputs.size() != 1) return false;
    for (int side = 0; side < 2; ++side) {
        const int gemm = ProducerOfKind(graph, root.inputs[side], OperatorKindFullyConnected);
        const int sizes = ProducerOfKind(graph, root.inputs[1 - side], OperatorKindConcat);
        if (gemm < 0 || sizes < 0 || !HasSoleReader(graph, gemm) || !HasSoleReader(graph, sizes)) continue;
        const DnnOperator& fc = graph.Operators()[static_cast<size_t>(gemm)];
        const int flatten = fc.inputs.size() == 1 ? ProducerOfKind(graph, fc.inputs[0], OperatorKindReshape) : -1;
        if (flatten < 0 || !HasSoleReader(graph, flatten)) continue;
        const DnnOperator& r = graph.Operators()[static_cast<size_t>(flatten)];
        if (r.inputs.size() != 2) continue;
        const int x = r.inputs[0];
        const int flatShape = ProducerOfKind(graph, r.inputs[1], OperatorKindConcat);
        bool fromX = flatShape >= 0;
        int sliced = 0;
        for (const int in : fromX ? graph.Operators()[static_cast<size_t>(flatShape)].inputs : std::vector<int>{}) {
            const int slice = ProducerOfKind(graph, in, OperatorKindSlice);
            if (slice < 0) continue;
            fromX = fromX && ReadsShapeOf(graph, slice, {OperatorKindShape}, x);
            ++sliced;
        }
        int gathered = 0;
        for (const int in : graph.Operators()[static_cast<size_t>(sizes)].inputs) {
            const int unsqueeze = ProducerOfKind(graph, in, OperatorKindUnsqueeze);
            if (unsqueeze < 0) continue;
            fromX = fromX && ReadsShapeOf(graph, unsqueeze, {OperatorKindGather, OperatorKindShape}, x);
            ++gathered;
        }
        if (fromX && sliced >= 1 && gathered >= 2) return true;
    }
    return false;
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
    auto sizes1 = Chain({KindNode("Shape_1", OperatorKindShape), KindNode("Gather_1", OperatorKindGather),
                         KindNode("Usqz_1", OperatorKindUnsqueeze)});
    auto sizes2 = Chain({KindNode("Shape_2", OperatorKindShape), KindNode("Gather_2", OperatorKindGather),
                         KindNode("Usqz_2", OperatorKindUnsqueeze)});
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
