#pragma once

// Byte-level moves shared by the type-erased data-movement algorithms: they
// move raw elements of 1, 2, 4 or 8 bytes, so one routine serves every data
// kind of that width.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kova {
namespace uref {

inline bool IsPowerOfTwo(int64_t v) {
    return v > 0 && (v & (v - 1)) == 0;
}

// Copies `bytes` bytes. A run of one element (1, 2, 4 or 8 bytes) becomes a
// single load and store instead of a call into the library's memcpy.
inline void MoveBytes(void* dst, const void* src, size_t bytes) {
    switch (bytes) {
    case 0: return;
    case 1: std::memcpy(dst, src, 1); return;
    case 2: std::memcpy(dst, src, 2); return;
    case 4: std::memcpy(dst, src, 4); return;
    case 8: std::memcpy(dst, src, 8); return;
    default: std::memcpy(dst, src, bytes); return;
    }
}

// Writes `count` elements of type T, each `value`.
template<typename T>
inline void FillTyped(T* dst, T value, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = value;
}

// Writes `count` copies of the `elemSize`-byte bit pattern at `pattern`.
// A pattern whose bytes are all equal (zero, all ones) is a byte fill.
inline void FillElements(void* dst, const void* pattern, int elemSize, size_t count) {
    const auto* p = static_cast<const uint8_t*>(pattern);
    bool uniform = true;
    for (int i = 1; i < elemSize; ++i) uniform = uniform && p[i] == p[0];
    if (uniform) {
        std::memset(dst, p[0], count * static_cast<size_t>(elemSize));
        return;
    }
    switch (elemSize) {
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        FillTyped(static_cast<uint16_t*>(dst), v, count);
        return;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        FillTyped(static_cast<uint32_t*>(dst), v, count);
        return;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        FillTyped(static_cast<uint64_t*>(dst), v, count);
        return;
    }
    default: {
        auto* d = static_cast<uint8_t*>(dst);
        for (size_t i = 0; i < count; ++i) std::memcpy(d + i * elemSize, p, elemSize);
        return;
    }
    }
}

} // namespace uref
} // namespace kova
