#pragma once

// Reads the NumPy .npy files that the tests' reference scripts write. Only
// what those scripts produce is accepted: little-endian or byte-sized dtypes,
// C order. Independent of the library's own NumPy reader on purpose, so the
// reference data does not pass through the code under test.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kova {
namespace test {

struct NpyArray {
    std::string dtype;          // e.g. "<f4", "<f2", "|i1", "<i8"
    std::vector<int64_t> shape; // outermost axis first; empty for a scalar
    std::vector<uint8_t> bytes; // raw element bytes, C order

    int64_t ElementCount() const;

    // Elements reinterpreted as T; fails the calling test when sizes disagree.
    template<typename T>
    std::vector<T> As() const {
        std::vector<T> out(bytes.size() / sizeof(T));
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }
};

// Loads `path`; on any problem records a gtest failure and returns false.
bool LoadNpy(const std::string& path, NpyArray& out);

// Path of a file made by the area's reference script (KOVA_TEST_DATA_DIR).
std::string TestDataPath(const char* dataDir, const std::string& name);

} // namespace test
} // namespace kova
