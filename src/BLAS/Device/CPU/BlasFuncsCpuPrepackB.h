/*
 * Defines the pack's members once for both element types. Create copies alpha * op(B) into an
 * aligned K x N buffer. Execute hands that buffer to CpuGemm as an untransposed B with alpha 1.
 * Destroy frees the buffer and zeroes the sizes that Create compares against.
 */
#pragma once

// Members of CpuGemmPrepackB, shared by the fp32 and half-precision
// instantiations (BlasFuncsCpu.cpp and BlasFuncsCpu_h.cpp).

#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "Foundation/KvFloatOps.h"
#include "Foundation/KvMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kova {
namespace blas {

template<typename T>
CpuGemmPrepackB<T>::~CpuGemmPrepackB() {
    Destroy();
}

template<typename T>
void CpuGemmPrepackB<T>::Destroy() {
    KvMemory::AlignedAllocator::Deallocate(mpData);
    mpData = nullptr;
    // Zero sizes make the next Create allocate anew, whatever K and N it asks for.
    mK = 0;
    mN = 0;
}

template<typename T>
bool CpuGemmPrepackB<T>::Create(bool transB, int K, int N, T alpha, const T* pB, int ldb) {
    // A pack of the same sizes is packed again in place.
    if (mpData == nullptr || K != mK || N != mN || pB == nullptr) Destroy();
    // Every refusal here leaves nothing packed: a null B was freed above, and sizes below one
    // never match a held pack, so that was freed too.
    if (N < 1 || K < 1 || pB == nullptr) return false;

    const size_t count = (size_t)K * (size_t)N;
    // Keeps the byte count, count * sizeof(T), from wrapping.
    if (count > SIZE_MAX / sizeof(T)) return false;
    T* pPack =
        mpData != nullptr ? mpData : static_cast<T*>(KvMemory::AlignedAllocator::Allocate(count * sizeof(T), 64));
    if (pPack == nullptr) return false;

    for (int k = 0; k < K; ++k) {
        T* pRow = pPack + (size_t)k * N;
        if (transB) {
            // Transposed: row k of the pack is column k of the stored N x K matrix B, read down
            // with stride ldb.
            for (int j = 0; j < N; ++j) pRow[j] = KvFloat::Mul(pB[(size_t)j * ldb + k], alpha);
        } else if (alpha != T(1)) {
            const T* pSrc = pB + (size_t)k * ldb;
            for (int j = 0; j < N; ++j) pRow[j] = KvFloat::Mul(pSrc[j], alpha);
        } else {
            // With an alpha of one, rows are copied byte for byte.
            std::memcpy(pRow, pB + (size_t)k * ldb, sizeof(T) * N);
        }
    }
    mpData = pPack;
    mK = K;
    mN = N;
    return true;
}

template<typename T>
bool CpuGemmPrepackB<T>::Execute(bool transA, int M, int N, const T* pA, int lda, T beta, T* pC, int ldc) const {
    // The product's inner size is the packed K, so op(A) must be M x mK; lda and ldc are the
    // caller's.
    if (mpData == nullptr || N != mN) return false;
    // alpha was applied while packing.
    return CpuGemm<T>(transA, false, M, N, mK, T(1), pA, lda, mpData, N, beta, pC, ldc);
}

} // namespace blas
} // namespace kova
