#pragma once

// What the GRU and LSTM cell tests share: the sequence-length cases, the
// constants each activation kind is given and a float64 model of the kinds,
// the random cell data, and the comparison of a cell's fp32 outputs with the
// float64 loop of its equations.
//
// Where the library differs from ONNX on purpose: SoftPlus and SELU take
// alpha and beta as alpha log(1 + e^(beta x)) and (x >= 0 ? x : alpha
// (e^x - 1)) beta, and Tanh is alpha tanh(beta x); the model uses those forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Foundation/KvFloat.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace test {

// The per-entry sequence lengths of a run: none, all 0, all negative, or 3
// and 5 alternating.
enum class RnnLens { Absent, AllZero, Negative, Mixed };

inline const char* RnnLensName(RnnLens lens) {
    static const char* const kNames[] = {"absent", "all zero", "negative", "3 and 5"};
    return kNames[int(lens)];
}

// The lengths of `batch` entries; empty for Absent.
inline std::vector<int> RnnLengths(RnnLens lens, int batch) {
    switch (lens) {
    case RnnLens::Absent: break;
    case RnnLens::AllZero: return std::vector<int>(batch, 0);
    case RnnLens::Negative: return std::vector<int>(batch, -2);
    case RnnLens::Mixed: {
        std::vector<int> lengths;
        for (int b = 0; b < batch; ++b) lengths.push_back(b % 2 == 0 ? 3 : 5);
        return lengths;
    }
    }
    return {};
}

// The constants each kind is given (alpha, beta).
inline void RnnConstantsOf(int kind, float& alpha, float& beta) {
    switch (kind) {
    case 3: alpha = 0.2f, beta = 0.5f; break;
    case 7: alpha = 0.05f, beta = 0.f; break;
    case 8: alpha = 0.75f, beta = 0.125f; break;
    case 12: alpha = 1.6732632f, beta = 1.050701f; break;
    case 14: alpha = 0.5f, beta = 1.5f; break;
    case 17: alpha = 1.25f, beta = 0.8f; break;
    case 19: alpha = 0.1f, beta = 0.f; break;
    default: alpha = 1.f, beta = 1.f; break;
    }
}

// The constants of every kind of a cell, in order.
inline void RnnConstantsOf(const std::vector<int>& kinds, std::vector<float>& alphas, std::vector<float>& betas) {
    for (int k : kinds) {
        float a, b;
        RnnConstantsOf(k, a, b);
        alphas.push_back(a);
        betas.push_back(b);
    }
}

// Activation kind `kind` with constants a and b, in float64.
inline double RnnActivation(int kind, double x, double a, double b) {
    switch (kind) {
    case 3: return std::max(std::min(a * x + b, 1.0), 0.0);
    case 7: return x >= 0 ? x : a * x;
    case 8: return a * x + b;
    case 10: return std::max(x, 0.0);
    case 12: return (x >= 0 ? x : a * std::expm1(x)) * b;
    case 13: return 1.0 / (1.0 + std::exp(-x));
    case 14: return a * std::log1p(std::exp(b * x));
    case 15: return x / (1.0 + std::fabs(x));
    case 17: return a * std::tanh(b * x);
    case 19: return x > a ? x : 0.0;
    }
    return NAN;
}

// The random data of a cell, drawn in the order asked: weights in
// [-0.6, 0.6), inputs and states in [-1.5, 1.5).
class RnnCellFiller {
public:
    explicit RnnCellFiller(uint32_t seed) : mRng(seed) {}
    void Weights(std::vector<float>& v, size_t n) { Fill(v, n, mWeight); }
    void Values(std::vector<float>& v, size_t n) { Fill(v, n, mValue); }

private:
    void Fill(std::vector<float>& v, size_t n, kova::test::UniformFloat& dist) {
        v.resize(n);
        for (float& e : v) e = dist(mRng);
    }

    std::mt19937 mRng;
    kova::test::UniformFloat mWeight{-0.6f, 0.6f};
    kova::test::UniformFloat mValue{-1.5f, 1.5f};
};

// fp32 through activations of a few ulps and sums of up to a dozen terms,
// over five dependent steps. The NEON SELU and SoftPlus are coarser by
// design: exp(x) - 1 from a cubic good to about 1.1e-4, log(1 + e) from a
// cubic logarithm good to about 4.5e-4.
inline Tolerance RnnCellTolerance(const std::vector<int>& kinds) {
    const bool coarse = std::find(kinds.begin(), kinds.end(), 12) != kinds.end() ||
                        std::find(kinds.begin(), kinds.end(), 14) != kinds.end();
    return coarse ? Tolerance::Relative(1e-3, 1e-3) : Tolerance::Relative(1e-4, 1e-5);
}

// A cell's fp32 output against the loop's, within RnnCellTolerance(kinds).
inline ::testing::AssertionResult RnnOutputMatches(const std::vector<float>& got, const std::vector<double>& want,
                                                   const std::string& what, const std::vector<int64_t>& shape,
                                                   const std::vector<int>& kinds) {
    return ValuesMatch(Widened(got), want, RnnCellTolerance(kinds),
                       CompareContext{shape, "row-major", StorageDataKindFloat32, what});
}

// The fp16 front's inputs, and the fp32 values they stand for.
inline std::vector<KvFloat::Float16> RnnToHalf(const std::vector<float>& v) {
    return std::vector<KvFloat::Float16>(v.begin(), v.end());
}

inline void RnnRoundToHalf(std::vector<float>& v) {
    for (float& e : v) e = KvFloat::Float16(e).ToFloat();
}

} // namespace test
} // namespace kova
