#pragma once

// Reference Expand: broadcasts the input to the output's shape (the graph's
// shape inference fixed that shape; this algorithm takes it from the output).
// Shapes align at their last axis, the input taking leading sizes of 1. Raw
// elements of 1, 2, 4 or 8 bytes move unchanged, so one routine serves every
// data kind of a width.

#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

class RefCnnExpand {
public:
    // False, with `out` untouched, for tensors not created (or whose memory is
    // smaller than their shape) or not dense, differing data kinds, a kind
    // without element size, an input of higher rank than the output, or an
    // input size that is neither 1 nor the output's size on its axis.
    bool Execute(CPUTensor& out, const CPUTensor& in) const;
};

} // namespace uref
} // namespace kova
