/*
 * Replaces the two exported forms of GELU, the erf form and the tanh approximation, with one GELU
 * node that reads x and writes the last node's output. Each form is found by a walk over op types
 * from each start node. It is then checked for exact constants and for the formula's data flow:
 * each node transforms its predecessor, and the closing product uses the same x. The matched
 * nodes, plus the Constants stepped over inside the chain, are marked replaced.
 */
#include <cmath>

#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

namespace {

// Single-precision values nearest to the constants exporters write.
const float Sqrt2 = static_cast<float>(std::sqrt(2.0));                // 1.41421354
const float TanhCubeFactor = 0.044715f;                                // 0.0447149985
const float SqrtTwoOverPi = static_cast<float>(std::sqrt(2.0 / M_PI)); // 0.797884583

} // namespace

bool FuseGELU::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    // 0.5 * x * (1 + erf(x / sqrt(2))): Div, Erf, Add, Mul (by x), Mul (by 0.5).
    int n = graph.node_size();
    for (int i = 0; i + 5 <= n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {"Constant"}, count, "Div", "Erf", "Add", "Mul", "Mul")) continue;
        if (mMatched.size() != 5) continue;
        onnx::NodeProto *d = mMatched[0], *e = mMatched[1], *a = mMatched[2], *m1 = mMatched[3], *m2 = mMatched[4];
        if (d->input_size() < 2 || a->input_size() < 2 || m2->input_size() < 2 || m2->output_size() < 1) continue;
        // The divisor is tested with exact float equality at input 1 only. So x / sqrt(2) matches
        // when the stored divisor equals Sqrt2 bit for bit, and sqrt(2) / x does not.
        if (!ConstantEquals(tensors, d->input(1), Sqrt2)) continue;
        // For Add and Mul the constant may sit on either side.
        if (!CheckBinaryScalarValue(tensors, a, 1.0f) || !CheckBinaryScalarValue(tensors, m2, 0.5f)) continue;
        // The data flow of the formula, not only the op types: the product
        // is with the same x that was divided.
        const std::string& x = d->input(0);
        if (!ReadsAt(e, 0, d->output(0)) || BinaryDataOperand(tensors, a) != e->output(0) ||
            OtherOperand(m1, a->output(0)) != x || BinaryDataOperand(tensors, m2) != m1->output(0)) {
            continue;
        }
        if (!ChainIsPrivate(graph) || ReadsChainOutput({x})) continue;
        onnx::NodeProto* gelu = CreateNode("GELU", graph);
        gelu->add_input(x);
        gelu->add_output(m2->output(0));
        EarseOldNodes();
    }

    // 0.5 * x * (1 + tanh(sqrt(2/pi) * (x + 0.044715 * x^3))):
    // Pow, Mul, Add, Mul, Tanh, Add, Mul (by 0.5), Mul (by x).
    n = graph.node_size();
    // The count includes the GELU nodes the erf loop appended; nodes appended by this loop lie
    // past n and are not started from.
    for (int i = 0; i + 8 <= n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {"Constant"}, count, "Pow", "Mul", "Add", "Mul", "Tanh", "Add", "Mul", "Mul")) {
            continue;
        }
        if (mMatched.size() != 8) continue;
        onnx::NodeProto *p = mMatched[0], *m1 = mMatched[1], *a1 = mMatched[2], *m2 = mMatched[3];
        onnx::NodeProto *t = mMatched[4], *a2 = mMatched[5], *m3 = mMatched[6], *m4 = mMatched[7];
        if (p->input_size() < 2 || m1->input_size() < 2 || m2->input_size() < 2 || a2->input_size() < 2 ||
            m3->input_size() < 2 || m4->output_size() < 1) {
            continue;
        }
        // The cube must be a Pow with an exponent of exactly 3 at input 1.
        if (!ConstantEquals(tensors, p->input(1), 3.0f)) continue;
        if (!CheckBinaryScalarValue(tensors, m1, TanhCubeFactor) ||
            !CheckBinaryScalarValue(tensors, m2, SqrtTwoOverPi) || !CheckBinaryScalarValue(tensors, a2, 1.0f) ||
            !CheckBinaryScalarValue(tensors, m3, 0.5f)) {
            continue;
        }
        const std::string& x = p->input(0);
        // The Pow output feeds the 0.044715 Mul, which is added to the same x, scaled by
        // sqrt(2/pi), passed through Tanh, shifted by 1 and halved, and finally multiplied by x
        // again.
        if (BinaryDataOperand(tensors, m1) != p->output(0) || OtherOperand(a1, m1->output(0)) != x ||
            BinaryDataOperand(tensors, m2) != a1->output(0) || !ReadsAt(t, 0, m2->output(0)) ||
            BinaryDataOperand(tensors, a2) != t->output(0) || BinaryDataOperand(tensors, m3) != a2->output(0) ||
            OtherOperand(m4, m3->output(0)) != x) {
            continue;
        }
        if (!ChainIsPrivate(graph) || ReadsChainOutput({x})) continue;
        onnx::NodeProto* gelu = CreateNode("GELU", graph);
        gelu->add_input(x);
        gelu->add_output(m4->output(0));
        EarseOldNodes();
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
