// ReLayout operator: moves a tensor from one physical layout to another and
// on the way from one data kind to another (between a float kind and s8 it
// is the quantise or dequantise step). Layout deduction inserts it; the
// logical shape only follows the batch, channel and spatial axes.

#include <sstream>

#include "DNN/GraphOps/DnnOpShapeHelpers.h"
#include "DNN/KvDnnOperatorVisitor.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

bool DnnDataKindCalculator::VisitReLayoutParams(const DnnOperator& op) {
    if (op.inputs.size() != 1) {
        KV_LOGE << "ReLayout op #inputs != 1";
        return false;
    }
    if (op.outputs.size() != 1) {
        KV_LOGE << "ReLayout op #outputs != 1";
        return false;
    }
    const int dstDataKind = op.params.ReLayoutParams.dstDataKind;
    if (static_cast<unsigned>(dstDataKind) >= static_cast<unsigned>(StorageDataKindCount)) return false;
    const int inputKind = mOperands.RWOperand(op.inputs[0]).tensorParams.dataKind;
    mOperands.RWOperand(op.outputs[0]).tensorParams.dataKind =
        dstDataKind == StorageDataKindAny ? inputKind : dstDataKind;
    // Input and output kinds differ on purpose: the operator has no kind of its own.
    *mpDataKind = StorageDataKindAny;
    return true;
}

bool DnnShapeCalculator::VisitReLayoutParams(const DnnOperator& op) {
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    if (op.inLayouts.size() != 1) {
        KV_LOGE << "ReLayout op #inLayouts != 1";
        return false;
    }
    if (op.outLayouts.size() != 1) {
        KV_LOGE << "ReLayout op #outLayouts != 1";
        return false;
    }
    int inLogic = 0, outLogic = 0;
    if (!GetOperand0LogicLayouts(op, inLogic, outLogic)) {
        KV_LOGE << "ReLayout op illegal input/output layout";
        return false;
    }
    if (op.physcLayout.layoutKind != TensorLayoutKindNoLayout) {
        KV_LOGE << "ReLayout op illegal layoutKind in physcLayoutsHash";
        return false;
    }
    const DnnTensorParams& input = mWorkspace.RWOperand(op.inputs[0]).tensorParams;
    if (input.IsEmpty()) {
        KV_LOGE << "ReLayout op empty input";
        return false;
    }
    // Between logical kinds no channel blocking happens: that belongs to the
    // physical shape.
    DnnSizeLimitedArray<int, 8> shape;
    if (!DnnTensorParams::ConvertShape(shape, input.logicShape, outLogic, inLogic, 0)) return false;
    mWorkspace.RWOperand(op.outputs[0]).tensorParams.logicShape = shape;
    if (mAccumulate) DefaultAccumBytes(*mpStats, op, mWorkspace.ReadWriteOperands(), mWorkspace.ReadOnlyOperands());
    return true;
}

bool DnnOpInfoFormatter::VisitReLayoutParams(const DnnOperator& op) {
    const DnnOpReLayoutParams& p = op.params.ReLayoutParams;
    const bool srcFloat = IsKindOf(p.srcDataKind, StorageDataKindAnyFloat);
    const bool dstFloat = IsKindOf(p.dstDataKind, StorageDataKindAnyFloat);
    if (srcFloat && p.dstDataKind == StorageDataKindInt8) {
        mTypeString = "Quantize";
    } else if (p.srcDataKind == StorageDataKindInt8 && dstFloat) {
        mTypeString = "Dequantize";
    } else {
        mTypeString = GetOperatorName(op.kind);
    }
    std::ostringstream os;
    os << "[" << DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts) << ", " << GetStorageDataKindName(p.srcDataKind)
       << "] to [" << DnnPhyscLayouts::LayoutAtIndex(0, op.outLayouts) << ", " << GetStorageDataKindName(p.dstDataKind)
       << "]";
    mDescString = os.str();
    return true;
}

// Layout deduction places ReLayout operators; they never move themselves.
bool DnnPhyscLayoutsConverter::VisitReLayoutParams(DnnOperator&) {
    return false;
}

// ---------------------------------------------------------------------------
// Logical-shape conversion between layout kinds (also the physical shape of a
// read-write operand).

template<typename TD, int ND, typename TS, int NS>
bool DnnTensorParams::ConvertShape(SizeLimitedArray<TD, int, ND>& dst, const SizeLimitedArray<TS, int, NS>& src,
                                   int dstKind, int srcKind, int blockSize) {
    if (static_cast<unsigned>(srcKind) >= static_cast<unsigned>(TensorLayoutKindCount) ||
        static_cast<unsigned>(dstKind) >= static_cast<unsigned>(TensorLayoutKindCount) ||
        TensorLayoutInfo::LogicLayout[srcKind] != srcKind) {
        return false;
    }
    const int rank = src.Size();
    if (rank < 0 || rank > NS) return false;
    if (rank == 0) {
        dst.SetSize(0);
        return true;
    }
    if (srcKind == TensorLayoutKindNoLayout || dstKind == TensorLayoutKindNoLayout || dstKind == srcKind) {
        if (rank > MaxTensorDim || rank > ND) return false;
        dst.SetSize(rank);
        for (int i = 0; i < rank; ++i) dst.mData[i] = static_cast<TD>(src.mData[i]);
        return true;
    }
    const bool blockOf4 =
        dstKind == TensorLayoutKindNWCc4 || dstKind == TensorLayoutKindNHWCc4 || dstKind == TensorLayoutKindNSCc4;
    const int block = blockOf4 ? 4 : blockSize;

    // Positions are also bounded by the rank: a shape whose rank does not
    // match its layout must fail here, not in an index check.
    const int srcN = GetBatchAxisIndex(srcKind, rank);
    const int srcC = GetChannelAxisIndex(srcKind, rank);
    int srcFirst = 0, srcLast = 0;
    if (srcN < 0 || srcN >= MaxTensorDim || srcN >= rank || srcC < 0 || srcC >= MaxTensorDim || srcC >= rank ||
        !GetSpatialAxesRange(srcFirst, srcLast, srcKind, rank)) {
        return false;
    }
    const int logic = TensorLayoutInfo::LogicLayout[dstKind];
    const int dstN = GetBatchAxisIndex(logic, rank);
    const int dstC = GetChannelAxisIndex(logic, rank);
    if (dstN < 0 || dstN >= MaxTensorDim || dstN >= rank || dstN >= ND || dstC < 0 || dstC >= MaxTensorDim ||
        dstC >= rank || dstC >= ND) {
        return false;
    }
    dst.mData[dstN] = static_cast<TD>(src.mData[srcN]);
    dst.mData[dstC] = static_cast<TD>(src.mData[srcC]);
    int dstFirst = 0, dstLast = 0;
    if (!GetSpatialAxesRange(dstFirst, dstLast, logic, rank)) return false;
    if (dstLast - dstFirst != srcLast - srcFirst || srcFirst < 0 || dstFirst < 0 || srcLast > rank || dstLast > rank ||
        dstLast > ND) {
        return false;
    }
    for (int i = 0; i < srcLast - srcFirst; ++i) dst.mData[dstFirst + i] = static_cast<TD>(src.mData[srcFirst + i]);

    if (IsChannelBlockedLayoutKind(dstKind)) {
        if (rank < 3 || rank > 6 || rank + 1 > ND) return false;
        if (block < 1) return false;
        const long long channels = static_cast<long long>(src.mData[srcC]);
        dst.mData[dstC] = static_cast<TD>((channels + block - 1) / block);
        dst.mData[rank] = static_cast<TD>(block);
        dst.SetSize(rank + 1);
        return true;
    }
    dst.SetSize(rank);
    return true;
}

template bool DnnTensorParams::ConvertShape<int, 8, int, 8>(SizeLimitedArray<int, int, 8>&,
                                                            const SizeLimitedArray<int, int, 8>&, int, int, int);

} // namespace dnn
} // namespace kova
