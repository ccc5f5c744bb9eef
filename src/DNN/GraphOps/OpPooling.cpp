/*
 * Shared helpers for the pooling operators. CheckPoolingOperandCounts enforces exactly one input
 * and one output. PoolingStats turns a pooling kind into the per-step cost row that callers scale
 * by a visit count. CalcShapeForPooling computes the output shape of 1-D or 2-D pooling and, when
 * asked, adds its costs to the caller's stats. spatialCount decides whether the Pooling2DParams or
 * the Pooling1DParams member of the params union is read, so a caller must pass 2 only for an
 * operator whose params hold Pooling2DParams.
 */
#include "DNN/GraphOps/OpPooling.h"

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

// Logs with the operator's own name, so the pooling operators can share this check.
bool CheckPoolingOperandCounts(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << GetOperatorName(op.kind) << " op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << GetOperatorName(op.kind) << " op #outputs != 1";
        return false;
    }
    return true;
}

// Returns the per-step cost row for a pooling kind. An out-of-range kind fails KV_CHECK rather
// than returning false, which is why callers range-check the kind before calling.
const OpStats& PoolingStats(int poolingKind) {
    static const OpStats kStats[PoolingKindCount] = {
        {0, 0, 1, 0, 0, 0, 0}, // Avg
        {0, 1, 0, 0, 0, 0, 0}, // Max
    };
    KV_CHECK(poolingKind >= 0 && poolingKind < PoolingKindCount);
    return kStats[poolingKind];
}

// Only spatialCount 2 selects the 2-D params. Any other value reads the 1-D params. The rank limit
// is 2+spatialCount, so the input may be 3-D for 1-D pooling and 3- or 4-D for 2-D pooling.
bool CalcShapeForPooling(const DnnOperator& op, int spatialCount, OpStats& stats, bool accumulate,
                         DnnWorkspace& workspace) {
    const char* name = GetOperatorName(op.kind);
    const bool is2D = spatialCount == 2;
    const DnnOpActivationParams& activation =
        is2D ? op.params.Pooling2DParams.activation : op.params.Pooling1DParams.activation;
    const int poolingKind = is2D ? op.params.Pooling2DParams.poolingKind : op.params.Pooling1DParams.poolingKind;
    const bool ceilMode = (is2D ? op.params.Pooling2DParams.ceilMode : op.params.Pooling1DParams.ceilMode) != 0;
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    int inLogic = 0, outLogic = 0;
    if (!GetOperand0LogicLayouts(op, inLogic, outLogic)) {
        KV_LOGE << name << " op illegal input/output layout";
        return false;
    }
    const DnnTensorParams& input = workspace.RWOperand(op.inputs[0]).tensorParams;
    DnnTensorParams& output = workspace.RWOperand(op.outputs[0]).tensorParams;
    // Int8 operands must pass CheckQuantizedOperands, and the input and output must have the same
    // scales and zero points.
    if (op.physcLayout.dataKind == StorageDataKindInt8) {
        if (!CheckQuantizedOperands(name, input, output, nullptr)) return false;
        if (!input.quantParams.AssertSameScalesAndZeroPointsAs(output.quantParams)) {
            KV_LOGE << name << " op requires same scales/zeroPoints for input/output";
            return false;
        }
    }
    if (static_cast<unsigned>(poolingKind) >= static_cast<unsigned>(PoolingKindCount)) {
        KV_LOGE << name << " op illegal pooling";
        return false;
    }
    if (input.IsEmpty()) {
        KV_LOGE << name << " op empty input";
        return false;
    }
    const int rank = input.logicShape.Size();
    if (rank < 3 || rank > 2 + spatialCount) {
        KV_LOGE << name << " op unsupported tensor dim: " << rank;
        return false;
    }
    const DnnLogicLayout inLayout(inLogic);
    int N = 1, C = 1, H = 1, W = 1;
    // H is read only for 2-D pooling. For 1-D pooling it stays 1, so the window count below
    // ignores it.
    if (!inLayout.GetN(N, input.logicShape) || !inLayout.GetC(C, input.logicShape) ||
        (is2D && !inLayout.GetH(H, input.logicShape)) || !inLayout.GetW(W, input.logicShape)) {
        KV_LOGE << name << " op illegal input layout";
        return false;
    }
    int outH = 1, outW = 1;
    int64_t kernel = 1;
    bool sizesOk;
    if (is2D) {
        const DnnOpFilter2DParams& f = op.params.Pooling2DParams.filter2DParams;
        sizesOk = f.GetPooling2DOutputSize(H, W, outH, outW, ceilMode);
        // The window size is the product of the two kernel sizes. For example, 3x3 gives 9.
        kernel = CostMul(f.height.kernelSize, f.width.kernelSize);
    } else {
        const DnnOpFilter1DParams& f = op.params.Pooling1DParams.filter1DParams;
        sizesOk = f.GetPooling1DOutputSize(W, outW, ceilMode);
        kernel = f.kernelSize;
    }
    // A window larger than the padded input leaves no output position.
    if (!sizesOk || outH < 1 || outW < 1) {
        KV_LOGE << name << " op illegal output size";
        return false;
    }
    // The output shape must have its final rank before the layout setters write into it.
    output.logicShape.SetSize(rank);
    const DnnLogicLayout outLayout(outLogic);
    if (!outLayout.SetN(N, output.logicShape) || !outLayout.SetC(C, output.logicShape) ||
        (is2D && !outLayout.SetH(outH, output.logicShape)) || !outLayout.SetW(outW, output.logicShape)) {
        KV_LOGE << name << " op illegal output layout";
        return false;
    }
    if (accumulate) {
        // Each output element visits a full window. For example, a 2x2 kernel with a 56x56 output,
        // C=64 and N=1 gives 4*56*56*64 = 802816.
        const int64_t count = CostMul(CostMul(CostMul(CostMul(kernel, outH), outW), C), N);
        stats.Accum(count, PoolingStats(poolingKind));
        // The fused activation is costed over the output shape, then the byte traffic of the
        // operands is added.
        DnnShapeCalculator::AccumActivationStats(stats, activation, output.logicShape);
        DnnShapeCalculator::DefaultAccumBytes(stats, op, workspace.ReadWriteOperands(), workspace.ReadOnlyOperands());
    }
    return true;
}

} // namespace dnn
} // namespace kova
