#include "DNN/GraphPattern/Coreml/PtnSDAttention.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DNN/GraphPattern/Common/PtnOperandUtils.h"
#include "DNN/GraphPattern/GraphPatternUtils.h"

namespace kova {
namespace dnn {
namespace {

using AttentionNodePtr = std::shared_ptr<DnnNodePattern>;

constexpr size_t kSplitLengthAlignment = 64;

AttentionNodePtr AttentionNode(const std::string& name, EOperatorKind kind) {
    return DnnNodePattern::OfKind(name, kind);
}

AttentionNodePtr AttentionBinaryNode(const std::string& name, EBinaryKind kind) {
    AttentionNodePtr node = AttentionNode(name, OperatorKindBinary);
    node->CheckBinaryKind(kind);
    return node;
}

// ---- what the rewrite takes for granted, checked while matching ----

// The index of the size that read-write operand `rw` carries: the Gather
// (of a Shape) it comes from through Unsqueeze, Cast and Binary-by-constant
// operators; -2 for a Const operator's value, -1 otherwise.
int SizeSource(const DnnGraphRef& graph, int rw) {
    for (int hops = 0; hops < 8; ++hops) {
        const int op = ProducerOf(graph, rw);
        if (op < 0) return -1;
        const DnnOperator& node = graph.Operators()[static_cast<size_t>(op)];
        switch (node.kind) {
        case OperatorKindConst: return -2;
        case OperatorKindGather: {
            for (int index = 0; index < 3; ++index) {
                if (GathersSize(graph, op, index)) return index;
            }
            return -1;
        }
        case OperatorKindUnsqueeze:
        case OperatorKindCast: break;
        case OperatorKindBinary:
            if (node.weights.size() != 1) return -1;
            break;
        default: return -1;
        }
        if (node.inputs.size() != 1) return -1;
        rw = node.inputs[0];
    }
    return -1;
}

// A target shape assembled by a Concat from the sizes at the given indices,
// in this order (-2: a constant, the head count).
template<int... kSources>
bool ConcatsSizes(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const std::vector<int>& inputs = graph.Operators()[static_cast<size_t>(op)].inputs;
    const int sources[] = {kSources...};
    if (inputs.size() != sizeof...(kSources)) return false;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (SizeSource(graph, inputs[i]) != sources[i]) return false;
    }
    return true;
}

// The head views move the heads in front of the sequence ([0, 2, 1, 3]);
// the score reads the Q side transposed ([0, 2, 1]).
template<int... kOrders>
bool PermutesBy(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnSizeLimitedArray<int, 8>& orders = graph.Operators()[static_cast<size_t>(op)].params.PermuteParams.orders;
    const int want[] = {kOrders...};
    if (orders.Size() != static_cast<int>(sizeof...(kOrders))) return false;
    for (int i = 0; i < orders.Size(); ++i) {
        if (orders[i] != want[i]) return false;
    }
    return true;
}

// A product the rewrite rebuilds without a fused activation.
bool HasNoActivation(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    return HasOperator(graph, op) &&
           graph.Operators()[static_cast<size_t>(op)].params.MatMulParams.activation.activationKind ==
               ActivationKindNone;
}

// Score K x Q^T: the left side a head view (a Reshape), the right side the
// transposed Q view. Context softmax(score) x V: the weights on the left.
template<EOperatorKind kLeft, EOperatorKind kRight>
bool MultipliesInOrder(int op, const DnnGraphRef& graph, const NodeCheckContext& context) {
    if (!HasNoActivation(op, graph, context)) return false;
    const std::vector<int>& inputs = graph.Operators()[static_cast<size_t>(op)].inputs;
    return inputs.size() == 2 && ProducerOfKind(graph, inputs[0], kLeft) >= 0 &&
           ProducerOfKind(graph, inputs[1], kRight) >= 0;
}

// The scale every head multiplies by: one fp32 value.
bool ScalesByOneValue(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& mul = graph.Operators()[static_cast<size_t>(op)];
    if (mul.inputs.size() != 1 || mul.weights.size() != 1 || !graph.IsROOperandIndexValid(mul.weights[0])) {
        return false;
    }
    const DnnTensorParams& scale = graph.ReadOnlyOperands()[static_cast<size_t>(mul.weights[0])].tensorParams;
    return scale.dataKind == StorageDataKindFloat32 && scale.ElementCount() == 1;
}

// The softmax over the Q sequence, the last axis of the [B * H, S_K, S_Q]
// score, with beta 1: what each head's Softmax on axis 1 computes.
bool SoftmaxOverLastAxis(int op, const DnnGraphRef& graph, const NodeCheckContext&) {
    if (!HasOperator(graph, op)) return false;
    const DnnOperator& softmax = graph.Operators()[static_cast<size_t>(op)];
    const DnnOpSoftmaxParams& p = softmax.params.SoftmaxParams;
    return softmax.inputs.size() == 1 && (p.axis == 2 || p.axis == -1) && p.beta == 1.0f && p.logSoftmax == 0;
}

DnnPatternBasePtr AttentionChain(std::vector<DnnPatternBasePtr> members) {
    return std::make_shared<DnnLinearPattern>(std::move(members));
}

DnnPatternBasePtr AttentionJoin(DnnPatternBasePtr mainPattern, std::vector<DnnPatternBasePtr> branches) {
    return std::make_shared<DnnBranchPattern>(std::move(mainPattern), std::move(branches));
}

AttentionNodePtr CheckedNode(const std::string& name, EOperatorKind kind, NodeCheckFunc check) {
    AttentionNodePtr node = AttentionNode(name, kind);
    node->AddCheck(check);
    return node;
}

AttentionNodePtr GatherNode(const std::string& name, NodeCheckFunc index) {
    return CheckedNode(name, OperatorKindGather, index);
}

// One side ("K", "Q" or "V"): the projection, reshaped into heads with a
// run-time target shape, permuted, and reshaped again into [B * H, S, d].
// Returns the head view (its last Reshape with everything before it).
DnnPatternBasePtr BuildSide(const std::string& x) {
    AttentionNodePtr matmul = CheckedNode(x + "_Matmul", OperatorKindMatMul, &HasNoActivation);
    DnnPatternBasePtr chain1 = AttentionChain({matmul, AttentionNode(x + "_Shape_1", OperatorKindShape),
                                               GatherNode(x + "_Gather_1", &GathersSizeAt<0>),
                                               AttentionNode(x + "_Unsqz_1", OperatorKindUnsqueeze)});
    DnnPatternBasePtr chain2 = AttentionChain({matmul, AttentionNode(x + "_Shape_2", OperatorKindShape),
                                               GatherNode(x + "_Gather_2", &GathersSizeAt<1>),
                                               AttentionNode(x + "_Unsqz_2", OperatorKindUnsqueeze)});
    DnnPatternBasePtr chain3 = AttentionChain(
        {matmul, AttentionNode(x + "_Shape_3", OperatorKindShape), GatherNode(x + "_Gather_3", &GathersSizeAt<2>),
         AttentionBinaryNode(x + "_Div_3", BinaryKindDiv), AttentionNode(x + "_Cast_3_1", OperatorKindCast),
         AttentionNode(x + "_Cast_3_2", OperatorKindCast), AttentionNode(x + "_Unsqz_3", OperatorKindUnsqueeze)});
    // [B, S, C] -> [B, S, H, C / H].
    DnnPatternBasePtr concat4 = AttentionJoin(
        CheckedNode(x + "_Concat_4", OperatorKindConcat, &ConcatsSizes<0, 1, -2, 2>), {chain1, chain2, chain3});
    DnnPatternBasePtr reshape5 = AttentionJoin(AttentionNode(x + "_Reshape_5", OperatorKindReshape), {matmul, concat4});
    DnnPatternBasePtr chain6 = AttentionChain(
        {AttentionBinaryNode(x + "_Mul_6", BinaryKindMul), AttentionNode(x + "_Unsqz_6", OperatorKindUnsqueeze)});
    DnnPatternBasePtr chain7 = AttentionChain(
        {AttentionBinaryNode(x + "_Div_7", BinaryKindDiv), AttentionNode(x + "_Cast_7_1", OperatorKindCast),
         AttentionNode(x + "_Cast_7_2", OperatorKindCast), AttentionNode(x + "_Unsqz_7", OperatorKindUnsqueeze)});
    // [B, H, S, C / H] -> [B * H, S, C / H].
    DnnPatternBasePtr concat8 = AttentionJoin(CheckedNode(x + "_Concat_8", OperatorKindConcat, &ConcatsSizes<0, 1, 2>),
                                              {chain6, AttentionNode(x + "_Unsqz_8", OperatorKindUnsqueeze), chain7});
    DnnPatternBasePtr transpose =
        AttentionChain({reshape5, CheckedNode(x + "_Trans_9", OperatorKindPermute, &PermutesBy<0, 2, 1, 3>)});
    return AttentionJoin(AttentionNode(x + "_Reshape_9", OperatorKindReshape), {transpose, concat8});
}

DnnOperator* AddPermute(DnnGraphRef& graph, int input, int output, std::initializer_list<int> orders) {
    DnnOperator* op = AddOperator(OperatorKindPermute, {input}, {output}, graph);
    op->params.PermuteParams.orders = DnnSizeLimitedArray<int, 8>(orders);
    return op;
}

// Replaces every entry of `tensors` by the output of a new Permute of it.
void PermuteEach(DnnGraphRef& graph, std::vector<int>& tensors, std::initializer_list<int> orders) {
    for (int& t : tensors) {
        const int permuted = CreateRWTensor(StorageDataKindAnyFloat, graph);
        AddPermute(graph, t, permuted, orders);
        t = permuted;
    }
}

void AddUnsqueezeToNCHW(DnnGraphRef& graph, int input, int unsqueezed, int permuted) {
    DnnOperator* unsqueeze = AddOperator(OperatorKindUnsqueeze, {input}, {unsqueezed}, graph);
    unsqueeze->params.UnsqueezeParams.axes = {2};
    AddPermute(graph, unsqueezed, permuted, {0, 3, 2, 1});
}

// The single read-write input of projection `op`, -1 without exactly one.
int SoleInput(const DnnGraphRef& graph, int op) {
    const DnnOperator& matmul = graph.Operators()[static_cast<size_t>(op)];
    if (matmul.inputs.size() != 1 || !graph.IsRWOperandIndexValid(matmul.inputs[0])) return -1;
    return matmul.inputs[0];
}

// The split lengths of `heads` equal parts of the channels of the
// convolution just appended: a Const writing them to `sizes`. The lengths
// are (C + H - 1) / H, so a head count that does not divide the channel
// count C would cut more than C; it is refused, as are counts below 1 or
// above C.
bool AppendSplitLengths(DnnGraphRef& graph, int sizes, int64_t heads) {
    const int channels = graph.Operators().back().params.Conv2DParams.outputC;
    if (heads < 1 || heads > channels || channels % heads != 0) return false;
    const int64_t length = (channels + heads - 1) / heads;

    const int lengths = CreateROTensor(StorageDataKindInt64, graph);
    DnnReadOnlyOperand& operand = graph.ReadOnlyOperands()[static_cast<size_t>(lengths)];
    const int shape[1] = {static_cast<int>(heads)};
    operand.tensorParams.logicShape.Set(1, shape);
    if (!operand.data.Create(static_cast<size_t>(heads) * sizeof(int64_t), kSplitLengthAlignment)) return false;
    int64_t* values = static_cast<int64_t*>(operand.data.Data());
    for (int64_t h = 0; h < heads; ++h) values[h] = length;

    DnnOperator* constant = AddOperator(OperatorKindConst, {}, {sizes}, graph);
    constant->params.ConstParams.dstDataKind = StorageDataKindInt64;
    constant->weights = {lengths};
    return true;
}

// A Split of `input` by the lengths in `sizes` along `axis` into `heads`
// new operands, the heads in order.
std::vector<int> AppendSplit(DnnGraphRef& graph, int input, int sizes, int axis, int64_t heads) {
    std::vector<int> parts;
    for (int64_t h = 0; h < heads; ++h) parts.push_back(CreateRWTensor(StorageDataKindAnyFloat, graph));
    DnnOperator* split = AddOperator(OperatorKindSplit, {input, sizes}, {}, graph);
    split->shapeCalcMode = 1;
    split->params.SplitParams.axis = axis;
    split->outputs = parts;
    return parts;
}

// Appends, per head, a MatMul of (a_i, b_i) into a new operand that
// replaces a_i, and permutes each product by [0, 2, 1, 3].
void MultiplyHeads(DnnGraphRef& graph, const std::vector<int>& b, std::vector<int>& a) {
    for (size_t i = 0; i < a.size(); ++i) {
        const int product = CreateRWTensor(StorageDataKindAnyFloat, graph);
        DnnOperator* matmul = AddOperator(OperatorKindMatMul, {a[i], b[i]}, {product}, graph);
        matmul->params.MatMulParams.dynamicA = 1;
        matmul->params.MatMulParams.dynamicB = 1;
        a[i] = product;
    }
    PermuteEach(graph, a, {0, 2, 1, 3});
}

// A valid operator with exactly one valid read-only operand; that operand.
int SoleWeight(const DnnGraphRef& graph, int op) {
    if (!graph.IsOperatorIndexValid(op)) return -1;
    const DnnOperator& node = graph.Operators()[static_cast<size_t>(op)];
    if (node.weights.size() != 1 || !graph.IsROOperandIndexValid(node.weights[0])) return -1;
    return node.weights[0];
}

// The head count: the first value of K_Mul_6's read-only operand, an s64
// tensor; -1 when it holds no such value.
int64_t HeadCount(const DnnGraphRef& graph, int weight) {
    const DnnReadOnlyOperand& operand = graph.ReadOnlyOperands()[static_cast<size_t>(weight)];
    if (operand.tensorParams.dataKind != StorageDataKindInt64 || !operand.data.HasData() ||
        operand.data.Size() < sizeof(int64_t)) {
        return -1;
    }
    int64_t heads = 0;
    std::memcpy(&heads, operand.data.Data(), sizeof(heads));
    return heads;
}

// The bias of the block: the one read-only operand of the producer of the
// Add's input that is not the output projection's product, holding the
// `channels` fp32 values the convolution adds; -1 otherwise.
int BiasOf(const DnnGraphRef& graph, int add, int product, int channels) {
    if (!graph.IsOperatorIndexValid(add)) return -1;
    const DnnOperator& node = graph.Operators()[static_cast<size_t>(add)];
    if (node.inputs.size() != 2) return -1;
    const int other = node.inputs[0] == product ? node.inputs[1] : node.inputs[0];
    if (other == product || !graph.IsRWOperandIndexValid(other)) return -1;
    const int producer = graph.ReadWriteOperands()[static_cast<size_t>(other)].producer;
    if (!graph.IsOperatorIndexValid(producer)) return -1;
    const DnnOperator& source = graph.Operators()[static_cast<size_t>(producer)];
    if (source.weights.empty() || !graph.IsROOperandIndexValid(source.weights[0])) return -1;
    const DnnReadOnlyOperand& bias = graph.ReadOnlyOperands()[static_cast<size_t>(source.weights[0])];
    if (bias.tensorParams.dataKind != StorageDataKindFloat32 || bias.tensorParams.ElementCount() != channels ||
        !bias.data.HasData() || !bias.HasEnoughData()) {
        return -1;
    }
    return source.weights[0];
}

} // namespace

bool PtnSDAttention::Build() {
    DnnPatternBasePtr kHeads = BuildSide("K");
    DnnPatternBasePtr qHeads = BuildSide("Q");
    DnnPatternBasePtr vHeads = BuildSide("V");

    DnnPatternBasePtr qTransposed =
        AttentionChain({qHeads, CheckedNode("KQ_Transpose", OperatorKindPermute, &PermutesBy<0, 2, 1>)});
    DnnPatternBasePtr score = AttentionJoin(
        CheckedNode("KQ_Matmul", OperatorKindMatMul, &MultipliesInOrder<OperatorKindReshape, OperatorKindPermute>),
        {kHeads, qTransposed});
    AttentionNodePtr scale = AttentionBinaryNode("VKQ_Mul", BinaryKindMul);
    scale->AddCheck(&ScalesByOneValue);
    DnnPatternBasePtr weights =
        AttentionChain({score, scale, CheckedNode("VKQ_Softmax", OperatorKindSoftmax, &SoftmaxOverLastAxis)});
    DnnPatternBasePtr context = AttentionJoin(
        CheckedNode("VKQ_Matmul", OperatorKindMatMul, &MultipliesInOrder<OperatorKindSoftmax, OperatorKindReshape>),
        {vHeads, weights});

    DnnPatternBasePtr pChain1 = AttentionChain(
        {context, AttentionNode("P_Shape_1", OperatorKindShape), GatherNode("P_Gather_1", &GathersSizeAt<0>),
         AttentionBinaryNode("P_Div_1", BinaryKindDiv), AttentionNode("P_Cast_1", OperatorKindCast),
         AttentionNode("P_Cast_2", OperatorKindCast), AttentionNode("P_Unsqz_1", OperatorKindUnsqueeze)});
    DnnPatternBasePtr pChain2 =
        AttentionChain({AttentionNode("P_Shape_2", OperatorKindShape), GatherNode("P_Gather_2", &GathersSizeAt<1>),
                        AttentionNode("P_Unsqz_2", OperatorKindUnsqueeze)});
    DnnPatternBasePtr pChain3 =
        AttentionChain({AttentionNode("P_Shape_3", OperatorKindShape), GatherNode("P_Gather_3", &GathersSizeAt<2>),
                        AttentionNode("P_Unsqz_3", OperatorKindUnsqueeze)});
    // [B * H, S, C / H] -> [B, H, S, C / H].
    DnnPatternBasePtr postConcat1 = AttentionJoin(
        CheckedNode("Post_Concat_1", OperatorKindConcat, &ConcatsSizes<0, -2, 1, 2>), {pChain1, pChain2, pChain3});
    DnnPatternBasePtr pChain4 = AttentionChain(
        {AttentionBinaryNode("P_Div_4", BinaryKindDiv), AttentionNode("P_Cast_4", OperatorKindCast),
         AttentionNode("P_Cast_5", OperatorKindCast), AttentionNode("P_Unsqz_4", OperatorKindUnsqueeze)});
    DnnPatternBasePtr pChain6 = AttentionChain(
        {AttentionBinaryNode("P_Div_6", BinaryKindDiv), AttentionNode("P_Unsqz_6", OperatorKindUnsqueeze)});
    // [B, S, H, C / H] -> [B, S, C].
    DnnPatternBasePtr postConcat2 =
        AttentionJoin(CheckedNode("Post_Concat_2", OperatorKindConcat, &ConcatsSizes<0, 1, 2>),
                      {pChain4, AttentionNode("P_Unsqz_5", OperatorKindUnsqueeze), pChain6});
    DnnPatternBasePtr mergeReshape =
        AttentionJoin(AttentionNode("Post_Reshape_1", OperatorKindReshape), {context, postConcat1});
    DnnPatternBasePtr mergeTranspose =
        AttentionChain({mergeReshape, CheckedNode("Post_Trans_1", OperatorKindPermute, &PermutesBy<0, 2, 1, 3>)});
    DnnPatternBasePtr mergedHeads =
        AttentionJoin(AttentionNode("Post_Reshape_2", OperatorKindReshape), {mergeTranspose, postConcat2});
    AddRootPattern(AttentionChain({mergedHeads, CheckedNode("Post_Matmul", OperatorKindMatMul, &HasNoActivation),
                                   AttentionBinaryNode("Post_Matmul_bias", BinaryKindAdd)}));
    return true;
}

bool PtnSDAttention::RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
    const int kConv = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int kSizes = CreateRWTensor(StorageDataKindInt64, newGraph);
    const int qConv = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int qSizes = CreateRWTensor(StorageDataKindInt64, newGraph);
    const int qConvT = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int vConv = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int vSizes = CreateRWTensor(StorageDataKindInt64, newGraph);
    const int merged = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int postConv = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int postT = CreateRWTensor(StorageDataKindAnyFloat, newGraph);

    const int kMatmul = GetOpIdx("K_Matmul", match);
    const int qMatmul = GetOpIdx("Q_Matmul", match);
    const int vMatmul = GetOpIdx("V_Matmul", match);
    const std::vector<DnnOperator>& ops = oldGraph.Operators();
    for (const int projection : {kMatmul, qMatmul, vMatmul}) {
        if (!oldGraph.IsOperatorIndexValid(projection)) return false;
        const DnnOperator& op = ops[static_cast<size_t>(projection)];
        if (op.weights.empty() || !oldGraph.IsROOperandIndexValid(op.weights[0])) return false;
    }
    const int headWeight = SoleWeight(oldGraph, GetOpIdx("K_Mul_6", match));
    if (headWeight < 0) return false;
    const int64_t heads = HeadCount(oldGraph, headWeight);

    for (const int projection : {kMatmul, qMatmul, vMatmul}) {
        if (ops[static_cast<size_t>(projection)].inputs.empty()) return false;
    }
    const int kInput = ops[static_cast<size_t>(kMatmul)].inputs[0];
    const bool selfAttention =
        kInput == ops[static_cast<size_t>(qMatmul)].inputs[0] && kInput == ops[static_cast<size_t>(vMatmul)].inputs[0];

    // K side: in NCHW, projected, cut into heads along the channels.
    const int kUnsq = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int kPerm = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    AddUnsqueezeToNCHW(newGraph, kInput, kUnsq, kPerm);
    if (SoleInput(oldGraph, kMatmul) < 0 || !CreateConv2DFromMatmul(kMatmul, kPerm, kConv, newGraph, oldGraph)) {
        return false;
    }
    if (!AppendSplitLengths(newGraph, kSizes, heads)) return false;
    std::vector<int> k = AppendSplit(newGraph, kConv, kSizes, 1, heads);

    // Q side: the same, cut along the channels moved last.
    const int qUnsq = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int qPerm = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    if (!selfAttention) AddUnsqueezeToNCHW(newGraph, ops[static_cast<size_t>(qMatmul)].inputs[0], qUnsq, qPerm);
    if (SoleInput(oldGraph, qMatmul) < 0 ||
        !CreateConv2DFromMatmul(qMatmul, selfAttention ? kPerm : qPerm, qConv, newGraph, oldGraph) ||
        !AppendSplitLengths(newGraph, qSizes, heads)) {
        return false;
    }
    AddPermute(newGraph, qConv, qConvT, {0, 3, 2, 1});
    std::vector<int> q = AppendSplit(newGraph, qConvT, qSizes, 3, heads);

    // V side, cut along the channels like K.
    const int vUnsq = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    const int vPerm = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
    if (!selfAttention) AddUnsqueezeToNCHW(newGraph, ops[static_cast<size_t>(vMatmul)].inputs[0], vUnsq, vPerm);
    if (SoleInput(oldGraph, vMatmul) < 0 ||
        !CreateConv2DFromMatmul(vMatmul, selfAttention ? kPerm : vPerm, vConv, newGraph, oldGraph) ||
        !AppendSplitLengths(newGraph, vSizes, heads)) {
        return false;
    }
    std::vector<int> v = AppendSplit(newGraph, vConv, vSizes, 1, heads);
    if (k.size() != q.size() || k.size() != v.size()) return false;

    // Per head: score s_i = q_i x k_i, [B, 1, S_Q, S_K] -> [B, S_Q, 1, S_K].
    PermuteEach(newGraph, k, {0, 2, 1, 3});
    PermuteEach(newGraph, q, {0, 2, 1, 3});
    std::vector<int> s = q;
    MultiplyHeads(newGraph, k, s);

    const int scale = SoleWeight(oldGraph, GetOpIdx("VKQ_Mul", match));
    if (scale < 0) return false;
    for (int& t : s) {
        const int scaled = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
        DnnOperator* mul = AddOperator(OperatorKindBinary, {t}, {scaled}, newGraph);
        mul->params.BinaryParams.binaryKind = BinaryKindMul;
        mul->weights = {scale};
        t = scaled;
    }
    for (int& t : s) {
        const int weighted = CreateRWTensor(StorageDataKindAnyFloat, newGraph);
        DnnOperator* softmax = AddOperator(OperatorKindSoftmax, {t}, {weighted}, newGraph);
        softmax->params.SoftmaxParams.axis = 1;
        softmax->params.SoftmaxParams.beta = 1.0f;
        t = weighted;
    }

    // Per head: context v_i x s_i, [B, 1, d, S_K] -> [B, d, 1, S_K].
    PermuteEach(newGraph, v, {0, 2, 1, 3});
    PermuteEach(newGraph, s, {0, 2, 1, 3});
    std::vector<int> context = v;
    MultiplyHeads(newGraph, s, context);

    DnnOperator* concat = AddOperator(OperatorKindConcat, {}, {merged}, newGraph);
    concat->params.ConcatParams.axis = 1;
    concat->inputs = context;

    const int postMatmul = GetOpIdx("Post_Matmul", match);
    if (!CreateConv2DFromMatmul(postMatmul, merged, postConv, newGraph, oldGraph)) return false;
    const int addIndex = GetOpIdx("Post_Matmul_bias", match);
    if (!oldGraph.IsOperatorIndexValid(addIndex)) return false;
    const DnnOperator& add = ops[static_cast<size_t>(addIndex)];
    const DnnOperator& projection = ops[static_cast<size_t>(postMatmul)];
    if (projection.outputs.empty() || add.outputs.empty()) return false;
    DnnOperator& conv = newGraph.Operators().back();
    const int bias = BiasOf(oldGraph, addIndex, projection.outputs[0], conv.params.Conv2DParams.outputC);
    if (bias < 0) return false;
    conv.params.Conv2DParams.hasBias = 1;
    conv.weights.push_back(bias);

    AddPermute(newGraph, postConv, postT, {0, 3, 2, 1});
    DnnOperator* squeeze = AddOperator(OperatorKindSqueeze, {postT}, {add.outputs[0]}, newGraph);
    squeeze->params.SqueezeParams.axes = {2};
    return true;
}

} // namespace dnn
} // namespace kova
