#pragma once

// Integer range of int8 affine quantisation, x ~ (q - zeroPoint) * scale.

namespace kova {
namespace dnn {

struct DnnQuantRange {
    int bitDepth;  // bits of the quantised values, valid 0..8
    int fullRange; // non-zero: qmin = -2^(bitDepth-1); zero: one higher (symmetric)

    // bitDepth (unsigned) at most 8; logs "Illegal parameter: ..." at ERROR otherwise.
    bool Validate() const;
    // 2^(bitDepth-1) - 1. Bit depth 0 has no values: qmax 0 and qmin 0, so
    // every quantised value collapses to 0 instead of shifting by a negative count.
    int QMax() const;
    int QMin() const;
};

} // namespace dnn
} // namespace kova
