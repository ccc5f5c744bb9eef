#pragma once

// NumPy reference cases written by a test area's reference script: one line
// per case in a list file ("<family> <case> nin=.. nout=.. key=value ..."),
// with its arrays in <case>.in<i>.npy and <case>.out<i>.npy beside it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Support/KvTestNpy.h"

namespace kova {
namespace test {

struct RefCase {
    std::string family;
    std::string name;
    std::map<std::string, std::string> attrs;
    std::vector<NpyArray> inputs;
    std::vector<NpyArray> outputs;

    bool Has(const std::string& key) const { return attrs.count(key) != 0; }
    int Int(const std::string& key, int fallback = 0) const;
    float Float(const std::string& key, float fallback = 0) const;
    std::string Str(const std::string& key, const std::string& fallback = "") const;
    // A comma-separated integer list; "none" or a missing key give an empty list.
    std::vector<int> Ints(const std::string& key) const;
};

// All cases of one family listed in `listFile` under `dataDir`, arrays
// loaded. Records a test failure when the data cannot be read.
std::vector<RefCase> LoadRefCases(const char* dataDir, const std::string& listFile, const std::string& family);

#ifdef KOVA_TEST_DATA_DIR
// The calling area's own data, listed in cases.txt or another list file.
inline std::vector<RefCase> LoadRefCases(const std::string& family, const std::string& listFile = "cases.txt") {
    return LoadRefCases(KOVA_TEST_DATA_DIR, listFile, family);
}
#endif

// Element-wise comparison of `got` (raw elements of the NumPy dtype of
// `expected`) with `expected`: integers exactly, fp32 within 1e-5 relative
// plus `absTol32`, fp16 within 2^-10 relative plus `absTol16`. NaNs must
// match NaNs. Reports at most a few mismatches, tagged with `what`.
void ExpectArrayNear(const std::string& what, const void* got, const NpyArray& expected, double absTol32 = 1e-5,
                     double absTol16 = 1e-3);

float HalfBitsToFloat(uint16_t h);
uint16_t FloatToHalfBits(float f);

} // namespace test
} // namespace kova
