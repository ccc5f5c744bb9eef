#pragma once

// Reference shape tables written by make_shape_refs.py: every shape is its
// rank followed by 8 sizes, so all rows of a table have one width.

#include <cstdint>
#include <string>
#include <vector>

#include "DNN/KvDnnSizeLimitedArray.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace dnn {
namespace test {

// The shape stored at `at` (its rank) and the sizes after it.
inline DnnSizeLimitedArray<int, 8> RowShape(const std::vector<int64_t>& rows, size_t at) {
    DnnSizeLimitedArray<int, 8> shape;
    for (int64_t i = 0; i < rows[at] && i < 8; ++i) shape.PushBack(static_cast<int>(rows[at + 1 + i]));
    return shape;
}

// "(2,3,4)", "()" for a scalar: readable in failure messages.
inline std::string ShapeText(const DnnSizeLimitedArray<int, 8>& s) {
    std::string out = "(";
    for (int i = 0; i < s.Size(); ++i) out += (i ? "," : "") + std::to_string(s[i]);
    return out + ")";
}

// The int64 rows of one table of the area's reference data.
inline std::vector<int64_t> LoadShapeTable(const char* name) {
    ::kova::test::NpyArray table;
    if (!::kova::test::LoadNpy(::kova::test::TestDataPath(KOVA_TEST_DATA_DIR, name), table)) return {};
    return table.As<int64_t>();
}

} // namespace test
} // namespace dnn
} // namespace kova
