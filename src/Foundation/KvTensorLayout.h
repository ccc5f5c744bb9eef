#pragma once

#include <cstdint>
#include <vector>

namespace kova {

// Physical tensor layouts. "cB": channels packed in blocks of B (4 for fp32,
// 8 for fp16); "c4": channel groups of four (the int8 CPU layouts). NCS,
// NSC, NCScB and NSCcB are the rank-generic families of the 1-D/2-D/3-D layouts.
enum ETensorLayoutKind : int32_t {
    TensorLayoutKindNoLayout = 0,
    TensorLayoutKindNCW = 1,
    TensorLayoutKindNWC = 2,
    TensorLayoutKindNxWCc4 = 3,
    TensorLayoutKindNCWcB = 4,
    TensorLayoutKindNWCc4 = 5,
    TensorLayoutKindNCHW = 6,
    TensorLayoutKindNHWC = 7,
    TensorLayoutKindNHxWCc4 = 8,
    TensorLayoutKindHNxWCc4 = 9,
    TensorLayoutKindHCxWNc4 = 10,
    TensorLayoutKindNTHW4 = 11,
    TensorLayoutKindNCHWcB = 12,
    TensorLayoutKindNHWCc4 = 13,
    TensorLayoutKindNCDHW = 14,
    TensorLayoutKindNDHWC = 15,
    TensorLayoutKindNCS = 16,
    TensorLayoutKindNSC = 17,
    TensorLayoutKindNCScB = 18,
    TensorLayoutKindNSCcB = 19,
    TensorLayoutKindNSCc4 = 20,
    TensorLayoutKindCount
};

// Per-layout axis tables, indexed by layout kind. Dimension is the rank the
// layout implies (0 for the rank-generic families); the axis positions are
// −1 where the layout has no such axis; LogicLayout is the logical layout the
// kind belongs to.
struct TensorLayoutInfo {
    static constexpr int Dimension[TensorLayoutKindCount] = {0, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4,
                                                             4, 5, 5, 5, 5, 0, 0, 0, 0, 0};
    static constexpr int NIndex[TensorLayoutKindCount] = {-1, 0,  0,  0, -1, -1, 0, 0, 0, 0, 0,
                                                          0,  -1, -1, 0, 0,  0,  0, 0, 0, 0};
    static constexpr int CIndex[TensorLayoutKindCount] = {-1, 1,  2,  1, -1, -1, 1,  3,  1,  1, 1,
                                                          1,  -1, -1, 1, 4,  1,  -1, -1, -1, -1};
    static constexpr int DIndex[TensorLayoutKindCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                          -1, -1, -1, 2,  1,  -1, -1, -1, -1, -1};
    static constexpr int HIndex[TensorLayoutKindCount] = {-1, -1, -1, -1, -1, -1, 2,  1,  2,  2, 2,
                                                          2,  -1, -1, 3,  2,  -1, -1, -1, -1, -1};
    static constexpr int WIndex[TensorLayoutKindCount] = {-1, 2,  1,  2, -1, -1, 3,  2,  3,  3, 3,
                                                          3,  -1, -1, 4, 3,  -1, -1, -1, -1, -1};
    static constexpr int LogicLayout[TensorLayoutKindCount] = {0, 1, 2, 1,  1,  2,  6,  7,  6,  6, 6,
                                                               6, 6, 7, 14, 15, 16, 17, 16, 17, 17};
};

// "NoLayout", "NCW", …, "NSCc4"; "Invalid" outside the enumeration.
const char* GetTensorLayoutKindName(int kind);

// The layout's batch axis; −1 when it has none or the kind is unknown.
int GetBatchAxisIndex(int layout, int rank);

// The layout's channel axis (rank − 1 for NSC); −1 for the blocked and
// packed kinds and unknown kinds.
int GetChannelAxisIndex(int layout, int rank);

// Spatial axes first … last − 1 of the logical layouts; false (outputs
// untouched) for every other kind.
bool GetSpatialAxesRange(int& first, int& last, int layout, int rank);

// The concrete layout of `rank` in the family of `layout`, −1 when the
// family has none.
int GetTensorLayoutForLogicalDim(int rank, int layout);

// The permutation that turns a tensor of logical layout `from` into logical
// layout `to`: output axis j takes input axis axes[j]. False for kinds that
// are not logical layouts, a rank outside 1 … 8 or axes the rank cannot hold.
bool GetTransposeAxes(std::vector<int>& axes, int from, int to, int rank);

} // namespace kova
