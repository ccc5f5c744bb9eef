#pragma once

// How the channel-blocked 2-D pooling kernels walk the output columns of one
// row. [begin, end) is the range whose windows need no column test
// (CalculateFilterOutputRangeForNoPadding); neither bound is clamped.
//
// The 3x3 and 2x2 stride-2 kernels go in four stages:
//   a  tested pairs from column 0 while the pair starts before `begin` and
//      ends within the row;
//   b  untested groups of four while the group ends at or before `end`, only
//      when stage a reached `begin` (a row too narrow for another pair skips
//      the interior);
//   c  tested pairs while the pair ends within the row;
//   d  one tested column when one is left.
// The generic kernels test every column of the borders one at a time and run
// the interior four, then one, at a time.
//
// No NEON here: the plan is shared by every element type and by the tests.

#include <algorithm>

namespace kova {
namespace uarm {

struct PoolColumnStages {
    int aEnd; // stage a covers [0, aEnd)
    int bEnd; // stage b [aEnd, bEnd)
    int cEnd; // stage c [bEnd, cEnd)
    int dEnd; // stage d [cEnd, dEnd); dEnd is the row's width
};

inline PoolColumnStages PlanPoolColumnStages(int begin, int end, int outW) {
    PoolColumnStages s{};
    int i = 0;
    if (outW >= 2 && begin >= 1) {
        while (i < begin && i + 2 <= outW) i += 2;
    }
    s.aEnd = i;
    if (i >= begin) {
        while (i + 4 <= end) i += 4;
    }
    s.bEnd = i;
    while (i + 2 <= outW) i += 2;
    s.cEnd = i;
    if (i < outW) ++i;
    s.dEnd = i;
    return s;
}

// The generic kernels' split: leading border [0, leadEnd), interior
// [leadEnd, interiorEnd), trailing border [interiorEnd, outW).
struct PoolColumnSplit {
    int leadEnd;
    int interiorEnd;
};

inline PoolColumnSplit SplitPoolColumns(int begin, int end, int outW) {
    const int leadEnd = std::max(0, std::min(begin, outW));
    const int interiorEnd = std::max(leadEnd, std::min(std::max(begin, end), outW));
    return {leadEnd, interiorEnd};
}

// The taps k in [0, kernel) of a window starting at `origin` with `dilation`
// that fall in [0, size): a contiguous run [first, last).
inline void InsideTaps(int origin, int kernel, int dilation, int size, int& first, int& last) {
    first = origin >= 0 ? 0 : (-origin + dilation - 1) / dilation;
    last = size - origin <= 0 ? 0 : std::min(kernel, (size - origin + dilation - 1) / dilation);
    if (last < first) last = first;
}

// The divisor's factor along one axis: the taps inside the input, or, with
// counted padding, the window positions before the end of the padded extent.
inline int PoolDivisorTaps(bool countIncludePad, int origin, int kernel, int dilation, int size, int padAfter) {
    if (countIncludePad) return std::min(kernel, std::max(0, size + padAfter - origin));
    int first = 0, last = 0;
    InsideTaps(origin, kernel, dilation, size, first, last);
    return last - first;
}

} // namespace uarm
} // namespace kova
