#pragma once

// Reference Slice: copies a strided sub-block of the input into the output.
// The caller resolves starts, ends, axes and steps into one start and one
// step per input axis and sizes the output; the output's extents say how
// many elements each axis yields. Elements move as raw values of 1, 2, 4 or
// 8 bytes.

#include "DNN/Reference/Impl/General/URefTensorView.h"

namespace kova {
namespace uref {

template<int L>
class RefCnnSlice;

template<>
class RefCnnSlice<0> {
public:
    bool Create() { return true; }
    void Destroy() {}

    // Output element (i_0 ... i_r-1) = input element (starts[a] + i_a·steps[a])
    // per axis a. `starts` and `steps` hold one entry per input axis. False,
    // with `out` untouched, for tensors not created or not dense, differing
    // ranks or data kinds, a kind without element size, rank 0, null arrays, a
    // zero step, or a start/step pair that leaves the input on some axis.
    bool Execute(CPUTensor& out, const CPUTensor& in, const long long* starts, const long long* steps) const;
};

// Merges the trailing axes that form one contiguous run of the source (step 1
// and, inside the outermost merged axis, whole axes) into one axis of both
// shapes. False, shapes unchanged, when fewer than two axes merge.
bool FlattenShapes(TensorShape& dstShape, TensorShape& srcShape, const long long* steps);

} // namespace uref
} // namespace kova
