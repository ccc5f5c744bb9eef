#pragma once

// General matrix product on the CPU: C <- alpha * op(A) * op(B) + beta * C on
// row-major matrices addressed by a base pointer and a leading dimension.
//   transA clear: A is stored M x K;  set: A is stored K x M.
//   transB clear: B is stored K x N;  set: B is stored N x K.
// The fp32 product is the platform BLAS (cblas_sgemm), its rows spread over
// the run's threads (CpuGemmThreadScope); the half-precision one
// is a portable loop nest that rounds every product and every sum to half
// precision (no wider accumulator), so results do not depend on the vector
// width of the machine.

#include "Foundation/KvFloat.h"

namespace kova {
namespace blas {

// The native half type (_Float16 on x86, __fp16 on arm64), bit-compatible
// with KvFloat::Float16: callers pass Float16 buffers as they are.
using Half = KvFloat::NativeFloat16;

// The threads the fp32 product may use on the calling thread, for the
// scope's lifetime: a model run sets its thread count (1 outside any scope).
// The platform BLAS never runs threads of its own.
class CpuGemmThreadScope {
public:
    explicit CpuGemmThreadScope(int threads);
    ~CpuGemmThreadScope();
    CpuGemmThreadScope(const CpuGemmThreadScope&) = delete;
    CpuGemmThreadScope& operator=(const CpuGemmThreadScope&) = delete;

private:
    int mSaved;
};

// The calling thread's count set by the innermost CpuGemmThreadScope.
int CpuGemmThreadCount();

template<typename T>
bool CpuGemm(bool transA, bool transB, int M, int N, int K, T alpha, const T* pA, int lda, const T* pB, int ldb, T beta,
             T* pC, int ldc);

template<>
bool CpuGemm<float>(bool transA, bool transB, int M, int N, int K, float alpha, const float* pA, int lda,
                    const float* pB, int ldb, float beta, float* pC, int ldc);

template<>
bool CpuGemm<Half>(bool transA, bool transB, int M, int N, int K, Half alpha, const Half* pA, int lda, const Half* pB,
                   int ldb, Half beta, Half* pC, int ldc);

// A right-hand matrix packed once as the dense K x N matrix alpha * op(B)
// (row stride exactly N, 64-byte aligned), for products repeated with the
// same constant B.
template<typename T>
class CpuGemmPrepackB {
public:
    CpuGemmPrepackB() = default;
    virtual ~CpuGemmPrepackB();

    CpuGemmPrepackB(const CpuGemmPrepackB&) = delete;
    CpuGemmPrepackB& operator=(const CpuGemmPrepackB&) = delete;

    // Packs alpha * op(B). An earlier pack of the same K and N is packed
    // again in place (nothing allocated); any other is freed first. False
    // (nothing packed) when K < 1, N < 1, B is null or the pack cannot be
    // allocated.
    bool Create(bool transB, int K, int N, T alpha, const T* pB, int ldb);

    // C <- op(A) * pack + beta * C. False, C untouched, when nothing is packed
    // or N differs from the packed N.
    bool Execute(bool transA, int M, int N, const T* pA, int lda, T beta, T* pC, int ldc) const;

    // Frees the pack; may be called any number of times.
    void Destroy();

    const T* GetData() const { return mpData; }
    int GetK() const { return mK; }
    int GetN() const { return mN; }

private:
    T* mpData = nullptr;
    int mK = 0;
    int mN = 0;
};

extern template class CpuGemmPrepackB<float>;
extern template class CpuGemmPrepackB<Half>;

} // namespace blas
} // namespace kova
