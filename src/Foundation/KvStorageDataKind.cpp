/*
 * Maps element data kinds to short names and tests a kind against a kind or a pattern.
 */
#include "Foundation/KvStorageDataKind.h"

namespace kova {

const char* GetStorageDataKindName(int kind) {
    static const char* const kNames[StorageDataKindCount] = {"*",   "fp*", "u8",  "u16",  "u32",  "u64", "s8",
                                                             "s16", "s32", "s64", "fp16", "fp32", "fp64"};
    // Negative and too-large kinds both give "Invalid" before indexing.
    if (kind < 0 || kind >= StorageDataKindCount) return "Invalid";
    return kNames[kind];
}

bool IsKindOf(int kind, int pattern) {
    if (kind < 0 || kind >= StorageDataKindCount) return false;
    if (pattern == StorageDataKindAny) return true;
    // "fp*" matches itself and the three float widths, never an integer kind.
    if (pattern == StorageDataKindAnyFloat) {
        return kind == StorageDataKindAnyFloat || kind == StorageDataKindFloat16 || kind == StorageDataKindFloat32 ||
               kind == StorageDataKindFloat64;
    }
    return kind == pattern;
}

} // namespace kova
