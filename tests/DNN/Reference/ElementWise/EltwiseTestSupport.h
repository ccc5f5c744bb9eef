/*
 * Builds CPU tensors for the element-wise tests and checks operator output against NumPy reference
 * data. ReadManifest lists the cases of a family, and Load reads each "<case>.<role>.npy" file
 * from KOVA_TEST_DATA_DIR. FromNpy turns the array into a tensor using ShapeOf and KindOfDtype.
 * After the operator runs, Elements reads the output back, or ExpectMatches compares it with the
 * expected array. Values always move as raw bytes through memcpy, so the C++ type used must match
 * the tensor's storage kind, for example uint16_t bits for Float16 storage.
 */
#pragma once

// Helpers of the element-wise tests: tensors from NumPy arrays and literal
// values, the manifests of the reference script, and comparisons with a
// tolerance in units in the last place.

#include "Foundation/KvFloat.h"
#include "Foundation/KvTensor.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTensors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kova {
namespace test {

// Every manifest and .npy path is resolved under KOVA_TEST_DATA_DIR.
inline std::string EltwiseData(const std::string& name) {
    return TestDataPath(KOVA_TEST_DATA_DIR, name);
}

// Manifest lines of one family, split at blanks.
inline std::vector<std::vector<std::string>> ReadManifest(const std::string& family) {
    std::vector<std::vector<std::string>> lines;
    // If the file cannot be opened, getline fails at once and an empty list is returned, which is
    // why callers assert the list is not empty.
    std::ifstream in(EltwiseData(family + ".txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> tokens;
        std::string w;
        while (words >> w) tokens.push_back(w);
        // Blank or all-whitespace lines give no tokens and are skipped, so they never become empty
        // cases.
        if (!tokens.empty()) lines.push_back(tokens);
    }
    return lines;
}

inline TensorShape ShapeOf(const NpyArray& a) {
    TensorShape s;
    // Each int64 dimension is narrowed to int; a 0-d array gives an empty shape, i.e. a scalar
    // tensor.
    for (int64_t d : a.shape) s.PushBack(static_cast<int>(d));
    return s;
}

// A dense tensor with fresh memory, zero-filled; `channels` sets the true
// channel count of a blocked tensor.
inline CPUTensor MakeTensor(const TensorShape& shape, EStorageDataKind kind, int channels = 0) {
    CPUTensor t;
    PackingInfo packing;
    packing.channels = channels;
    // A failed Create is a non-fatal expectation, and the tensor comes back uncreated; the memset
    // below is then skipped.
    EXPECT_TRUE(t.Create(KvDevice::CPUDevice::DefaultDevice(), shape, kind, packing));
    // The zero fill makes unset inputs such as x4 and z3 in the tests read as zeros instead of
    // leftover memory.
    if (t.IsCreated()) std::memset(t.Data(), 0, t.GetStorage().Size());
    return t;
}

template<typename T>
CPUTensor MakeTensor(const TensorShape& shape, EStorageDataKind kind, const std::vector<T>& values) {
    CPUTensor t = MakeTensor(shape, kind);
    // A count mismatch is reported but not fatal; values are copied as bytes, so T must be the
    // storage element type.
    EXPECT_EQ(static_cast<int64_t>(values.size()), t.ElementCount());
    if (t.IsCreated() && !values.empty()) std::memcpy(t.Data(), values.data(), values.size() * sizeof(T));
    return t;
}

inline CPUTensor FromNpy(const NpyArray& a) {
    CPUTensor t = MakeTensor(ShapeOf(a), KindOfDtype(a.dtype));
    // The array's bytes are copied into the tensor in order, unchanged.
    if (t.IsCreated() && !a.bytes.empty()) std::memcpy(t.Data(), a.bytes.data(), a.bytes.size());
    return t;
}

inline NpyArray Load(const std::string& caseName, const std::string& role) {
    NpyArray a;
    // For example, Load("case", "in0") reads "case.in0.npy".
    LoadNpy(EltwiseData(caseName + "." + role + ".npy"), a);
    return a;
}

inline std::vector<uint16_t> HalfBits(const std::vector<float>& values) {
    std::vector<uint16_t> bits;
    // Bit patterns are returned instead of floats so MakeTensor<uint16_t> can copy them straight
    // into a Float16-kind tensor.
    for (float v : values) bits.push_back(KvFloat::Float16(v).Bits());
    return bits;
}

template<typename T>
std::vector<T> Elements(const CPUTensor& t) {
    std::vector<T> v(static_cast<size_t>(t.ElementCount()));
    // T may differ from the stored type when only bits are wanted, e.g. uint32_t to read float
    // storage as bit patterns.
    if (!v.empty()) std::memcpy(v.data(), t.Data(), v.size() * sizeof(T));
    return v;
}

// Distance in representable values between two floats of the same sign
// class (ordered bit patterns); NaN matches only NaN.
inline int64_t UlpDistance32(float a, float b) {
    // x != x holds only for NaN: two NaNs count as distance 0, and one NaN against a number counts
    // as the maximum distance.
    if (a != a || b != b) return (a != a && b != b) ? 0 : INT64_MAX;
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // Negative patterns are mapped to INT32_MIN - bits so values lie on one ordered line: -0.0f
    // (0x80000000) maps to 0, the same as +0.0f, and 0x80000001 maps to -1, one step below zero;
    // int64 keeps the subtraction from overflowing.
    const int64_t oa = ia < 0 ? int64_t(INT32_MIN) - ia : ia;
    const int64_t ob = ib < 0 ? int64_t(INT32_MIN) - ib : ib;
    return oa > ob ? oa - ob : ob - oa;
}
inline int64_t UlpDistance16(uint16_t a, uint16_t b) {
    // A half is NaN when its exponent bits are all ones and its mantissa is nonzero; infinities
    // have a zero mantissa and are compared as numbers.
    const bool nanA = (a & 0x7C00) == 0x7C00 && (a & 0x3FF) != 0;
    const bool nanB = (b & 0x7C00) == 0x7C00 && (b & 0x3FF) != 0;
    if (nanA || nanB) return nanA && nanB ? 0 : INT64_MAX;
    // A negative half maps to minus its magnitude, so 0x8000 (-0) and 0x0000 (+0) both give 0.
    const int32_t oa = (a & 0x8000) ? -int32_t(a & 0x7FFF) : int32_t(a);
    const int32_t ob = (b & 0x8000) ? -int32_t(b & 0x7FFF) : int32_t(b);
    return oa > ob ? oa - ob : ob - oa;
}

// Expects the tensor's elements to equal the array's: integers exactly,
// floats within `ulps` units in the last place (NaN matches NaN).
inline void ExpectMatches(const CPUTensor& got, const NpyArray& want, int ulps, const std::string& what) {
    // A failed ASSERT here returns only from this helper, and the calling test then continues.
    ASSERT_EQ(got.ElementCount(), want.ElementCount()) << what;
    ASSERT_EQ(got.DataKind(), KindOfDtype(want.dtype)) << what;
    const int64_t n = want.ElementCount();
    // Both views are built up front, and only the one matching the output kind is read.
    const std::vector<float> want32 = want.As<float>();
    const std::vector<uint16_t> want16 = want.As<uint16_t>();
    int failures = 0;
    // Reporting stops after five mismatches to keep the log short.
    for (int64_t i = 0; i < n && failures < 5; ++i) {
        std::ostringstream where;
        where << what << " element " << i;
        switch (got.DataKind()) {
        case StorageDataKindFloat32: {
            const float g = got.DataAs<float>()[i];
            const float w = want32[i];
            if (UlpDistance32(g, w) > ulps) {
                ADD_FAILURE() << where.str() << ": got " << g << ", want " << w;
                ++failures;
            }
            break;
        }
        case StorageDataKindFloat16: {
            const uint16_t g = got.DataAs<uint16_t>()[i];
            const uint16_t w = want16[i];
            if (UlpDistance16(g, w) > ulps) {
                ADD_FAILURE() << where.str() << ": got " << KvFloat::Float16::FromBits(g).ToFloat() << " (0x"
                              << std::hex << g << "), want " << KvFloat::Float16::FromBits(w).ToFloat() << " (0x" << w
                              << ")";
                ++failures;
            }
            break;
        }
        default: {
            // For other kinds, the element size comes from total bytes over count, e.g. 1 for
            // int8, and elements are compared byte for byte.
            const size_t size = want.bytes.size() / static_cast<size_t>(n);
            if (std::memcmp(got.DataAs<uint8_t>() + i * size, want.bytes.data() + i * size, size) != 0) {
                int64_t g = 0, w = 0;
                // The differing bytes are copied into zeroed int64 values only for printing.
                std::memcpy(&g, got.DataAs<uint8_t>() + i * size, size);
                std::memcpy(&w, want.bytes.data() + i * size, size);
                ADD_FAILURE() << where.str() << ": got bits " << g << ", want " << w;
                ++failures;
            }
        }
        }
    }
}

} // namespace test
} // namespace kova
