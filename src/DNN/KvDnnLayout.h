#pragma once

// Physical layouts of operands and operators, the per-operator lists of
// them, and the logical layout helpers that find batch, channel and spatial
// sizes in a shape.

#include <ostream>
#include <vector>

#include "DNN/KvDnnParamsValidator.h"
#include "DNN/KvDnnSizeLimitedArray.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

// Where and how a tensor lives. All zero means undecided in all three
// respects. Field order is the model file's.
struct DnnPhyscLayout {
    int layoutKind = 0; // ETensorLayoutKind
    int deviceKind = 0; // EDeviceKind
    int dataKind = 0;   // EStorageDataKind

    DnnPhyscLayout() = default;
    DnnPhyscLayout(int layout, int device, int data) : layoutKind(layout), deviceKind(device), dataKind(data) {}

    bool operator==(const DnnPhyscLayout& o) const {
        return layoutKind == o.layoutKind && deviceKind == o.deviceKind && dataKind == o.dataKind;
    }
    bool operator!=(const DnnPhyscLayout& o) const { return !(*this == o); }
};

KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnPhyscLayout);

// "NCHWcB (CPU, fp16)"; out-of-range values print as "Invalid".
std::ostream& operator<<(std::ostream& os, const DnnPhyscLayout& layout);

// The layouts of one operator's (or the model's) inputs and outputs. A list
// describes the operands of its side: empty = all-zero layouts, one entry =
// that entry for every operand, otherwise one entry per operand.
struct DnnPhyscLayouts {
    using List = std::vector<DnnPhyscLayout>;

    List inLayouts;
    List outLayouts;

    // The layout of operand i by the rule above. An index past a list of two
    // or more entries is a broken invariant (validated models never do it).
    static DnnPhyscLayout LayoutAtIndex(int i, const List& list);
    // An empty list becomes {kind, 0, 0}; otherwise every entry takes the kind.
    static void ReplaceLayoutKindsWith(int layoutKind, List& list);
    // Device kind 0 changes nothing; an empty list becomes {0, device, 0};
    // otherwise entries with device kind 0 take the device kind.
    static void ReplaceZeroDeviceKindsWith(int deviceKind, List& list);
    // Every entry's layout kind is 0 or `layoutKind` (true for an empty list).
    static bool AreNonZeroLayoutKindsEQ(int layoutKind, const List& list);
    // Entries with a non-zero layout kind take `layoutKind`; with `adjust`,
    // adapted to each entry's rank (AdjustRequiredLayout). Entries rewritten
    // before a failed adaptation stay rewritten.
    static bool ReplaceNonZeroLayoutKindsWith(int layoutKind, List& list, bool adjust);

    // Turns every non-zero layout kind of both lists into `to` (the
    // operator's current kind being `from`); nothing changes on failure.
    bool ConvertNonZeroLayoutKindsTo(int to, int from);
};

// Adapts a required layout kind to the rank of an operator's current layout
// (the concrete kind of the required kind's family for that rank). Logs
// "No layout defined for dimension: <rank>" and fails when there is none.
bool AdjustRequiredLayout(ETensorLayoutKind& required, int operatorLayoutKind);

// Batch, channel and spatial axes of a shape in a logical layout kind. The
// getters and setters write only on success.
struct DnnLogicLayout {
    int layoutKind = 0; // ETensorLayoutKind

    DnnLogicLayout() = default;
    explicit DnnLogicLayout(int kind) : layoutKind(kind) {}

    // Axis index for a shape of `rank`, -1 when the layout has no such axis.
    int GetNIndex(int rank) const;
    int GetCIndex(int rank) const;
    int GetDIndex(int rank) const;
    int GetHIndex(int rank) const;
    int GetWIndex(int rank) const;

    bool GetN(int& out, const DnnSizeLimitedArray<int, 8>& shape) const;
    bool GetC(int& out, const DnnSizeLimitedArray<int, 8>& shape) const;
    bool GetD(int& out, const DnnSizeLimitedArray<int, 8>& shape) const;
    bool GetH(int& out, const DnnSizeLimitedArray<int, 8>& shape) const;
    bool GetW(int& out, const DnnSizeLimitedArray<int, 8>& shape) const;
    // Product of all spatial sizes (1 for none); false without a spatial range.
    bool GetS(int& out, const DnnSizeLimitedArray<int, 8>& shape) const;

    bool SetN(int value, DnnSizeLimitedArray<int, 8>& shape) const;
    bool SetC(int value, DnnSizeLimitedArray<int, 8>& shape) const;
    bool SetD(int value, DnnSizeLimitedArray<int, 8>& shape) const;
    bool SetH(int value, DnnSizeLimitedArray<int, 8>& shape) const;
    bool SetW(int value, DnnSizeLimitedArray<int, 8>& shape) const;
};

KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnLogicLayout);

// True for the kinds that are their own logical kind (0, 1, 2, 6, 7, 14..17).
bool IsLogicalLayoutKind(int layoutKind);
// True for NCWcB, NWCc4, NCHWcB, NHWCc4, NCScB and NSCcB.
bool IsChannelBlockedLayoutKind(int layoutKind);

} // namespace dnn
} // namespace kova
