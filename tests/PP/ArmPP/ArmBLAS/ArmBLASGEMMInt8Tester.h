/*
 * Builds an int8 GEMM from random quantised operands for each shape, runs it into a guarded C and
 * checks every element, gap columns included, against exact integer sums. The setters only store
 * settings, and Test runs TestOne once per shape with them. TestOne fills A, B, bias and
 * per-column weight scales from a generator seeded by the shape, picks an output scale, then takes
 * either the int32 path or the int8 path. Each shape reports at most five failures.
 */
#pragma once

// Checks the blocked int8 GEMM drivers on a table of shapes. The int32
// product must equal a naive integer loop exactly; the int8 product must
// equal the requantisation of those exact sums byte for byte, and lie within
// one code of the real-valued formula
//   clamp(round((sIn·sW_j·Σ_k (A[i][k] − zIn)·B[k][j] + bias_j) / sOut + zOut))
// (QLinearMatMul's meaning, with a float per-column multiplier and offset in
// between: the one-code allowance covers their roundings). C lives in a
// guarded buffer with gaps between rows (ldc > n) that must stay untouched.
//
//   Int8GemmTester().Output(Int8GemmTester::Int8).Threads(2).Features(7).Test(shapes);

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "PP/ArmPP/ArmPPTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace test {

// typicalM goes only to Initialize, while Execute always gets m, so a non-negative value checks a
// run whose row count differs from the one the plan was made for.
struct Int8GemmShape {
    int m, n, k;
    int ldaPad = 0;    // lda = k + ldaPad
    int ldcPad = 0;    // ldc = n + ldcPad
    int typicalM = -1; // -1: m
};

// A[i] · B[:, j] in exact integers.
inline int64_t NaiveDot(const signed char* a, const signed char* b, int ldb, int k, int j) {
    int64_t s = 0;
    // Widening each factor to int64 keeps products such as −128 · −128 and their sum over k exact,
    // and the size_t cast keeps d · ldb from overflowing int.
    for (int d = 0; d < k; ++d) s += int64_t(a[d]) * int64_t(b[static_cast<size_t>(d) * ldb + j]);
    return s;
}

// Inclusive bounds of stored values in a range.
inline std::uniform_int_distribution<int> RangeDistribution(const uarm::ArmPPQuantRange& range) {
    return std::uniform_int_distribution<int>(uarm::GetQuantMinValue(range), uarm::GetQuantMaxValue(range));
}

class Int8GemmTester : public ArmPPTester<Int8GemmTester> {
public:
    enum OutputKind { Int8, Int32 };

    Int8GemmTester& Output(OutputKind kind) {
        mOutput = kind;
        return *this;
    }
    Int8GemmTester& Ranges(uarm::ArmPPQuantRange input, uarm::ArmPPQuantRange weights, uarm::ArmPPQuantRange output) {
        mInputRange = input;
        mWeightRange = weights;
        mOutputRange = output;
        return *this;
    }
    Int8GemmTester& ZeroPoints(int input, int output) {
        mZIn = input;
        mZOut = output;
        return *this;
    }
    Int8GemmTester& Bias(bool on) {
        mHasBias = on;
        return *this;
    }

    void Test(const std::vector<Int8GemmShape>& shapes) {
        for (const Int8GemmShape& s : shapes) TestOne(s);
    }

    void TestOne(const Int8GemmShape& s) {
        // The seed depends only on the shape, so a failing case repeats the same data; for m 2, n
        // 3, k 4 it is 1000 + 1954 + 93 + 4 = 3051.
        std::mt19937 rng(1000u + 977u * s.m + 31u * s.n + s.k);
        auto inDist = RangeDistribution(mInputRange);
        auto wDist = RangeDistribution(mWeightRange);
        kova::test::UniformFloat scaleDist(0.002f, 0.02f), biasDist(-2.0f, 2.0f);
        // ldb is always n + 3, so the driver must honour a B row stride wider than n even when the
        // shape asks for no padding.
        const int lda = s.k + s.ldaPad, ldb = s.n + 3, ldc = s.n + s.ldcPad;
        // The max(…, 1) keeps every buffer at least one element long, so data() points at real
        // storage when m, n or k is zero.
        std::vector<signed char> a(static_cast<size_t>(std::max(s.m, 1)) * std::max(lda, 1));
        std::vector<signed char> b(static_cast<size_t>(std::max(s.k, 1)) * ldb);
        std::vector<float> bias(std::max(s.n, 1));
        std::vector<uarm::ArmPPSymmQuantParam> wScales(std::max(s.n, 1));
        for (auto& v : a) v = static_cast<signed char>(inDist(rng));
        for (auto& v : b) v = static_cast<signed char>(wDist(rng));
        for (auto& v : bias) v = biasDist(rng);
        for (auto& v : wScales) v.Scale = scaleDist(rng);
        const uarm::ArmPPAsymmQuantParam inParam{0.05f, static_cast<int8_t>(mZIn)};
        // An output scale that spreads the sums over the whole output range.
        const float sOut =
            0.05f * 0.011f * std::sqrt(float(std::max(s.k, 1))) * 40.0f / (mOutputRange.BitDepth == 7 ? 32.0f : 64.0f);
        const uarm::ArmPPAsymmQuantParam outParam{sOut, static_cast<int8_t>(mZOut)};

        ArmPPContexts ctx = Contexts();
        const int typicalM = s.typicalM >= 0 ? s.typicalM : s.m;
        std::ostringstream name;
        name << "m " << s.m << ", n " << s.n << ", k " << s.k << ", lda " << lda << ", ldc " << ldc << ", zIn " << mZIn
             << (mOutput == Int8 ? ", int8 out" : ", int32 out") << "; " << CaseName("int8 GEMM");
        // Shared by both loops; once five mismatches are reported, both loop conditions stop
        // further checks for this shape.
        int reported = 0;
        if (mOutput == Int32) {
            uarm::s8::ImplArmBLASGEMMi8i32 impl;
            ASSERT_TRUE(
                impl.Initialize(ctx.creation, typicalM, s.n, s.k, b.data(), ldb, mInputRange, inParam, mWeightRange))
                << name.str();
            // Every element starts as −777, and j runs to ldc below, so any write into the gap
            // columns j ≥ n shows up as a mismatch against this value.
            const int kUntouched = -777;
            GuardedBuffer<int> c(static_cast<size_t>(s.m) * ldc, kUntouched);
            EXPECT_TRUE(impl.Execute(ctx.execution, s.m, a.data(), lda, c.data(), ldc));
            EXPECT_TRUE(c.GuardsIntact("C")) << name.str();
            for (int i = 0; i < s.m && reported < 5; ++i) {
                for (int j = 0; j < ldc && reported < 5; ++j) {
                    const int got = c[static_cast<size_t>(i) * ldc + j];
                    const int64_t want =
                        j < s.n ? NaiveDot(&a[static_cast<size_t>(i) * lda], b.data(), ldb, s.k, j) : kUntouched;
                    if (got != want) {
                        ADD_FAILURE() << "C(" << i << ", " << j << ") = " << got << ", want " << want << "; "
                                      << name.str();
                        ++reported;
                    }
                }
            }
            // The int32 case ends here; everything below is the int8 path.
            return;
        }
        uarm::s8::ImplArmBLASGEMMi8i8 impl;
        ASSERT_TRUE(impl.Initialize(ctx.creation, typicalM, s.n, s.k, b.data(), ldb, mHasBias, bias.data(), mInputRange,
                                    inParam, mWeightRange, wScales.data(), mOutputRange, outParam))
            << name.str();
        std::vector<float> mult(std::max(s.n, 1)), off(std::max(s.n, 1));
        // The multipliers and offsets are recomputed from the same B, bias and parameters passed
        // to Initialize, so the model value below must equal the stored byte exactly.
        uarm::s8::ComputeRequantization(s.n, s.k, b.data(), ldb, mHasBias, bias.data(), inParam, wScales.data(),
                                        outParam, mult.data(), off.data());
        const signed char kUntouched = 99;
        GuardedBuffer<signed char> c(static_cast<size_t>(s.m) * ldc, kUntouched);
        EXPECT_TRUE(impl.Execute(ctx.execution, s.m, a.data(), lda, c.data(), ldc));
        EXPECT_TRUE(c.GuardsIntact("C")) << name.str();
        // Clamp bounds for the real-valued formula: −64..63 for 7-bit outputs, −128..127
        // otherwise.
        const int lo = mOutputRange.BitDepth == 7 ? -64 : -128, hi = mOutputRange.BitDepth == 7 ? 63 : 127;
        for (int i = 0; i < s.m && reported < 5; ++i) {
            for (int j = 0; j < ldc && reported < 5; ++j) {
                const int got = c[static_cast<size_t>(i) * ldc + j];
                if (j >= s.n) {
                    if (got != kUntouched) {
                        ADD_FAILURE() << "gap element (" << i << ", " << j << ") written; " << name.str();
                        ++reported;
                    }
                    continue;
                }
                // The uncentred sum is what RequantizeValue takes, with the zero-point correction
                // carried in off[j].
                const int64_t acc = NaiveDot(&a[static_cast<size_t>(i) * lda], b.data(), ldb, s.k, j);
                const int model =
                    uarm::s8::RequantizeValue(static_cast<int32_t>(acc), mult[j], off[j], mOutputRange.BitDepth);
                // Only A is shifted by zIn, because the weights are symmetric and have no zero
                // point.
                int64_t centred = 0;
                for (int d = 0; d < s.k; ++d) {
                    centred += (int64_t(a[static_cast<size_t>(i) * lda + d]) - mZIn) *
                               int64_t(b[static_cast<size_t>(d) * ldb + j]);
                }
                const double y = double(inParam.Scale) * double(wScales[j].Scale) * double(centred) +
                                 (mHasBias ? double(bias[j]) : 0.0);
                // nearbyint follows the current rounding mode, round-half-to-even by default,
                // before the clamp.
                const double real = std::min<double>(std::max<double>(std::nearbyint(y / sOut + mZOut), lo), hi);
                // A byte fails if it differs from the requantisation model at all, or if it lies
                // more than one code from the real-valued result.
                if (got != model || std::fabs(got - real) > 1.0) {
                    ADD_FAILURE() << "C(" << i << ", " << j << ") = " << got << ", model " << model << ", real-valued "
                                  << real << "; " << name.str();
                    ++reported;
                }
            }
        }
    }

private:
    OutputKind mOutput = Int8;
    uarm::ArmPPQuantRange mInputRange{8, false};
    uarm::ArmPPQuantRange mWeightRange{8, true};
    uarm::ArmPPQuantRange mOutputRange{8, false};
    int mZIn = 3, mZOut = -5;
    bool mHasBias = true;
};

} // namespace test
} // namespace kova
