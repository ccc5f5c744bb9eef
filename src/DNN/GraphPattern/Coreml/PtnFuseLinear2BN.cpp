#include "DNN/GraphPattern/Coreml/PtnFuseLinear2BN.h"

#include <memory>

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"

namespace kova {
namespace dnn {
namespace {

// The channel count of a [C, 1, 1] or [1, C, 1, 1] fp32 constant, the only
// read-only operand of a one-input operator, 0 for any other. The constant is
// made rank 1 in place by the rewrite, so no other operator may read it; and
// its channels must be those of axis 1 of the input where that is known.
int PerChannelCount(int op, const DnnGraphRef& graph) {
    if (!HasOperator(graph, op)) return 0;
    const DnnOperator& binary = graph.Operators()[static_cast<size_t>(op)];
    if (binary.inputs.size() != 1 || binary.outputs.size() != 1 || binary.weights.size() != 1) return 0;
    const int ro = binary.weights[0];
    if (ro < 0 || static_cast<size_t>(ro) >= graph.ReadOnlyOperands().size()) return 0;
    const DnnReadOnlyOperand& constant = graph.ReadOnlyOperands()[static_cast<size_t>(ro)];
    const DnnTensorParams& t = constant.tensorParams;
    if (t.dataKind != StorageDataKindFloat32) return 0;
    if (constant.consumers.size() != 1 || *constant.consumers.begin() != op) return 0;
    const DnnSizeLimitedArray<int, 8>& s = t.logicShape;
    int channels = 0;
    if (s.Size() == 3 && s[1] == 1 && s[2] == 1) channels = s[0];
    if (s.Size() == 4 && s[0] == 1 && s[2] == 1 && s[3] == 1) channels = s[1];
    if (channels < 1) return 0;
    const int x = binary.inputs[0];
    const int rank = KnownRank(graph, x);
    if (rank == 0) return channels;
    const DnnSizeLimitedArray<int, 8>& xs = graph.ReadWriteOperands()[static_cast<size_t>(x)].tensorParams.logicShape;
    return rank == 4 && xs[1] == channels ? channels : 0;
}

bool ScalesPerChannel(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    // The product feeds the addition alone: both go.
    return PerChannelCount(op, graph) > 0 && HasSoleReader(graph, op);
}

// Adds as many channels as the multiplication before it scales.
bool ShiftsPerChannel(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    const int channels = PerChannelCount(op, graph);
    if (channels < 1) return false;
    const int mul = ProducerOf(graph, graph.Operators()[static_cast<size_t>(op)].inputs[0]);
    return PerChannelCount(mul, graph) == channels;
}

} // namespace

bool PtnFuseLinear2BN::Build() {
    if (!RootPatterns().empty()) return true;
    auto mul = DnnNodePattern::OfKind("Mul", OperatorKindBinary);
    mul->CheckBinaryKind(BinaryKindMul).AddCheck(&ScalesPerChannel);
    auto add = DnnNodePattern::OfKind("Add", OperatorKindBinary);
    add->CheckBinaryKind(BinaryKindAdd).AddCheck(&ShiftsPerChannel);
    AddRootPattern(std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{mul, add}));
    return true;
}

bool PtnFuseLinear2BN::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    const int mul = GetOpIdx("Mul", match);
    const int add = GetOpIdx("Add", match);
    if (!oldGraph.IsOperatorIndexValid(mul) || !oldGraph.IsOperatorIndexValid(add)) return false;
    const DnnOperator& m = oldGraph.Operators()[static_cast<size_t>(mul)];
    const DnnOperator& a = oldGraph.Operators()[static_cast<size_t>(add)];
    return AppendScaleBiasBatchNorm(m.inputs[0], a.outputs[0], m.weights[0], a.weights[0], newGraph);
}

} // namespace dnn
} // namespace kova
