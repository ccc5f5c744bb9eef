#pragma once

// The portable loop nest of the half-precision matrix product. Every product
// and every sum is formed in T and so rounded to T as soon as it exists; C
// itself is the accumulator of the update forms, which keeps the results
// identical on every machine whatever it vectorises.

#include "Foundation/KvFloatOps.h"
#include "Foundation/KvUtilities.h"

#include <cstddef>

namespace kova {
namespace blas {
namespace impl {

template<typename T>
void GemmScaleC(int M, int N, T beta, T* pC, int ldc) {
    if (M < 1 || N < 1) return;
    if (beta == T(0)) {
        // Overwrite rather than multiply, so NaN or infinity in C is dropped.
        for (int i = 0; i < M; ++i) {
            T* pRow = pC + (ptrdiff_t)i * ldc;
            for (int j = 0; j < N; ++j) pRow[j] = T(0);
        }
    } else if (beta != T(1)) {
        for (int i = 0; i < M; ++i) {
            T* pRow = pC + (ptrdiff_t)i * ldc;
            for (int j = 0; j < N; ++j) pRow[j] = KvFloat::Mul(pRow[j], beta);
        }
    }
}

// C row += t * B row, each product and sum rounded to T.
template<typename T>
inline void GemmAxpyRow(int N, T t, const T* pB, T* pC) {
    for (int j = 0; j < N; ++j) pC[j] = KvFloat::Add(pC[j], KvFloat::Mul(pB[j], t));
}

template<typename T>
bool GemmLoops(bool transA, bool transB, int M, int N, int K, T alpha, const T* pA, int lda, const T* pB, int ldb,
               T beta, T* pC, int ldc) {
    KV_CHECK(pA != nullptr && pB != nullptr && pC != nullptr);

    GemmScaleC(M, N, beta, pC, ldc);
    if (alpha == T(0)) return true;
    if (M < 1 || N < 1 || K < 1) return true;

    auto opA = [=](int i, int k) -> T { return transA ? pA[(ptrdiff_t)k * lda + i] : pA[(ptrdiff_t)i * lda + k]; };

    if (transB) {
        // Dot-product form: op(B) column j is the stored row j of B. Eight
        // columns are summed side by side, each in ascending k from 0.
        constexpr int kLanes = 8;
        for (int i = 0; i < M; ++i) {
            T* pCRow = pC + (ptrdiff_t)i * ldc;
            int j = 0;
            for (; j + kLanes <= N; j += kLanes) {
                T s[kLanes];
                for (int l = 0; l < kLanes; ++l) s[l] = T(0);
                for (int k = 0; k < K; ++k) {
                    const T a = opA(i, k);
                    const T* pBk = pB + (ptrdiff_t)j * ldb + k;
                    for (int l = 0; l < kLanes; ++l)
                        s[l] = KvFloat::Add(s[l], KvFloat::Mul(a, pBk[(ptrdiff_t)l * ldb]));
                }
                for (int l = 0; l < kLanes; ++l) pCRow[j + l] = KvFloat::Add(pCRow[j + l], KvFloat::Mul(s[l], alpha));
            }
            for (; j < N; ++j) {
                const T* pBRow = pB + (ptrdiff_t)j * ldb;
                T s = T(0);
                for (int k = 0; k < K; ++k) s = KvFloat::Add(s, KvFloat::Mul(opA(i, k), pBRow[k]));
                pCRow[j] = KvFloat::Add(pCRow[j], KvFloat::Mul(s, alpha));
            }
        }
        return true;
    }

    // Update form: each element of op(A), scaled by alpha, updates a whole
    // row of C from a row of B. An element that is (or becomes) zero is
    // skipped, so infinities and NaNs in its row of B never reach C.
    if (!transA) {
        for (int i = 0; i < M; ++i) {
            for (int k = 0; k < K; ++k) {
                const T t = KvFloat::Mul(pA[(ptrdiff_t)i * lda + k], alpha);
                if (t == T(0)) continue;
                GemmAxpyRow(N, t, pB + (ptrdiff_t)k * ldb, pC + (ptrdiff_t)i * ldc);
            }
        }
    } else {
        for (int k = 0; k < K; ++k) {
            for (int i = 0; i < M; ++i) {
                const T t = KvFloat::Mul(pA[(ptrdiff_t)k * lda + i], alpha);
                if (t == T(0)) continue;
                GemmAxpyRow(N, t, pB + (ptrdiff_t)k * ldb, pC + (ptrdiff_t)i * ldc);
            }
        }
    }
    return true;
}

} // namespace impl
} // namespace blas
} // namespace kova
