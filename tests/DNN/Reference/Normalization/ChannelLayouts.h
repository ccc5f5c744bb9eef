#pragma once

// Channel-first (N, C, spatial ...) data laid out as NCS, NSC or NCScB test
// tensors and read back, by plain index loops independent of the library's
// relayout helpers. Padding lanes of blocked inputs hold NaN, so a kernel
// that reads them shows it in its statistics.

#include <vector>

#include "Foundation/KvTensor.h"

namespace kova {
namespace test {

enum class ChannelLayout { NCS, NSC, NCScB };

const char* LayoutName(ChannelLayout layout);

// `values` in channel-first order of `shape` (rank >= 3), stored with the
// data kind `kind` (fp32 or fp16) in `layout`; `lanes` is the block size B of
// NCScB, whose shape becomes (N, ceil(C / B), spatial ..., B) with C in the
// packing.
CPUTensor LayOutChannels(const std::vector<float>& values, const std::vector<int>& shape, ChannelLayout layout,
                         int lanes, EStorageDataKind kind);

// A tensor made by LayOutChannels (or an output of the same form) back in
// channel-first order as fp32 values. For NCScB, `paddingZero` tells whether
// every padding lane holds +0.
std::vector<float> ReadChannels(const CPUTensor& t, const std::vector<int>& shape, ChannelLayout layout, int lanes,
                                bool* paddingZero = nullptr);

// Elements of an fp32 or fp16 tensor as fp32.
std::vector<float> FloatsOf(const CPUTensor& t);

// The float values of an fp32 or fp16 NumPy array.
std::vector<float> FloatsOfNpy(const struct NpyArray& a);

} // namespace test
} // namespace kova
