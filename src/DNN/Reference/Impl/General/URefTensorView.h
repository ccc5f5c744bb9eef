#pragma once

// A flat, read-only description of a CPU tensor (extents, strides, element
// size, data address) that the type-erased data-movement algorithms work on,
// so their loops see plain integers and byte pointers.

#include "Foundation/KvTensor.h"

#include <cstdint>

namespace kova {
namespace uref {

struct RefTensorView {
    int rank = 0;
    int dims[MaxTensorDim] = {};
    int strides[MaxTensorDim] = {};
    int dataKind = 0;
    bool validKind = false; // data kind within 0 ... 12
    int elemSize = 0;       // bytes; 0 for "*", "fp*" and invalid kinds
    // Null when no memory is attached, and also when the memory does not reach
    // the last element the shape and strides address (a shape enlarged after
    // the memory was made): such a tensor is refused, never read or written.
    uint8_t* data = nullptr;
    bool outgrown = false; // memory attached but too small for the shape
    bool fullyPacked = false;
    int channels = 0; // logical channel count of a channel-blocked tensor

    bool Created() const { return data != nullptr; }
    // Product of the extents [begin, end), in 64 bits.
    int64_t Prod(int begin, int end) const {
        int64_t p = 1;
        for (int i = begin; i < end; ++i) p *= dims[i];
        return p;
    }
    int64_t ElementCount() const { return Prod(0, rank); }
};

RefTensorView ViewOf(const CPUTensor& tensor);

// ceil(c / b) for b >= 1.
inline int64_t CeilDiv(int64_t c, int64_t b) {
    return (c + b - 1) / b;
}

// Turns an axis that may count from the end into an index below `rank`;
// false for rank 0 and for axes outside [-rank, rank).
inline bool NormalizeAxis(int& axis, int rank) {
    if (rank <= 0 || axis < -rank || axis >= rank) return false;
    if (axis < 0) axis += rank;
    return true;
}

} // namespace uref
} // namespace kova
