#pragma once

// The NumPy reference cases of this area (see make_reduction_refs.py): one
// line of cases.txt per case, with its input and output arrays.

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

// All cases of one family, arrays loaded. Records a test failure when the
// data cannot be read.
std::vector<RefCase> LoadRefCases(const std::string& family);

// Element-wise comparison of `got` (raw elements of the NumPy dtype of
// `expected`) with `expected`: integers exactly, fp32 within 1e-5 relative
// plus `absTol32`, fp16 within 2^-10 relative plus `absTol16`. NaNs must
// match NaNs. Reports at most a few mismatches, tagged with `what`.
void ExpectArrayNear(const std::string& what, const void* got, const NpyArray& expected,
                     double absTol32 = 1e-5, double absTol16 = 1e-3);

float HalfBitsToFloat(uint16_t h);
uint16_t FloatToHalfBits(float f);

} // namespace test
} // namespace kova
