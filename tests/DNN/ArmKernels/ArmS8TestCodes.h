#pragma once

// The int8 data the ARM int8 kernel tests drive their kernels with and
// compare them by: random codes and floats from a seed, NSC codes grouped
// into channel blocks of four by the library's own re-layout and back, a
// code's value under a per-tensor quantisation, and the one-code tolerance
// the int8 outputs are held to against the float reference.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "Foundation/KvDevice.h"
#include "Foundation/KvTensor.h"
#include "Foundation/TensorOp/ToBlockedTensor.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

// `n` codes drawn uniformly from [lo, hi].
inline std::vector<int8_t> RandomCodes(size_t n, uint32_t seed, int lo = -128, int hi = 127) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, hi);
    std::vector<int8_t> v(n);
    for (auto& x : v) x = static_cast<int8_t>(dist(rng));
    return v;
}

// `n` floats drawn uniformly from [lo, hi).
inline std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo, float hi) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

// NSC codes [N, S..., C] grouped into [N, S..., ceil(C / 4), 4] by the
// library's re-layout, the channel count in the packing.
inline CPUTensor Grouped(const std::vector<int>& shape, const std::vector<int8_t>& codes) {
    const CPUTensor plain = MakeTensorOf<int8_t>(shape, StorageDataKindInt8, codes);
    CPUTensor grouped;
    const bool made = NSC2NSCcBHelper<CPUTensor, CPUTensor>::Apply(4, grouped, plain,
                                                                   KvDevice::CPUDevice::DefaultDevice(), PackingInfo());
    EXPECT_TRUE(made);
    return grouped;
}

// The real channels of a grouped tensor, in NSC order.
inline std::vector<int8_t> Ungrouped(const CPUTensor& grouped) {
    CPUTensor plain;
    const bool made = NSCcB2NSCHelper<CPUTensor, CPUTensor>::Apply(plain, grouped, grouped.Packing().channels,
                                                                   KvDevice::CPUDevice::DefaultDevice(), PackingInfo());
    EXPECT_TRUE(made);
    return ValuesOf<int8_t>(plain);
}

// The value of code `v` under a per-tensor quantisation `q` (any type with
// `scale` and `zeroPoint`).
template<typename Quant>
double DequantiseOne(int8_t v, const Quant& q) {
    return (static_cast<int>(v) - q.zeroPoint) * static_cast<double>(q.scale);
}

// Every code of `got` within one of `want`; the first that is not, named.
inline ::testing::AssertionResult WithinOneCode(const std::vector<int8_t>& got, const std::vector<int8_t>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::abs(int(got[i]) - int(want[i])) > 1) {
            return ::testing::AssertionFailure() << "element " << i << ": " << int(got[i]) << ", expected "
                                                 << int(want[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace test
} // namespace kova
