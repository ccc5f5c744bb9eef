#pragma once

// Images for the ARM image conversion tests. A case is run on a source held
// in an exactly sized heap buffer (a read past the last row's pixels is an
// ASan error) and a destination with guard bytes around it and a fill value
// in every byte the conversion must not write (row padding), and compared
// byte for byte with a scalar model written into a copy of the same
// destination, so values match bit for bit and padding must stay as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PP/ArmPP/ArmDIP/UArmDIPTypes.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace test {

// Element positions of the colours in a pixel of an ARM format kind.
inline int ChannelsOf(int kind) { return (kind == 1 || kind == 3) ? 4 : 3; }
inline int PositionOf(int kind, int colour) { // colour 0 red, 1 green, 2 blue
    if (colour == 1) return 1;
    const bool bgr = kind >= 2;
    return (colour == 0) == bgr ? 2 : 0;
}

// One image: `height` rows of `stride` bytes, the last row only as long as
// its pixels.
struct DipImageShape {
    int width = 0, height = 0, elemsPerPixel = 1, elemSize = 1, padBytes = 0;
    int RowBytes() const { return width * elemsPerPixel * elemSize; }
    int Stride() const { return RowBytes() + padBytes; }
    size_t Bytes() const { return height == 0 ? 0 : size_t(height - 1) * Stride() + RowBytes(); }
};

// A source image of values from `make(i)` for element i (in storage order),
// in an exactly sized buffer.
template<typename T, typename Make>
std::vector<uint8_t> MakeSource(const DipImageShape& shape, const Make& make) {
    std::vector<uint8_t> bytes(shape.Bytes(), 0x5A);
    size_t i = 0;
    for (int r = 0; r < shape.height; ++r) {
        T* row = reinterpret_cast<T*>(bytes.data() + size_t(r) * shape.Stride());
        for (int x = 0; x < shape.width * shape.elemsPerPixel; ++x) row[x] = make(i++);
    }
    return bytes;
}

// Pseudo-random values, the same on every platform.
struct DipRandom {
    uint32_t state;
    explicit DipRandom(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    uint8_t Byte() { return uint8_t(Next()); }
    // Mostly 0..255 with fractions, some out of range, some exact halves.
    float Intensity() {
        const uint32_t v = Next();
        if (v % 7 == 0) return float(int(v % 512)) * 0.5f; // halves: ties
        return float(int(v % 700) - 120) + float(v % 1000) / 1000.f;
    }
};

constexpr uint8_t kDipFill = 0xCD;

// Runs `convert(dstPtr, dstStride)` on a filled, guarded destination and
// `model(dstPtr, dstStride)` on a copy; the two must agree byte for byte.
template<typename Convert, typename Model>
::testing::AssertionResult DestinationMatches(const DipImageShape& dst, const Convert& convert, const Model& model) {
    GuardedBuffer<uint8_t> got(dst.Bytes(), kDipFill);
    std::vector<uint8_t> want(dst.Bytes() + 16, kDipFill); // room for an empty image's pointer
    convert(got.data(), dst.Stride());
    model(want.data(), dst.Stride());
    auto guards = got.GuardsIntact("destination");
    if (!guards) return guards;
    for (size_t i = 0; i < dst.Bytes(); ++i) {
        if (got[i] != want[i]) {
            const int row = int(i / dst.Stride()), col = int(i % dst.Stride());
            return ::testing::AssertionFailure()
                   << "destination byte " << i << " (row " << row << ", byte " << col << " of " << dst.RowBytes()
                   << " written): got 0x" << std::hex << int(got[i]) << ", want 0x" << int(want[i]) << std::dec
                   << (col >= dst.RowBytes() ? " (row padding must stay untouched)" : "");
        }
    }
    return ::testing::AssertionSuccess();
}

template<typename T>
inline T ReadAt(const uint8_t* image, int stride, int row, int element) {
    T v;
    std::memcpy(&v, image + size_t(row) * stride + size_t(element) * sizeof(T), sizeof(T));
    return v;
}
template<typename T>
inline void WriteAt(uint8_t* image, int stride, int row, int element, T v) {
    std::memcpy(image + size_t(row) * stride + size_t(element) * sizeof(T), &v, sizeof(T));
}

} // namespace test
} // namespace kova
