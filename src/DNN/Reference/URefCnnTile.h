#pragma once

// Reference Tile: the output repeats the input along every axis, as many
// times as the output extent holds the input extent (shape inference turned
// the repeats into the output shape). Elements move as raw bytes.

#include "DNN/Reference/Impl/General/URefTensorView.h"

namespace kova {
namespace uref {

class RefCnnTile {
public:
    // Output element (o_0 ... o_r-1) = input element (o_0 mod X_0 ... ), X the
    // input extents. False, before any write, for tensors not created or not
    // dense, differing data kinds or ranks, a kind without element size, an
    // input extent of 0 or an output extent that is not a multiple of it.
    // A rank-0 tensor is copied.
    bool Execute(CPUTensor& out, const CPUTensor& in) const;
};

} // namespace uref
} // namespace kova
