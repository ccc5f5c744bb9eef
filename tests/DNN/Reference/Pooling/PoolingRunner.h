#pragma once

// Runs the reference pooling classes from one description of the call, so a
// table of cases can cover every layout and element type.

#include "Foundation/KvTensor.h"

namespace kova {
namespace test {

enum class EPoolLayout { NCS = 1, NSC = 2, NCScB = 7 };

struct PoolCall {
    int dims = 2; // 1 or 2 spatial axes
    EPoolLayout layout = EPoolLayout::NCS;
    bool half = false;      // fp16 classes, else fp32
    int kind = 0;           // 0 average, 1 max
    int kernel[2] = {1, 1}; // (H, W) for 2-D; [0] for 1-D
    int stride[2] = {1, 1};
    int dilation[2] = {1, 1};
    int pads[4] = {0, 0, 0, 0}; // top, bottom, left, right; 1-D: begin, end
    bool countIncludePad = false;
};

bool RunPool(const PoolCall& call, CPUTensor& out, const CPUTensor& in);
bool RunGlobalPool(EPoolLayout layout, bool half, int kind, CPUTensor& out, const CPUTensor& in);

} // namespace test
} // namespace kova
