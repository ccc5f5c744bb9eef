#pragma once

#include <cstdint>

namespace kova {

// Element data kind of a tensor. "Any" and "any float" are patterns used by
// kernel registries and data-kind inference; they have no element size.
enum EStorageDataKind : int32_t {
    StorageDataKindAny = 0,      // "*"
    StorageDataKindAnyFloat = 1, // "fp*"
    StorageDataKindUInt8 = 2,
    StorageDataKindUInt16 = 3,
    StorageDataKindUInt32 = 4,
    StorageDataKindUInt64 = 5,
    StorageDataKindInt8 = 6,
    StorageDataKindInt16 = 7,
    StorageDataKindInt32 = 8,
    StorageDataKindInt64 = 9,
    StorageDataKindFloat16 = 10,
    StorageDataKindFloat32 = 11,
    StorageDataKindFloat64 = 12,
    StorageDataKindCount
};

struct StorageDataKindInfo {
    // Bytes per element, indexed by kind 0 … 12 (0 for the two patterns).
    static constexpr int ElementSize[StorageDataKindCount] = {0, 0, 1, 2, 4, 8, 1, 2, 4, 8, 2, 4, 8};

    // The element size of any int, 0 outside the enumeration.
    static constexpr int GetElementSize(int kind) {
        return kind >= 0 && kind < StorageDataKindCount ? ElementSize[kind] : 0;
    }
};

// "*", "fp*", "u8", "u16", "u32", "u64", "s8", "s16", "s32", "s64", "fp16",
// "fp32", "fp64"; "Invalid" outside the enumeration.
const char* GetStorageDataKindName(int kind);

// Whether `kind` matches `pattern`: pattern 0 matches every kind, 1 every
// float kind (and 1 itself), any other pattern only itself. False for kinds
// outside the enumeration.
bool IsKindOf(int kind, int pattern);

} // namespace kova
