#include "Tools/OnnxToKova/OnnxSimplifier.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPasses.h"

namespace kova {
namespace onnxtokova {

namespace {

bool ReadShapeConstant(const OnnxTensorMap& tensors, const onnx::NodeProto* reshape, std::vector<int64_t>& shape) {
    if (reshape->input_size() != 2) return false;
    const onnx::AttributeProto* allowZero = FindAttribute(*reshape, "allowzero");
    if (allowZero && allowZero->i() != 0) return false;
    auto found = tensors.find(reshape->input(1));
    return found != tensors.end() && GetTensorInt64Values(*found->second, shape);
}

// The block size when x -> Reshape(s1) -> Transpose(perm) -> Reshape(s2) is
// exactly SpaceToDepth of x (ONNX's definition: [N, C, H/b, b, W/b, b],
// permutation [0, 3, 5, 1, 2, 4], [N, C*b*b, H/b, W/b]); 0 otherwise. A
// channel shuffle or an attention head split has other ranks or permutations.
int64_t SpaceToDepthBlockSize(const std::vector<int64_t>& x, const std::vector<int64_t>& s1,
                              const std::vector<long long>& perm, const std::vector<int64_t>& s2) {
    static const std::vector<long long> spaceToDepthPerm = {0, 3, 5, 1, 2, 4};
    if (x.size() != 4 || s1.size() != 6 || s2.size() != 4 || perm != spaceToDepthPerm) return 0;
    const int64_t b = s1[3];
    if (b < 2 || s1[5] != b) return 0;
    for (size_t d = 1; d < 6; ++d) {
        if (s1[d] <= 0 || s1[d] > (int64_t(1) << 20)) return 0; // keeps the products below in range
    }
    // The input's own channel, height and width must be what the first
    // reshape splits, so that the split really is by blocks of b x b.
    if (x[1] != s1[1] || x[2] != s1[2] * b || x[3] != s1[4] * b) return 0;
    const bool batchKept = s1[0] == -1 || s1[0] == 0 || s1[0] == x[0];
    const bool batchBack = s2[0] == -1 || s2[0] == 0 || s2[0] == s1[0] || (x[0] > 0 && s2[0] == x[0]);
    if (!batchKept || !batchBack) return 0;
    if (s2[1] != s1[1] * b * b || s2[2] != s1[2] || s2[3] != s1[4]) return 0;
    return b;
}

} // namespace

bool FuseClip::Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) {
    const int n = graph.node_size();
    for (int i = 0; i + 3 <= n; ++i) {
        int count = 0;
        if (!CheckNodePattern(graph, i, {"Constant"}, count, "Reshape", "Transpose", "Reshape")) continue;
        onnx::NodeProto* r1 = mMatched[0];
        onnx::NodeProto* t = mMatched[1];
        onnx::NodeProto* r2 = mMatched[2];
        if (r1->input_size() < 1 || r2->output_size() < 1) continue;
        if (!ReadsAt(t, 0, r1->output(0)) || !ReadsAt(r2, 0, t->output(0))) continue;
        std::vector<int64_t> x, s1, s2;
        if (!FindDeclaredShape(graph, r1->input(0), x) || !ReadShapeConstant(tensors, r1, s1) ||
            !ReadShapeConstant(tensors, r2, s2)) {
            continue;
        }
        const int64_t blockSize = SpaceToDepthBlockSize(x, s1, GetNodeAttr<std::vector<long long>>(t, "perm"), s2);
        if (blockSize == 0 || !ChainIsPrivate(graph) || ReadsChainOutput({r1->input(0)})) continue;

        onnx::NodeProto* spaceToDepth = CreateNode("SpaceToDepth", graph);
        spaceToDepth->add_input(r1->input(0));
        spaceToDepth->add_output(r2->output(0));
        SetNodeAttr(spaceToDepth, "blocksize", static_cast<long long>(blockSize));
        EarseOldNodes();
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova
