/*
 * Replaces an exported layer normalisation chain (ReduceMean, Sub, Pow by 2, ReduceMean, Add
 * epsilon, Sqrt, Div, Mul gamma, Add beta) with one LayerNorm node. The new node carries eps,
 * startAxis and endAxis attributes, and Constant and Cast nodes between the steps are stepped
 * over. The axes come from the ReduceMean axes attribute and must form one contiguous run, and
 * epsilon must be a known constant.
 */
#include <algorithm>
#include <climits>

#include "Tools/OnnxToKova/OnnxSimplifier.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

namespace {

// Written as eps when the matched epsilon reads as exactly 0.
const float DefaultEpsilon = 1e-4f;

// The normalised axes [start, end) when the reduced axes form one contiguous
// run of one sign ([-2, -1], [1, 2] in any order); false otherwise. An end
// past the last axis is written as INT_MAX.
bool AxesRange(std::vector<long long> axes, long long& start, long long& end) {
    if (axes.empty()) return false;
    std::sort(axes.begin(), axes.end());
    // Keeps both values representable as int, since INT_MAX marks an open end.
    if (axes.front() < INT_MIN || axes.back() >= INT_MAX) return false;
    for (size_t k = 1; k < axes.size(); ++k) {
        if (axes[k] != axes[k - 1] + 1) return false;
    }
    // Mixed signs such as [-1, 0] are consecutive numbers but not, in general, adjacent axes.
    if (axes.front() < 0 && axes.back() >= 0) return false;
    start = axes.front();
    // Example: [-1, -2] gives start -2 and end INT_MAX; [2, 1] gives start 1 and end 3.
    end = axes.back() == -1 ? INT_MAX : axes.back() + 1;
    return true;
}

// A missing keepdims attribute counts as keeping, as the ONNX default is 1.
bool KeepsDims(const onnx::NodeProto* reduce) {
    const onnx::AttributeProto* keepDims = FindAttribute(*reduce, "keepdims");
    return !keepDims || keepDims->i() != 0;
}

} // namespace

bool FuseLayerNorm::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    // (x - mean(x)) / sqrt(mean((x - mean(x))^2) + eps) * gamma + beta
    const int n = graph.node_size();
    for (int i = 0; i + 9 <= n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {"Constant", "Cast"}, count, "ReduceMean", "Sub", "Pow", "ReduceMean", "Add",
                              "Sqrt", "Div", "Mul", "Add")) {
            continue;
        }
        if (mMatched.size() != 9) continue;
        onnx::NodeProto *r1 = mMatched[0], *s = mMatched[1], *p = mMatched[2], *r2 = mMatched[3], *a1 = mMatched[4];
        onnx::NodeProto *q = mMatched[5], *d = mMatched[6], *m = mMatched[7], *a2 = mMatched[8];
        if (r1->input_size() < 1 || p->input_size() < 2 || m->input_size() < 2 || a2->input_size() < 2 ||
            a2->output_size() < 1 || r1->attribute_size() < 1) {
            continue;
        }
        if (!ConstantEquals(tensors, p->input(1), 2.0f)) continue;

        // Both means over the same axes, kept for the broadcasts.
        const auto axes = GetNodeAttr<std::vector<long long>>(r1, "axes");
        long long startAxis = 0, endAxis = 0;
        // The axis lists are compared as given, so both ReduceMeans must list them in the same
        // order.
        if (!AxesRange(axes, startAxis, endAxis) || GetNodeAttr<std::vector<long long>>(r2, "axes") != axes ||
            !KeepsDims(r1) || !KeepsDims(r2)) {
            continue;
        }
        // The data flow of the formula.
        const std::string& x = r1->input(0);
        // ChainLink(k) is the output of the walk step just before the k-th matched node, which may
        // be a stepped-over Cast. So eps is the Add's operand other than the mean of squares.
        const std::string eps = OtherOperand(a1, ChainLink(4));
        const std::string gamma = OtherOperand(m, ChainLink(7));
        const std::string beta = OtherOperand(a2, ChainLink(8));
        // Sub takes x minus the mean and Pow squares that difference. Div divides either the Sub
        // result or the value Pow reads by the Sqrt result.
        if (!ReadsAt(s, 0, x) || !ReadsAt(s, 1, ChainLink(1)) || !ReadsAt(p, 0, ChainLink(2)) ||
            !ReadsAt(r2, 0, ChainLink(3)) || !ReadsAt(q, 0, ChainLink(5)) || !ReadsAt(d, 1, ChainLink(6)) ||
            !(ReadsAt(d, 0, s->output(0)) || ReadsAt(d, 0, ChainLink(2))) || eps.empty() || gamma.empty() ||
            beta.empty()) {
            continue;
        }
        // A computed epsilon cannot become an attribute.
        auto epsTensor = tensors.find(eps);
        if (epsTensor == tensors.end()) continue;
        float epsilon = 0.0f;
        if (!GetNodeAttrFloat(epsilon, *epsTensor->second)) continue;
        if (epsilon == 0.0f) epsilon = DefaultEpsilon;
        if (!ChainIsPrivate(graph) || ReadsChainOutput({x, gamma, beta})) continue;

        onnx::NodeProto* layerNorm = CreateNode("LayerNorm", graph);
        SetNodeInputs(layerNorm, x, gamma, beta);
        layerNorm->add_output(a2->output(0));
        SetNodeAttr(layerNorm, "eps", epsilon);
        SetNodeAttr(layerNorm, "startAxis", startAxis);
        SetNodeAttr(layerNorm, "endAxis", endAxis);
        EarseOldNodes();
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
