// ReLayout operator: data kinds, shapes and costs, description, layout conversion.
// The kind's members are not built yet: placeholders that refuse it.

#include "DNN/KvDnnOperatorVisitor.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

KOVA_DNN_PLACEHOLDER_KIND_MEMBERS(ReLayout)

// ---------------------------------------------------------------------------
// Logical-shape conversion between layout kinds (also the physical shape of a
// read-write operand).

template <typename TD, int ND, typename TS, int NS>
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
    const bool blockOf4 = dstKind == TensorLayoutKindNWCc4 || dstKind == TensorLayoutKindNHWCc4 ||
                          dstKind == TensorLayoutKindNSCc4;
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
    if (dstLast - dstFirst != srcLast - srcFirst || srcFirst < 0 || dstFirst < 0 || srcLast > rank ||
        dstLast > rank || dstLast > ND) {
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
