#include "DNN/GraphPattern/Coreml/PtnMatmul2Conv.h"

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {

bool PtnMatmul2Conv::Build() {
    if (RootPatterns().empty()) AddRootPattern(MakeMatmulBiasRoot());
    return true;
}

// (N, T, K) -> Unsqueeze at 2 -> (N, T, 1, K) -> Permute -> (N, K, 1, T) ->
// 1x1 convolution -> (N, M, 1, T) -> Permute -> (N, T, 1, M) -> Squeeze at 2.
bool PtnMatmul2Conv::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    const int a = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int b = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int c = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int d = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int matmul = GetOpIdx("Matmul", match);
    const int add = GetOpIdx("Add", match);
    if (!oldGraph.IsOperatorIndexValid(matmul) || !oldGraph.IsOperatorIndexValid(add)) return false;
    // The bias is whichever Add input the product is not.
    const int bias = MatmulBiasConstant(oldGraph, matmul, add);
    if (bias < 0) return false;
    const int x = oldGraph.Operators()[static_cast<size_t>(matmul)].inputs[0];
    const int y = oldGraph.Operators()[static_cast<size_t>(add)].outputs[0];

    AddOperator(OperatorKindUnsqueeze, {x}, {a}, newGraph)->params.UnsqueezeParams.axes = {2};
    AddOperator(OperatorKindPermute, {a}, {b}, newGraph)->params.PermuteParams.orders = {0, 3, 2, 1};
    if (!CreateConv2DFromMatmul(matmul, b, c, newGraph, oldGraph)) return false;
    DnnOperator& conv = newGraph.Operators().back();
    conv.params.Conv2DParams.hasBias = 1;
    conv.weights.push_back(bias);
    AddOperator(OperatorKindPermute, {c}, {d}, newGraph)->params.PermuteParams.orders = {0, 3, 2, 1};
    AddOperator(OperatorKindSqueeze, {d}, {y}, newGraph)->params.SqueezeParams.axes = {2};
    return true;
}

} // namespace dnn
} // namespace kova
