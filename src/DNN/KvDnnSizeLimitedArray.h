#pragma once

#include "Foundation/KvTensorShape.h"

namespace kova {
namespace dnn {

// Bounded arrays of the graph's parameter records and shapes: a 32-bit count
// followed by room for N entries (N = 8 for shapes and axis lists).
template<typename T, int N>
using DnnSizeLimitedArray = kova::SizeLimitedArray<T, int, N>;

// Capacity of the ElementWise coefficient list.
constexpr int MaxSerializableArraySize = 32;

} // namespace dnn
} // namespace kova
