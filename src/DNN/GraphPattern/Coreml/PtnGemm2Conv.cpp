#include "DNN/GraphPattern/Coreml/PtnGemm2Conv.h"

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

std::shared_ptr<DnnNodePattern> KindNode(const char* name, EOperatorKind kind) {
    auto node = std::make_shared<DnnNodePattern>(name);
    node->CheckOperatorKind(kind);
    return node;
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
    auto projection = Chain({KindNode("Shape_3", OperatorKindShape), KindNode("Slice_3", OperatorKindSlice),
                             KindNode("Cocnat_3", OperatorKindConcat), KindNode("Reshape_3", OperatorKindReshape), gemm});
    AddRootPattern(std::make_shared<DnnBranchPattern>(KindNode("Reshape_root", OperatorKindReshape),
                                                      std::vector<DnnPatternBasePtr>{sizeConcat, projection}));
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
