#pragma once

// The base of builder-style testers for a family of kernels (every member
// computes the same thing for another shape, layout, data kind or ISA). A
// family's tester holds the case as chained setters, makes the inputs, runs
// the member under test on guarded buffers and compares it with an
// independent computation under the shared tolerance policy:
//
//   CpuGemmTester().M(9).N(17).K(11).TransB(true).Beta(0.5f).Test(CpuGemm<float>);
//
// A family tester derives from FamilyTester<Itself> and adds the setters of
// its case and one Test(member) per member signature. Here live the parts
// every family shares: data kind, seed, value range and tolerance.

#include "Support/KvTestRandom.h"
#include "Support/KvTestTolerance.h"

#include <cstdint>
#include <random>
#include <vector>

namespace kova {
namespace test {

template<typename Derived>
class FamilyTester {
public:
    Derived& Kind(EStorageDataKind kind) {
        mKind = kind;
        return Self();
    }
    Derived& Seed(uint32_t seed) {
        mSeed = seed;
        return Self();
    }
    // Inputs are drawn uniformly from [lo, hi].
    Derived& Range(float lo, float hi) {
        mLo = lo;
        mHi = hi;
        return Self();
    }
    // Replaces the policy's tolerance for this case (say why at the call).
    Derived& WithTolerance(const Tolerance& tolerance) {
        mTolerance = tolerance;
        mHasTolerance = true;
        return Self();
    }

    EStorageDataKind DataKind() const { return mKind; }

protected:
    // The policy for the data kind, scaled by `reductionLength` for results
    // that are sums of that many rounded terms.
    Tolerance CaseTolerance(double reductionLength = 1.0) const { return CaseTolerance(mKind, reductionLength); }
    Tolerance CaseTolerance(EStorageDataKind kind, double reductionLength) const {
        return mHasTolerance ? mTolerance : ToleranceFor(kind).Scaled(reductionLength);
    }

    // `count` values of T drawn from the range; T is constructed from float.
    template<typename T>
    std::vector<T> RandomValues(size_t count, std::mt19937& rng) const {
        kova::test::UniformFloat dist(mLo, mHi);
        std::vector<T> v(count);
        for (auto& x : v) x = T(dist(rng));
        return v;
    }

    std::mt19937 Rng() const { return std::mt19937(mSeed); }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }

    EStorageDataKind mKind = StorageDataKindFloat32;
    uint32_t mSeed = 1;
    float mLo = -1.f;
    float mHi = 1.f;
    Tolerance mTolerance;
    bool mHasTolerance = false;
};

} // namespace test
} // namespace kova
