/*
 * Converts channel-first float data to and from NCS, NSC and NCScB tensors. GeometryOf reduces a
 * shape to N, C, the product of the spatial extents and the block count. OffsetOf maps each
 * channel-first (n, c, s) to its position in a layout, and both LayOutChannels and ReadChannels
 * loop over every element through that one mapping. FloatsOf and FloatsOfNpy widen fp16 data to
 * fp32.
 */
#include "ChannelLayouts.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Support/KvTestNpy.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

namespace {

struct Geometry {
    // s starts at 1 so that a rank-2 shape counts as one spatial element; blocks stays 0 unless
    // lanes is positive.
    int n = 0, c = 0, s = 1, blocks = 0;
};

Geometry GeometryOf(const std::vector<int>& shape, int lanes) {
    Geometry g;
    g.n = shape[0];
    g.c = shape[1];
    for (size_t i = 2; i < shape.size(); ++i) g.s *= shape[i];
    // Ceiling division: C = 5, lanes = 4 gives (5 + 3) / 4 = 2 blocks, leaving 3 padding lanes.
    g.blocks = lanes > 0 ? (g.c + lanes - 1) / lanes : 0;
    return g;
}

// Offset of channel-first element (n, c, s) in `layout`.
size_t OffsetOf(const Geometry& g, ChannelLayout layout, int lanes, int n, int c, int s) {
    switch (layout) {
    case ChannelLayout::NSC: return (size_t(n) * g.s + s) * g.c + c;
    // Example with blocks 2, s 3, lanes 4, element (0, 5, 1): ((0 * 2 + 1) * 3 + 1) * 4 + 1 = 17.
    case ChannelLayout::NCScB: return ((size_t(n) * g.blocks + c / lanes) * g.s + s) * lanes + c % lanes;
    default: return (size_t(n) * g.c + c) * g.s + s;
    }
}

} // namespace

const char* LayoutName(ChannelLayout layout) {
    switch (layout) {
    case ChannelLayout::NSC: return "NSC";
    case ChannelLayout::NCScB: return "NCScB";
    default: return "NCS";
    }
}

CPUTensor LayOutChannels(const std::vector<float>& values, const std::vector<int>& shape, ChannelLayout layout,
                         int lanes, EStorageDataKind kind) {
    const Geometry g = GeometryOf(shape, lanes);
    std::vector<int> physical = shape;
    PackingInfo packing;
    if (layout == ChannelLayout::NSC) {
        // The channel axis moves to the end, so (N, C, H, W) becomes (N, H, W, C).
        physical.erase(physical.begin() + 1);
        physical.push_back(g.c);
    } else if (layout == ChannelLayout::NCScB) {
        // The channel axis holds the block count, lanes are appended, and the packing keeps the
        // true C.
        physical[1] = g.blocks;
        physical.push_back(lanes);
        packing.channels = g.c;
    }
    size_t total = 1;
    for (int d : physical) total *= size_t(d);
    // The loops never write padding lanes, so those lanes keep this NaN.
    std::vector<float> laid(total, std::numeric_limits<float>::quiet_NaN());
    for (int n = 0; n < g.n; ++n) {
        for (int c = 0; c < g.c; ++c) {
            for (int s = 0; s < g.s; ++s)
                laid[OffsetOf(g, layout, lanes, n, c, s)] = values[(size_t(n) * g.c + c) * g.s + s];
        }
    }
    if (kind == StorageDataKindFloat16) return MakeHalfTensor(physical, laid, packing);
    return MakeTensorOf<float>(physical, StorageDataKindFloat32, laid, packing);
}

std::vector<float> FloatsOf(const CPUTensor& t) {
    if (t.DataKind() == StorageDataKindFloat16) return HalfValuesOf(t);
    return ValuesOf<float>(t);
}

std::vector<float> ReadChannels(const CPUTensor& t, const std::vector<int>& shape, ChannelLayout layout, int lanes,
                                bool* paddingZero) {
    const Geometry g = GeometryOf(shape, lanes);
    const std::vector<float> all = FloatsOf(t);
    std::vector<float> out(size_t(g.n) * g.c * g.s);
    for (int n = 0; n < g.n; ++n) {
        for (int c = 0; c < g.c; ++c) {
            for (int s = 0; s < g.s; ++s)
                out[(size_t(n) * g.c + c) * g.s + s] = all[OffsetOf(g, layout, lanes, n, c, s)];
        }
    }
    if (paddingZero != nullptr) {
        *paddingZero = true;
        if (layout == ChannelLayout::NCScB) {
            for (int n = 0; n < g.n; ++n) {
                // Only padding channels, from C up to blocks * lanes, are visited here.
                for (int c = g.c; c < g.blocks * lanes; ++c) {
                    for (int s = 0; s < g.s; ++s) {
                        const float v = all[OffsetOf(g, layout, lanes, n, c, s)];
                        *paddingZero = *paddingZero && v == 0.0f && !std::signbit(v);
                    }
                }
            }
        }
    }
    return out;
}

std::vector<float> FloatsOfNpy(const NpyArray& a) {
    std::vector<float> v;
    // "<f2" is NumPy's little-endian half dtype; any other dtype is read as float.
    if (a.dtype == "<f2") {
        for (uint16_t h : a.As<uint16_t>()) v.push_back(HalfBitsToFloat(h));
    } else {
        v = a.As<float>();
    }
    return v;
}

} // namespace test
} // namespace kova
