#pragma once

// The family tester of the matrix products: C <- alpha * op(A) * op(B) + beta * C
// on row-major operands with optional padding per stored row. Every member
// runs on guarded buffers; the tester checks the guards, that the padding of C
// is left alone, and the M x N results against a double-precision loop over
// the same (rounded) inputs under the shared tolerance policy, scaled by the
// depth of the sums.
//
//   CpuGemmTester().M(5).N(7).K(3).TransA(true).Test(CpuGemm<float>);

#include "Foundation/KvFloat.h"
#include "Support/KvTestFamily.h"
#include "Support/KvTestGuard.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kova {
namespace test {

class CpuGemmTester : public FamilyTester<CpuGemmTester> {
public:
    template<typename T>
    using Member = bool (*)(bool, bool, int, int, int, T, const T*, int, const T*, int, T, T*, int);

    CpuGemmTester& M(int m) { return Set(mM, m); }
    CpuGemmTester& N(int n) { return Set(mN, n); }
    CpuGemmTester& K(int k) { return Set(mK, k); }
    CpuGemmTester& TransA(bool t) { return Set(mTransA, t); }
    CpuGemmTester& TransB(bool t) { return Set(mTransB, t); }
    CpuGemmTester& Alpha(float a) { return Set(mAlpha, a); }
    CpuGemmTester& Beta(float b) { return Set(mBeta, b); }
    // Extra elements per stored row of A, B and C (leading dimension - width).
    CpuGemmTester& Pads(int a, int b, int c) {
        mPadA = a;
        mPadB = b;
        mPadC = c;
        return *this;
    }

    // Runs `member` (element type float or KvFloat::NativeFloat16; the data
    // kind follows T) on the case and records any mismatch as a failure.
    template<typename T>
    void Test(Member<T> member) const {
        SCOPED_TRACE(Describe());
        const int rowsA = mTransA ? mK : mM, lda = (mTransA ? mM : mK) + mPadA;
        const int rowsB = mTransB ? mN : mK, ldb = (mTransB ? mK : mN) + mPadB;
        const int ldc = mN + mPadC;
        std::mt19937 rng = Rng();
        const GuardedBuffer<T> a(RandomValues<T>(size_t(rowsA) * lda, rng));
        const GuardedBuffer<T> b(RandomValues<T>(size_t(rowsB) * ldb, rng));
        GuardedBuffer<T> c(RandomValues<T>(size_t(mM) * ldc, rng));
        const std::vector<T> before = c.values();
        const T alpha = T(mAlpha), beta = T(mBeta);

        std::vector<double> want, got;
        for (int i = 0; i < mM; ++i) {
            for (int j = 0; j < mN; ++j) {
                double s = 0;
                for (int k = 0; k < mK; ++k) {
                    const double x = double(mTransA ? a[size_t(k) * lda + i] : a[size_t(i) * lda + k]);
                    const double y = double(mTransB ? b[size_t(j) * ldb + k] : b[size_t(k) * ldb + j]);
                    s += x * y;
                }
                const double cij = double(before[size_t(i) * ldc + j]);
                want.push_back(double(alpha) * s + (double(beta) == 0.0 ? 0.0 : double(beta) * cij));
            }
        }

        ASSERT_TRUE(member(mTransA, mTransB, mM, mN, mK, alpha, a.data(), lda, b.data(), ldb, beta, c.data(), ldc));
        for (int i = 0; i < mM; ++i) {
            for (int j = 0; j < ldc; ++j) {
                const size_t at = size_t(i) * ldc + j;
                if (j < mN) {
                    got.push_back(double(c[at]));
                } else if (std::memcmp(&c[at], &before[at], sizeof(T)) != 0) {
                    ADD_FAILURE() << "padding of C written at row " << i << ", column " << j;
                }
            }
        }
        EXPECT_TRUE(a.GuardsIntact("A"));
        EXPECT_TRUE(b.GuardsIntact("B"));
        EXPECT_TRUE(c.GuardsIntact("C"));
        const EStorageDataKind kind = sizeof(T) == 2 ? StorageDataKindFloat16 : StorageDataKindFloat32;
        CompareContext context{{mM, mN}, "row-major, ldc " + std::to_string(ldc), kind, ""};
        EXPECT_TRUE(ValuesMatch(got, want, CaseTolerance(kind, mK + 2), context));
    }

    std::string Describe() const {
        return "transA " + std::to_string(mTransA) + " transB " + std::to_string(mTransB) + " M " + std::to_string(mM) +
               " N " + std::to_string(mN) + " K " + std::to_string(mK) + " alpha " + std::to_string(mAlpha) + " beta " +
               std::to_string(mBeta) + " pads " + std::to_string(mPadA) + "," + std::to_string(mPadB) + "," +
               std::to_string(mPadC);
    }

private:
    template<typename V>
    CpuGemmTester& Set(V& field, V value) {
        field = value;
        return *this;
    }

    int mM = 1, mN = 1, mK = 1;
    bool mTransA = false, mTransB = false;
    float mAlpha = 1.f, mBeta = 0.f;
    int mPadA = 0, mPadB = 0, mPadC = 0;
};

} // namespace test
} // namespace kova
