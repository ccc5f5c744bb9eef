/*
 * Rewrites each match of the Matmul-then-Add root pattern into one FullyConnected operator that
 * reads the product's input and writes the Add's output. Build installs that root only when no
 * root is present, and RewriteImpl finds the matched operators by the node names "Matmul" and
 * "Add" that the root gives them.
 */
#include "DNN/GraphPattern/Common/PtnFuseFullCon.h"

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {

bool PtnFuseFullCon::Build() {
    if (RootPatterns().empty()) AddRootPattern(MakeMatmulBiasRoot());
    return true;
}

bool PtnFuseFullCon::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    const int matmul = GetOpIdx("Matmul", match);
    const int add = GetOpIdx("Add", match);
    if (!oldGraph.IsOperatorIndexValid(matmul) || !oldGraph.IsOperatorIndexValid(add)) return false;
    // The bias is whichever Add input the product is not; without a constant
    // behind it there is nothing the FullyConnected could add.
    const int bias = MatmulBiasConstant(oldGraph, matmul, add);
    if (bias < 0) return false;
    const DnnOperator& mm = oldGraph.Operators()[static_cast<size_t>(matmul)];
    const int w = mm.weights[0];
    const DnnSizeLimitedArray<int, 8>& shape =
        oldGraph.ReadOnlyOperands()[static_cast<size_t>(w)].tensorParams.logicShape;
    const int x = mm.inputs[0];
    const int y = oldGraph.Operators()[static_cast<size_t>(add)].outputs[0];

    DnnOperator* fc = AddOperator(OperatorKindFullyConnected, {x}, {y}, newGraph);
    DnnOpFullyConnectedParams& p = fc->params.FullyConnectedParams;
    p.activation.activationKind = ActivationKindNone;
    p.activation.constA = 0.0f;
    p.activation.constB = 0.0f;
    // The weight is [K, N]: a [768, 3072] weight gives 768 inputs and 3072 outputs, and axis 2 is
    // the last axis of the rank-3 input the match accepts.
    p.numInputs = shape[0];
    p.numOutputs = shape[1];
    p.axis = 2;
    p.hasBias = 1;
    fc->weights = {w, bias};
    return true;
}

} // namespace dnn
} // namespace kova
