#pragma once

// The stored form of the int8 channel-last tensors whose channels come in
// groups of four (NWCc4 [N, W, ceil(C / 4), 4], NHWCc4 [N, H, W, ceil(C / 4),
// 4]), as the kernels of this folder check their run's tensors against the
// sizes they hand a primitive: a tensor of another form would let the
// primitive read or write past it.

#include <initializer_list>

#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

// Groups of four that hold `channels` channels.
inline int ChannelGroups(int channels) {
    return channels / 4 + (channels % 4 != 0 ? 1 : 0);
}

// Whether `t` is of rank `rank` with a last extent of 4.
inline bool IsGroupedForm(const CPUTensor& t, int rank) {
    return t.Rank() == rank && t.Shape()[rank - 1] == 4;
}

// Whether `t` is exactly the grouped form of the pixel extents `pixels`
// (N first) with `channels` channels.
inline bool HoldsGroupedPixels(const CPUTensor& t, std::initializer_list<int> pixels, int channels) {
    const int rank = static_cast<int>(pixels.size()) + 2;
    if (!IsGroupedForm(t, rank)) return false;
    int i = 0;
    for (int extent : pixels) {
        if (t.Shape()[i++] != extent) return false;
    }
    return t.Shape()[rank - 2] == ChannelGroups(channels);
}

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova
