#pragma once

// One tolerance policy for every numerical test:
//   integers and pure relayouts (copies, permutes, packing) compare exactly;
//   fp32 compares relative to the expected value, |got - want| <= abs + rel * |want|;
//   fp16 the same with looser bounds (half has 11 significant bits).
// A test that needs more slack for a long reduction scales the policy with
// Scaled(n), so the reason is visible where the check is made. NaN matches
// only NaN; infinities match only the same infinity.
//
//   EXPECT_TRUE(test::ValuesMatch(got, want, test::ToleranceFor(kind).Scaled(K),
//                                 test::CompareContext{{M, N}, "row-major", kind}));
//
// A failure names the first few differing elements: index, expected, got,
// then the shape, layout and data kind of the compared data.

#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kova {
namespace test {

struct Tolerance {
    bool exact = true;
    double rel = 0.0;
    double abs = 0.0;

    static Tolerance Exact() { return Tolerance(); }
    static Tolerance Relative(double rel, double abs) { return Tolerance{false, rel, abs}; }

    // Both bounds times `factor` (e.g. the length of a sum); exact stays exact.
    Tolerance Scaled(double factor) const { return exact ? *this : Tolerance{false, rel * factor, abs * factor}; }
    bool Accepts(double got, double want) const;
};

// Relative bounds of the floating-point kinds.
constexpr double kFp32Rel = 1e-5, kFp32Abs = 1e-6;
constexpr double kFp16Rel = 4e-3, kFp16Abs = 1e-3;

// The policy for data of `kind`; exact for integer kinds and whenever the
// operation only moves elements (`relayout`).
Tolerance ToleranceFor(EStorageDataKind kind, bool relayout = false);

// What the compared data is, for the failure text.
struct CompareContext {
    std::vector<int64_t> shape;
    std::string layout = "dense";
    EStorageDataKind kind = StorageDataKindFloat32;
    std::string what; // optional: the case or output name
};

std::string DescribeContext(const CompareContext& context);

// Compares element by element, reporting at most `maxReported` differences.
::testing::AssertionResult ValuesMatch(const std::vector<double>& got, const std::vector<double>& want,
                                       const Tolerance& tolerance, const CompareContext& context, int maxReported = 5);

// Plain values (float, integers) widened to double, for ValuesMatch.
template<typename T>
std::vector<double> Widened(const std::vector<T>& values) {
    return std::vector<double>(values.begin(), values.end());
}

// The elements of a dense CPU tensor widened to double (fp16 through its bits,
// integers exactly up to 2^53).
std::vector<double> WidenedValues(const CPUTensor& t);

// Compares two dense tensors of the same kind and shape with the policy for
// that kind (or the given tolerance); `layout` names their layout.
::testing::AssertionResult TensorsMatch(const CPUTensor& got, const CPUTensor& want, bool relayout = false,
                                        const std::string& layout = "dense");
::testing::AssertionResult TensorsMatch(const CPUTensor& got, const CPUTensor& want, const Tolerance& tolerance,
                                        const std::string& layout = "dense");

} // namespace test
} // namespace kova
