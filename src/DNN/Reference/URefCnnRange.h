#pragma once

// Reference Range: fills the output with start, start + delta, ... for as
// many elements as ceil((limit - start) / delta), at least 0. The graph's
// shape inference sized the output from the same three values; the count is
// computed again here and an output of another length is refused.

#include "Foundation/KvTensor.h"

#include <cstdint>

namespace kova {
namespace uref {

// Number of elements of an integer range: max(ceil((limit - start) / delta), 0)
// computed without overflow for every 64-bit value, clamped to INT64_MAX.
// The same count for rising and falling ranges (Range(5, 1, -1) has 4
// elements: 5, 4, 3, 2). False for a zero delta.
bool RangeElementCount(int64_t start, int64_t limit, int64_t delta, int64_t& count);

class RefCnnRange {
public:
    // `start`, `limit` and `delta` hold one element each, of the output's data
    // kind (s32, s64 or fp32); the output may have any shape and is written in
    // row-major order. False, with `out` untouched, for a tensor not created,
    // an operand of another data kind or element count, another output kind,
    // a zero integer delta, or an output length that is not the range's count.
    bool Execute(CPUTensor& out, const CPUTensor& start, const CPUTensor& limit, const CPUTensor& delta) const;
};

} // namespace uref
} // namespace kova
