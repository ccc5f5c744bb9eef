// The generic transpose: argument checks, the size dispatch and the
// threading decision; the per-size routines are inline files.

#include "PP/ArmPP/ArmBLAS/UArmBLASTranspose_a.h"

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmBLAS/Impl/S16/Transpose.h"
#include "PP/ArmPP/ArmBLAS/Impl/S32/Transpose.h"
#include "PP/ArmPP/ArmBLAS/Impl/S64/Transpose.h"
#include "PP/ArmPP/ArmBLAS/Impl/S8/Transpose.h"

namespace kova {
namespace uarm {

// Threads matter only when at least 2 are asked for. The bytes moved are then 2·elemSize·M·N,
// since every element is read once and written once. This is computed in double, so a large M·N
// cannot overflow int. For example, M = N = 1024 with elemSize 4 gives 8,388,608 bytes. A count
// below 2 is returned unchanged.
int ArmBLASTransposeThreadCount(int M, int N, int elemSize, int threads) {
    if (threads >= 2) {
        const double bytes = static_cast<double>(M) * (2.0 * elemSize) * static_cast<double>(N);
        if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) return 1;
    }
    return threads;
}

// Null unless a test sets it.
TransposeCallObserver gTransposeCallObserver = nullptr;

void ArmBLASTransposeMatrix(ExecutionContext& ctx, int M, int N, const void* a, int ldaInBytes, void* c, int ldcInBytes,
                            int elemSize, int threads) {
    // Read once into a local, so the null test and the call see the same pointer.
    const TransposeCallObserver observer = gTransposeCallObserver;
    // Runs before any argument check, so the observer also sees calls that then fail.
    if (observer != nullptr) observer(M, N, threads);
    // A zero or negative size is fatal here, before the modulo below could divide by zero.
    if (elemSize <= 0) KV_CHECK(false); // no whole-element strides to test
    KV_CHECK(ldaInBytes % elemSize == 0);
    KV_CHECK(ldcInBytes % elemSize == 0);
    // For example, ldaInBytes 48 with elemSize 4 gives lda 12 elements.
    const int lda = ldaInBytes / elemSize, ldc = ldcInBytes / elemSize;
    // Dispatch goes by width alone, because elements move as raw bits of that width.
    switch (elemSize) {
    case 1:
        s8::TransposeMatrix(ctx, M, N, static_cast<const signed char*>(a), lda, static_cast<signed char*>(c), ldc,
                            threads);
        break;
    case 2:
        s16::TransposeMatrix(ctx, M, N, static_cast<const short*>(a), lda, static_cast<short*>(c), ldc, threads);
        break;
    case 4: s32::TransposeMatrix(ctx, M, N, static_cast<const int*>(a), lda, static_cast<int*>(c), ldc, threads); break;
    case 8:
        s64::TransposeMatrix(ctx, M, N, static_cast<const long long*>(a), lda, static_cast<long long*>(c), ldc,
                             threads);
        break;
    // Any other width, such as 3 or 16, is fatal.
    default: KV_CHECK(false);
    }
}

} // namespace uarm
} // namespace kova
