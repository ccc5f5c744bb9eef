/*
 * Implements the layout records: validation and printing of physical layouts, the list rule that
 * lets one side of an operator hold zero entries, one entry or one entry per operand, rewriting of
 * layout kinds across those lists, and the axis lookups of logical layouts. Each axis getter and
 * setter first finds the axis index through the layout-kind range helpers. It then reads or writes
 * the shape only when that index lies inside the shape's own size, so a failed lookup leaves both
 * the shape and the output untouched.
 */
#include "DNN/KvDnnLayout.h"

#include <climits>

#include "Foundation/KvDevice.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

namespace {

// The unsigned cast turns a negative kind into a very large value, so one comparison rejects
// values on both sides of the range.
bool IsLayoutKindValid(int kind) {
    return static_cast<unsigned>(kind) < static_cast<unsigned>(TensorLayoutKindCount);
}

// Spatial axis `fromEnd` positions before the end of the spatial range
// (1: width, 2: height, 3: depth); -1 when absent.
int SpatialIndex(int layoutKind, int rank, int fromEnd) {
    int first = 0;
    int last = 0;
    if (!GetSpatialAxesRange(first, last, layoutKind, rank)) return -1;
    // The range ends before `last`. For a range [2, 4), width (fromEnd 1) is 3 and height (fromEnd
    // 2) is 2, while depth (fromEnd 3) gives -1 because 4 - 2 < 3.
    if (last - first < fromEnd || last > MaxTensorDim) return -1;
    return last - fromEnd;
}

// An axis index is usable only inside the shape's own rank: a shape whose
// rank does not fit its layout must fail here, not in an index check.
bool Readable(int index, const DnnSizeLimitedArray<int, 8>& shape) {
    // The index must satisfy both bounds, the fixed maximum and the shape's actual size; a
    // negative index from an absent axis fails the first test.
    return index >= 0 && index < MaxTensorDim && index < shape.Size();
}

bool GetAt(int index, int& out, const DnnSizeLimitedArray<int, 8>& shape) {
    if (!Readable(index, shape)) return false;
    out = shape[index];
    return true;
}

bool SetAt(int index, int value, DnnSizeLimitedArray<int, 8>& shape) {
    if (!Readable(index, shape)) return false;
    shape[index] = value;
    return true;
}

} // namespace

bool DnnParamsValidator<DnnPhyscLayout>::Validate(const DnnPhyscLayout& layout) {
    // Each field is compared as unsigned, so a negative value fails the same test as one above the
    // bound. Only the first failing field is logged.
    if (static_cast<unsigned>(layout.layoutKind) > 20u) {
        KV_LOGE << "Illegal parameter: layoutKind MUST in [0, TensorLayoutKindCount)";
        return false;
    }
    if (static_cast<unsigned>(layout.deviceKind) > 10u) {
        KV_LOGE << "Illegal parameter: deviceKind MUST in [0, DeviceKindCount)";
        return false;
    }
    if (static_cast<unsigned>(layout.dataKind) > 12u) {
        KV_LOGE << "Illegal parameter: dataKind MUST in [0, StorageDataKindCount)";
        return false;
    }
    return true;
}

bool DnnParamsValidator<DnnLogicLayout>::Validate(const DnnLogicLayout& layout) {
    if (static_cast<unsigned>(layout.layoutKind) > 20u) {
        KV_LOGE << "Illegal parameter: layoutKind MUST in [0, TensorLayoutKindCount)";
        return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, const DnnPhyscLayout& layout) {
    return os << GetTensorLayoutKindName(layout.layoutKind) << " (" << KvDevice::GetDeviceKindName(layout.deviceKind)
              << ", " << GetStorageDataKindName(layout.dataKind) << ")";
}

DnnPhyscLayout DnnPhyscLayouts::LayoutAtIndex(int i, const List& list) {
    // An empty list stands for all-zero layouts, and a single entry stands for every operand, so
    // neither case looks at `i`.
    if (list.empty()) return DnnPhyscLayout();
    if (list.size() == 1) return list[0];
    const long long N = static_cast<long long>(list.size());
    // With two or more entries an index outside the list is a fatal check, not a false return.
    KV_CHECK(i < N);
    KV_CHECK(i >= 0);
    return list[i];
}

void DnnPhyscLayouts::ReplaceLayoutKindsWith(int layoutKind, List& list) {
    if (list.empty()) {
        // An empty list means all-zero layouts, so one entry with only the layout kind set now
        // stands for every operand.
        list.emplace_back(layoutKind, 0, 0);
        return;
    }
    for (DnnPhyscLayout& l : list) l.layoutKind = layoutKind;
}

void DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(int deviceKind, List& list) {
    if (deviceKind == 0) return;
    if (list.empty()) {
        list.emplace_back(0, deviceKind, 0);
        return;
    }
    for (DnnPhyscLayout& l : list) {
        if (l.deviceKind == 0) l.deviceKind = deviceKind;
    }
}

bool DnnPhyscLayouts::AreNonZeroLayoutKindsEQ(int layoutKind, const List& list) {
    for (const DnnPhyscLayout& l : list) {
        if (l.layoutKind != 0 && l.layoutKind != layoutKind) return false;
    }
    return true;
}

bool DnnPhyscLayouts::ReplaceNonZeroLayoutKindsWith(int layoutKind, List& list, bool adjust) {
    if (!adjust) {
        for (DnnPhyscLayout& l : list) {
            if (l.layoutKind != 0) l.layoutKind = layoutKind;
        }
        return true;
    }
    // `working` is adapted in place, so each entry starts from the kind that the previous entry's
    // adaptation left, not from the original `layoutKind`.
    ETensorLayoutKind working = static_cast<ETensorLayoutKind>(layoutKind);
    for (DnnPhyscLayout& l : list) {
        if (l.layoutKind == 0) continue;
        // A required kind of 0 clears every non-zero entry instead of adapting it.
        if (working == 0) {
            l.layoutKind = 0;
            continue;
        }
        if (!AdjustRequiredLayout(working, l.layoutKind)) return false;
        l.layoutKind = working;
    }
    return true;
}

bool DnnPhyscLayouts::ConvertNonZeroLayoutKindsTo(int to, int from) {
    if (!IsLayoutKindValid(to) || !IsLayoutKindValid(from)) return false;
    // A concrete target needs a concrete current kind, because the rank check below reads the rank
    // of `from`.
    if (to != 0 && from == 0) return false;
    // Lists that already match succeed at once, without the rank comparison.
    if (AreNonZeroLayoutKindsEQ(to, inLayouts) && AreNonZeroLayoutKindsEQ(to, outLayouts)) return true;
    // The two kinds' logical layouts must have the same rank. The lists are rewritten only after
    // this test, so a failure leaves both unchanged.
    if (TensorLayoutInfo::Dimension[TensorLayoutInfo::LogicLayout[to]] !=
        TensorLayoutInfo::Dimension[TensorLayoutInfo::LogicLayout[from]]) {
        return false;
    }
    ReplaceNonZeroLayoutKindsWith(to, inLayouts, false);
    ReplaceNonZeroLayoutKindsWith(to, outLayouts, false);
    return true;
}

bool AdjustRequiredLayout(ETensorLayoutKind& required, int operatorLayoutKind) {
    // Equal kinds return before the validity checks, so nothing is adapted or logged.
    if (required == operatorLayoutKind) return true;
    if (!IsLayoutKindValid(required) || !IsLayoutKindValid(operatorLayoutKind)) return false;
    // The rank comes from the operator's kind through its logical layout; the concrete kind of
    // `required`'s family for that rank then replaces `required`.
    const int rank = TensorLayoutInfo::Dimension[TensorLayoutInfo::LogicLayout[operatorLayoutKind]];
    const int concrete = GetTensorLayoutForLogicalDim(rank, required);
    if (concrete < 0) {
        KV_LOGE << "No layout defined for dimension: " << rank;
        return false;
    }
    required = static_cast<ETensorLayoutKind>(concrete);
    return true;
}

int DnnLogicLayout::GetNIndex(int rank) const {
    return GetBatchAxisIndex(layoutKind, rank);
}
int DnnLogicLayout::GetCIndex(int rank) const {
    return GetChannelAxisIndex(layoutKind, rank);
}
int DnnLogicLayout::GetDIndex(int rank) const {
    return SpatialIndex(layoutKind, rank, 3);
}
int DnnLogicLayout::GetHIndex(int rank) const {
    return SpatialIndex(layoutKind, rank, 2);
}
int DnnLogicLayout::GetWIndex(int rank) const {
    return SpatialIndex(layoutKind, rank, 1);
}

bool DnnLogicLayout::GetN(int& out, const DnnSizeLimitedArray<int, 8>& s) const {
    // The shape's own size serves as the rank, so the index found matches the layout of that
    // shape.
    return GetAt(GetNIndex(s.Size()), out, s);
}
bool DnnLogicLayout::GetC(int& out, const DnnSizeLimitedArray<int, 8>& s) const {
    return GetAt(GetCIndex(s.Size()), out, s);
}
bool DnnLogicLayout::GetD(int& out, const DnnSizeLimitedArray<int, 8>& s) const {
    return GetAt(GetDIndex(s.Size()), out, s);
}
bool DnnLogicLayout::GetH(int& out, const DnnSizeLimitedArray<int, 8>& s) const {
    return GetAt(GetHIndex(s.Size()), out, s);
}
bool DnnLogicLayout::GetW(int& out, const DnnSizeLimitedArray<int, 8>& s) const {
    return GetAt(GetWIndex(s.Size()), out, s);
}

bool DnnLogicLayout::GetS(int& out, const DnnSizeLimitedArray<int, 8>& s) const {
    int first = 0;
    int last = 0;
    if (!GetSpatialAxesRange(first, last, layoutKind, s.Size())) return false;
    // The spatial range must lie inside the shape before any size is read.
    if (first < 0 || last > s.Size() || last > MaxTensorDim) return false;
    // The product starts at 1, so an empty spatial range gives 1. It is tested after every step,
    // and because a long long holds the product of any two ints, each multiplication is exact
    // before the test.
    long long product = 1;
    for (int i = first; i < last; ++i) {
        product *= s[i];
        if (product > INT_MAX || product < INT_MIN) return false;
    }
    out = static_cast<int>(product);
    return true;
}

bool DnnLogicLayout::SetN(int v, DnnSizeLimitedArray<int, 8>& s) const {
    return SetAt(GetNIndex(s.Size()), v, s);
}
bool DnnLogicLayout::SetC(int v, DnnSizeLimitedArray<int, 8>& s) const {
    return SetAt(GetCIndex(s.Size()), v, s);
}
bool DnnLogicLayout::SetD(int v, DnnSizeLimitedArray<int, 8>& s) const {
    return SetAt(GetDIndex(s.Size()), v, s);
}
bool DnnLogicLayout::SetH(int v, DnnSizeLimitedArray<int, 8>& s) const {
    return SetAt(GetHIndex(s.Size()), v, s);
}
bool DnnLogicLayout::SetW(int v, DnnSizeLimitedArray<int, 8>& s) const {
    return SetAt(GetWIndex(s.Size()), v, s);
}

bool IsLogicalLayoutKind(int layoutKind) {
    // A logical kind is one that maps to itself in the logical-layout table.
    return IsLayoutKindValid(layoutKind) && TensorLayoutInfo::LogicLayout[layoutKind] == layoutKind;
}

bool IsChannelBlockedLayoutKind(int layoutKind) {
    switch (layoutKind) {
    case TensorLayoutKindNCWcB:
    case TensorLayoutKindNWCc4:
    case TensorLayoutKindNCHWcB:
    case TensorLayoutKindNHWCc4:
    case TensorLayoutKindNCScB:
    case TensorLayoutKindNSCcB: return true;
    default: return false;
    }
}

} // namespace dnn
} // namespace kova
