#pragma once

// Checks shared by the SDK's custom operators.

#include <cstddef>
#include <vector>

namespace kova {
namespace dnn {

// True when `index` names an element of `list` (a negative index never does).
template<typename T>
inline bool IsIndexIn(int index, const std::vector<T>& list) {
    return index >= 0 && static_cast<size_t>(index) < list.size();
}

} // namespace dnn
} // namespace kova
