#pragma once

// Checks an fp32 GEMM implementation on a table of shapes. Every element of
// C must equal, bit for bit, a scalar std::fma chain in the blocked
// products' order (bias, then increasing depth, then the activation), and
// NumPy-style float64 sums within the fp32 tolerance for K terms. C lives in
// a guarded buffer with gaps between rows (ldc > n) that must stay untouched.
//
//   GemmTester(MakeSingleThreaded).Threads(2).Activation(10).Test(shapes);

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "PP/ArmPP/ArmPPTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace test {

struct GemmShape {
    int m, n, k;
    int ldaPad = 0;    // lda = k + ldaPad
    int ldcPad = 0;    // ldc = n + ldcPad
    int typicalM = -1; // -1: m
};

using GemmFactory = std::function<std::unique_ptr<uarm::fp32::IImplArmBLASGEMM>()>;

inline std::unique_ptr<uarm::fp32::IImplArmBLASGEMM> MakeSingleThreaded() {
    return std::make_unique<uarm::fp32::ImplArmBLASSingleThreadedGEMM>();
}
inline std::unique_ptr<uarm::fp32::IImplArmBLASGEMM> MakeMultiThreaded() {
    return std::make_unique<uarm::fp32::ImplArmBLASMultiThreadedGEMM>();
}

// The kernel's fused activations on one value.
inline float ApplyGemmActivation(float x, int kind, float alpha, float beta, float slope) {
    switch (kind) {
    case 10: return std::isnan(x) ? x : (x > 0.0f ? x : 0.0f);
    case 9: return x >= 0.0f ? x : x * slope;
    case 11: return x >= 0.0f ? std::fmin(x, beta) : alpha * x;
    default: return x;
    }
}

// The blocked products' summation order, one element.
inline float ScalarFmaChain(const float* a, const float* b, int ldb, int k, int col, float start) {
    float acc = start;
    for (int d = 0; d < k; ++d) acc = std::fma(a[d], b[static_cast<size_t>(d) * ldb + col], acc);
    return acc;
}

class GemmTester : public ArmPPTester<GemmTester> {
public:
    explicit GemmTester(GemmFactory factory) : mFactory(std::move(factory)) {}

    GemmTester& Activation(int kind, float alpha = 0.0f, float beta = 0.0f) {
        mKind = kind;
        mAlpha = alpha;
        mBeta = beta;
        return *this;
    }
    GemmTester& Bias(bool on) {
        mHasBias = on;
        return *this;
    }
    // PReLU slopes: 1 shared or one per column (count = n).
    GemmTester& PerColumnSlopes(bool on) {
        mPerColumn = on;
        return *this;
    }

    // Runs every shape; returns C of the last one (for cross-checks).
    std::vector<float> Test(const std::vector<GemmShape>& shapes) {
        std::vector<float> last;
        for (const GemmShape& s : shapes) last = TestOne(s);
        return last;
    }

    std::vector<float> TestOne(const GemmShape& s) {
        std::mt19937 rng(mSeedValue + 977u * s.m + 31u * s.n + s.k);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        const int lda = s.k + s.ldaPad, ldb = s.n + 3, ldc = s.n + s.ldcPad;
        std::vector<float> a(static_cast<size_t>(std::max(s.m, 1)) * std::max(lda, 1));
        std::vector<float> b(static_cast<size_t>(std::max(s.k, 1)) * ldb);
        std::vector<float> bias(std::max(s.n, 1)), slopes(mPerColumn ? std::max(s.n, 1) : 1);
        for (auto& v : a) v = dist(rng);
        for (auto& v : b) v = dist(rng);
        for (auto& v : bias) v = dist(rng);
        for (auto& v : slopes) v = 0.25f * dist(rng);
        const int weightCount = mKind == 9 ? (mPerColumn ? s.n : 1) : 0;

        ArmPPContexts ctx = Contexts();
        auto impl = mFactory();
        const int typicalM = s.typicalM >= 0 ? s.typicalM : s.m;
        EXPECT_TRUE(impl->Initialize(ctx.creation, typicalM, s.n, s.k, false, false, b.data(), ldb, mHasBias,
                                     bias.data(), mKind, mAlpha, mBeta, weightCount, slopes.data()));
        const float kUntouched = -777.0f;
        GuardedBuffer<float> c(static_cast<size_t>(s.m) * ldc, kUntouched);
        EXPECT_TRUE(impl->Execute(ctx.execution, s.m, a.data(), lda, c.data(), ldc));

        std::ostringstream name;
        name << "m " << s.m << ", n " << s.n << ", k " << s.k << ", lda " << lda << ", ldc " << ldc << ", kind "
             << mKind << (mHasBias ? ", bias" : "") << "; " << CaseName("fp32 GEMM");
        EXPECT_TRUE(c.GuardsIntact("C")) << name.str();
        const double tol = 1e-6 * (s.k + 1) * 4;
        int reported = 0;
        for (int i = 0; i < s.m && reported < 5; ++i) {
            for (int j = 0; j < ldc && reported < 5; ++j) {
                const float got = c[static_cast<size_t>(i) * ldc + j];
                if (j >= s.n) {
                    if (!SameBits(got, kUntouched)) {
                        ADD_FAILURE() << "gap element (" << i << ", " << j << ") written: " << got << "; "
                                      << name.str();
                        ++reported;
                    }
                    continue;
                }
                const float start = mHasBias ? bias[j] : 0.0f;
                const float slope = mPerColumn ? slopes[j] : slopes[0];
                const float want =
                    ApplyGemmActivation(ScalarFmaChain(&a[static_cast<size_t>(i) * lda], b.data(), ldb, s.k, j, start),
                                        mKind, mAlpha, mBeta, slope);
                double sum = start;
                for (int d = 0; d < s.k; ++d)
                    sum += double(a[static_cast<size_t>(i) * lda + d]) * double(b[static_cast<size_t>(d) * ldb + j]);
                const double want64 = ApplyGemmActivation(static_cast<float>(sum), mKind, mAlpha, mBeta, slope);
                if (!SameBits(got, want) || std::fabs(double(got) - want64) > tol * (1 + std::fabs(want64))) {
                    ADD_FAILURE() << "C(" << i << ", " << j << ") = " << got << ", fma chain " << want << ", float64 "
                                  << want64 << "; " << name.str();
                    ++reported;
                }
            }
        }
        return c.values();
    }

private:
    GemmFactory mFactory;
    uint32_t mSeedValue = 1;
    int mKind = 0;
    float mAlpha = 0.0f, mBeta = 0.0f;
    bool mHasBias = true;
    bool mPerColumn = false;
};

// Shapes around the 4 x 16 x 4 tile: empty, one, tile edges, prime strides.
inline std::vector<GemmShape> SmallGemmShapes() {
    return {{0, 16, 8},        {1, 1, 1},           {1, 8, 3, 2, 1},   {3, 16, 4},
            {4, 16, 4},        {5, 17, 5, 3, 7},    {7, 31, 9, 5, 3},  {8, 32, 8},
            {13, 20, 6, 1, 5}, {17, 33, 13, 7, 11}, {6, 48, 16, 0, 2}, {9, 15, 2, 11, 13}};
}

} // namespace test
} // namespace kova
