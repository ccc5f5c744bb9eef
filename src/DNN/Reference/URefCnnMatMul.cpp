#include "DNN/Reference/URefCnnMatMul.h"

#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "DNN/DnnMatMulSizes.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

#include <cstdint>

namespace kova {
namespace uref {

template<typename E>
bool MatMulImpl(CPUTensor& out, const CPUTensor& a, const CPUTensor& b) {
    constexpr EStorageDataKind kind = DataKindOfNative<E>();
    if (a.DataKind() != kind || b.DataKind() != kind || out.DataKind() != kind) return false;
    // Memory for every element of each shape: a shape that grew after its
    // memory was made is refused, never overrun.
    if (!AllCreated({&a, &b, &out})) return false;
    if (!a.IsFullyPacked() || !b.IsFullyPacked() || !out.IsFullyPacked()) return false;
    if (a.Rank() == 0 || b.Rank() == 0 || out.Rank() == 0) return false;

    TensorShape outShape;
    int batchA, batchB, batch, M, N, K;
    if (!dnn::CalcMatMulSizes(outShape, batchA, batchB, batch, M, N, K, a.Shape(), b.Shape())) return false;
    if (out.ElementCount() != int64_t(batch) * M * N) return false;

    const E* pA = a.DataAs<const E>();
    const E* pB = b.DataAs<const E>();
    E* pC = out.DataAs<E>();
    if (batchB == 1 && batch == batchA) {
        // B is shared: stack A's batches into one tall matrix, one product.
        return blas::CpuGemm<E>(false, false, batchA * M, N, K, E(1), pA, K, pB, N, E(0), pC, N);
    }

    if (a.Rank() == 1) {
        // One row against every matrix of B.
        for (int i = 0; i < batch; ++i)
            if (!blas::CpuGemm<E>(false, false, 1, N, K, E(1), pA, K, pB + int64_t(i) * K * N, N, E(0),
                                  pC + int64_t(i) * N, N))
                return false;
        return true;
    }

    // Output batches run row-major over the broadcast batch axes; each operand
    // follows them through its own batch axes, staying put on axes of size 1.
    return dnn::ForEachMatMulBatch(outShape, a.Shape(), b.Shape(), batch, [&](int i, int64_t matA, int64_t matB) {
        return blas::CpuGemm<E>(false, false, M, N, K, E(1), pA + matA * M * K, K, pB + matB * K * N, N, E(0),
                                pC + int64_t(i) * M * N, N);
    });
}

template bool MatMulImpl<float>(CPUTensor&, const CPUTensor&, const CPUTensor&);
template bool MatMulImpl<KvFloat::NativeFloat16>(CPUTensor&, const CPUTensor&, const CPUTensor&);

} // namespace uref
} // namespace kova
