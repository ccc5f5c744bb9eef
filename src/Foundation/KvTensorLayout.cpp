/*
 * Answers axis questions about the layout kinds from the per-kind tables in TensorLayoutInfo and
 * builds transpose permutations between logical layouts. Each lookup range-checks the kind or
 * switches over known kinds, returning −1, false or "Invalid" otherwise. GetTransposeAxes combines
 * the batch, channel and spatial helpers: it places batch and channel, fills the spatial run in
 * order, then checks that the result is a permutation.
 */
#include "Foundation/KvTensorLayout.h"

#include "Foundation/KvTensorShape.h"

#include <algorithm>

namespace kova {

namespace {

bool IsLayoutKind(int layout) {
    return layout >= 0 && layout < TensorLayoutKindCount;
}

// The logical layouts whose spatial axes start at 2; the channel-last set below starts them at 1.
bool IsChannelFirstLogical(int layout) {
    return layout == TensorLayoutKindNCW || layout == TensorLayoutKindNCHW || layout == TensorLayoutKindNCDHW ||
           layout == TensorLayoutKindNCS;
}

bool IsChannelLastLogical(int layout) {
    return layout == TensorLayoutKindNWC || layout == TensorLayoutKindNHWC || layout == TensorLayoutKindNDHWC ||
           layout == TensorLayoutKindNSC;
}

} // namespace

const char* GetTensorLayoutKindName(int kind) {
    // One name per enumerator in enumeration order; IsLayoutKind keeps the index inside the array.
    static const char* const kNames[TensorLayoutKindCount] = {
        "NoLayout", "NCW",    "NWC",    "NxWCc4", "NCWcB", "NWCc4", "NCHW", "NHWC",  "NHxWCc4", "HNxWCc4", "HCxWNc4",
        "NTHW4",    "NCHWcB", "NHWCc4", "NCDHW",  "NDHWC", "NCS",   "NSC",  "NCScB", "NSCcB",   "NSCc4"};
    if (!IsLayoutKind(kind)) return "Invalid";
    return kNames[kind];
}

int GetBatchAxisIndex(int layout, int rank) {
    if (!IsLayoutKind(layout)) return -1;
    // Ignores the rank: the table's fixed position is returned even for the rank-generic kinds.
    return TensorLayoutInfo::NIndex[layout];
}

int GetChannelAxisIndex(int layout, int rank) {
    switch (layout) {
    case TensorLayoutKindNCW:
    case TensorLayoutKindNWC:
    case TensorLayoutKindNxWCc4:
    case TensorLayoutKindNCHW:
    case TensorLayoutKindNHWC:
    case TensorLayoutKindNHxWCc4:
    case TensorLayoutKindHNxWCc4:
    case TensorLayoutKindHCxWNc4:
    case TensorLayoutKindNTHW4:
    case TensorLayoutKindNCDHW:
    case TensorLayoutKindNDHWC:
    case TensorLayoutKindNCS: return TensorLayoutInfo::CIndex[layout];
    // NSC's channel is last for any rank, so it comes from the rank rather than the table, whose
    // entry is −1.
    case TensorLayoutKindNSC: return rank - 1;
    default: return -1;
    }
}

bool GetSpatialAxesRange(int& first, int& last, int layout, int rank) {
    if (IsChannelFirstLogical(layout)) {
        // Half-open range: NCHW at rank 4 gives 2..4 (axes 2, 3); NHWC gives 1..3 (axes 1, 2).
        first = 2;
        last = rank;
        return true;
    }
    if (IsChannelLastLogical(layout)) {
        first = 1;
        last = rank - 1;
        return true;
    }
    return false;
}

int GetTensorLayoutForLogicalDim(int rank, int layout) {
    switch (layout) {
    case TensorLayoutKindNCW:
    case TensorLayoutKindNCHW:
    case TensorLayoutKindNCDHW:
    case TensorLayoutKindNCS:
        return rank == 3   ? TensorLayoutKindNCW
               : rank == 4 ? TensorLayoutKindNCHW
               : rank == 5 ? TensorLayoutKindNCDHW
                           : -1;
    case TensorLayoutKindNWC:
    case TensorLayoutKindNHWC:
    case TensorLayoutKindNDHWC:
    case TensorLayoutKindNSC:
        return rank == 3   ? TensorLayoutKindNWC
               : rank == 4 ? TensorLayoutKindNHWC
               : rank == 5 ? TensorLayoutKindNDHWC
                           : -1;
    case TensorLayoutKindNCWcB:
    case TensorLayoutKindNCHWcB:
    case TensorLayoutKindNCScB: return rank == 3 ? TensorLayoutKindNCWcB : rank == 4 ? TensorLayoutKindNCHWcB : -1;
    case TensorLayoutKindNHxWCc4:
    // Rank 3 maps both 2-D packed kinds to NxWCc4; at rank 4 each keeps itself.
    case TensorLayoutKindHNxWCc4: return rank == 3 ? TensorLayoutKindNxWCc4 : rank == 4 ? layout : -1;
    case TensorLayoutKindHCxWNc4: return rank == 4 ? TensorLayoutKindHCxWNc4 : -1;
    case TensorLayoutKindNHWCc4: return rank == 3 ? TensorLayoutKindNWCc4 : rank == 4 ? TensorLayoutKindNHWCc4 : -1;
    default: return -1;
    }
}

bool GetTransposeAxes(std::vector<int>& axes, int from, int to, int rank) {
    auto isLogical = [](int layout) {
        // A logical layout is its own LogicLayout entry: kinds 1, 2, 6, 7, 14, 15, 16 and 17.
        return layout >= 1 && layout < TensorLayoutKindCount && TensorLayoutInfo::LogicLayout[layout] == layout;
    };
    if (!isLogical(from) || !isLogical(to) || rank < 1 || rank > MaxTensorDim) return false;
    axes.resize(static_cast<size_t>(rank));
    // Identical layouts give the identity permutation without consulting the axis tables.
    if (from == to) {
        for (int i = 0; i < rank; ++i) axes[i] = i;
        return true;
    }
    const int batchFrom = GetBatchAxisIndex(from, rank);
    const int batchTo = GetBatchAxisIndex(to, rank);
    const int channelFrom = GetChannelAxisIndex(from, rank);
    const int channelTo = GetChannelAxisIndex(to, rank);
    for (int axis : {batchFrom, batchTo, channelFrom, channelTo}) {
        if (axis < 0 || axis >= rank) return false;
    }
    int firstFrom = 0, lastFrom = 0, firstTo = 0, lastTo = 0;
    // Every logical kind is channel-first or channel-last, so both calls succeed and their results
    // go unchecked.
    GetSpatialAxesRange(firstFrom, lastFrom, from, rank);
    GetSpatialAxesRange(firstTo, lastTo, to, rank);
    if (lastFrom - firstFrom != rank - 2 || lastTo - firstTo != rank - 2) return false;
    std::fill(axes.begin(), axes.end(), -1);
    // NCHW to NHWC at rank 4: batch 0 stays in slot 0, channel 1 lands in slot 3, spatial 2, 3
    // fill slots 1, 2, giving axes {0, 2, 3, 1}.
    axes[batchTo] = batchFrom;
    axes[channelTo] = channelFrom;
    for (int k = 0; k < rank - 2; ++k) axes[firstTo + k] = firstFrom + k;
    // A layout whose fixed channel position does not suit the rank (NWC with
    // rank 4) would otherwise yield an axis twice and another never.
    bool seen[MaxTensorDim] = {};
    for (int axis : axes) {
        if (axis < 0 || axis >= rank || seen[axis]) return false;
        seen[axis] = true;
    }
    return true;
}

} // namespace kova
