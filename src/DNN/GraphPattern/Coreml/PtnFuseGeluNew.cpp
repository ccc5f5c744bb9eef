#include "DNN/GraphPattern/Coreml/PtnFuseGeluNew.h"

#include <memory>

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {
namespace {

// Exporters write the constants in single or double precision and sqrt(2/pi)
// with a varying number of digits; anything further off is another function.
constexpr float kGeluConstantTolerance = 1e-5f;
constexpr float kGeluSqrtTwoOverPi = 0.7978845608f;
constexpr float kGeluCubeCoefficient = 0.044715f;

// x op c for the constant c, read by nothing but the next operator.
bool IsGeluStep(const DnnGraphRef& graph, int op, EBinaryKind kind, float constant) {
    if (!HasOperator(graph, op) || !HasSoleReader(graph, op)) return false;
    const DnnOperator& binary = graph.Operators()[static_cast<size_t>(op)];
    return binary.kind == OperatorKindBinary && binary.params.BinaryParams.binaryKind == kind &&
           binary.inputs.size() == 1 && HasConstantNear(graph, op, constant, kGeluConstantTolerance);
}

// The one input of operator `op`, -1 for another count.
int SoleInputOf(const DnnGraphRef& graph, int op) {
    const std::vector<int>& inputs = graph.Operators()[static_cast<size_t>(op)].inputs;
    return inputs.size() == 1 ? inputs[0] : -1;
}

bool IsPlainEltwise(const DnnOperator& op, EElementWiseKind kind) {
    const DnnOpElementWiseParams& p = op.params.ElementWiseParams;
    if (op.kind != OperatorKindElementWise || p.elementWiseKind != kind) return false;
    if (p.activation.activationKind != ActivationKindNone || op.inputs.size() != 2 || op.outputs.size() != 1) {
        return false;
    }
    for (const float c : p.coeffs) {
        if (!(c == 1.0f)) return false;
    }
    return true;
}

// half = x * 0.5 (reading x) and the tanh term = 1 + tanh(sqrt(2/pi) *
// (x + 0.044715 * x^3)), every step read only by the next one.
bool IsTanhTerm(const DnnGraphRef& graph, int half, int term) {
    if (!IsGeluStep(graph, half, BinaryKindMul, 0.5f) || !IsGeluStep(graph, term, BinaryKindAdd, 1.0f)) return false;
    const int x = SoleInputOf(graph, half);
    const int tanh = ProducerOf(graph, SoleInputOf(graph, term));
    if (tanh < 0 || !HasSoleReader(graph, tanh)) return false;
    const DnnOperator& t = graph.Operators()[static_cast<size_t>(tanh)];
    const DnnOpActivationParams& a = t.params.ActivationParams;
    if (t.kind != OperatorKindActivation || a.activationKind != ActivationKindTanh || !(a.constA == 1.0f) ||
        !(a.constB == 1.0f) || t.inputs.size() != 1) {
        return false;
    }
    const int scale = ProducerOf(graph, t.inputs[0]);
    if (!IsGeluStep(graph, scale, BinaryKindMul, kGeluSqrtTwoOverPi)) return false;
    const int sum = ProducerOf(graph, SoleInputOf(graph, scale));
    if (sum < 0 || !HasSoleReader(graph, sum)) return false;
    const DnnOperator& s = graph.Operators()[static_cast<size_t>(sum)];
    if (!IsPlainEltwise(s, ElementWiseKindSum)) return false;
    for (int side = 0; side < 2; ++side) {
        if (s.inputs[side] != x) continue;
        const int cubic = ProducerOf(graph, s.inputs[1 - side]);
        if (!IsGeluStep(graph, cubic, BinaryKindMul, kGeluCubeCoefficient)) continue;
        const int pow = ProducerOf(graph, SoleInputOf(graph, cubic));
        if (IsGeluStep(graph, pow, BinaryKindPow, 3.0f) && SoleInputOf(graph, pow) == x) return true;
    }
    return false;
}

// The whole block, checked from its final product: the kind checks of the
// other nodes only steer the matching, this makes sure the block computes
// the tanh form of GELU of one tensor.
bool IsTanhGelu(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& product = graph.Operators()[static_cast<size_t>(op)];
    if (!IsPlainEltwise(product, ElementWiseKindProd)) return false;
    const int a = ProducerOf(graph, product.inputs[0]);
    const int b = ProducerOf(graph, product.inputs[1]);
    return IsTanhTerm(graph, a, b) || IsTanhTerm(graph, b, a);
}

// The constant of each step, checked where the matching reaches the step so
// that it takes the right operator among several of one kind.
bool CubesInput(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return IsGeluStep(graph, op, BinaryKindPow, 3.0f);
}
bool ScalesCube(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return IsGeluStep(graph, op, BinaryKindMul, kGeluCubeCoefficient);
}
bool ScalesTanhArgument(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return IsGeluStep(graph, op, BinaryKindMul, kGeluSqrtTwoOverPi);
}
bool AddsOne(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return IsGeluStep(graph, op, BinaryKindAdd, 1.0f);
}
bool Halves(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return IsGeluStep(graph, op, BinaryKindMul, 0.5f);
}

std::shared_ptr<DnnNodePattern> BinaryNode(const char* name, EBinaryKind kind, NodeCheckFunc constantCheck) {
    auto node = DnnNodePattern::OfKind(name, OperatorKindBinary);
    node->CheckBinaryKind(kind).AddCheck(constantCheck);
    return node;
}

} // namespace

bool PtnFuseGeluNew::Build() {
    if (!RootPatterns().empty()) return true;
    auto pow = BinaryNode("pow_1", BinaryKindPow, &CubesInput);
    auto cubic = BinaryNode("mul_1", BinaryKindMul, &ScalesCube);
    auto sum = DnnNodePattern::OfKind("add_1", OperatorKindElementWise);
    sum->CheckEltwiseKind(ElementWiseKindSum);
    auto scale = BinaryNode("mul_2", BinaryKindMul, &ScalesTanhArgument);
    auto tanh = DnnNodePattern::OfKind("tanh", OperatorKindActivation);
    tanh->CheckActKind(ActivationKindTanh);
    auto term = BinaryNode("add_2", BinaryKindAdd, &AddsOne);
    auto half = BinaryNode("mul_3", BinaryKindMul, &Halves);
    auto product = DnnNodePattern::OfKind("mul_4", OperatorKindElementWise);
    product->CheckEltwiseKind(ElementWiseKindProd).AddCheck(&IsTanhGelu);
    auto chain = std::make_shared<DnnLinearPattern>(std::vector<DnnPatternBasePtr>{pow, cubic, sum, scale, tanh, term});
    AddRootPattern(std::make_shared<DnnBranchPattern>(product, std::vector<DnnPatternBasePtr>{chain, half}));
    return true;
}

bool PtnFuseGeluNew::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    const int pow = GetOpIdx("pow_1", match);
    const int product = GetOpIdx("mul_4", match);
    if (!oldGraph.IsOperatorIndexValid(pow) || !oldGraph.IsOperatorIndexValid(product)) return false;
    const DnnOperator& p = oldGraph.Operators()[static_cast<size_t>(pow)];
    const DnnOperator& m = oldGraph.Operators()[static_cast<size_t>(product)];
    if (p.inputs.size() != 1 || m.outputs.size() != 1) return false;
    DnnOpActivationParams& a =
        AddOperator(OperatorKindActivation, {p.inputs[0]}, {m.outputs[0]}, newGraph)->params.ActivationParams;
    a.activationKind = ActivationKindGELU;
    a.constA = 0.0f;
    a.constB = 0.0f;
    return true;
}

} // namespace dnn
} // namespace kova
