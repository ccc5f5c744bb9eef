/*
 * Implements both binary front ends. For plain tensors, Execute gets eight working arrays (inline
 * up to rank 8, otherwise from the workspace allocator of thread 0). It lets
 * NormaliseBinaryBroadcast turn the two shapes into merged extents and strides, returns true at
 * once for an empty output, and hands the form to DispatchDataKind, which picks the compare,
 * bitwise or compute dispatcher by operator kind and element type. Create reads the thread count
 * and the FP16 feature bit from the device configuration. The channel-blocked front end forwards
 * Execute straight to its implementation.
 */
#include "PP/ArmPP/ArmCNN/UArmCNNBinary.h"

#include "Foundation/KvFloat.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Binary.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfrh.h"

#include <climits>
#include <cstdint>

namespace kova {
namespace uarm {
namespace any {

class ImplArmCNNBinaryBfr {
public:
    // halfArithmetic defaults to false, which makes DispatchDataKind refuse every fp16 call.
    ImplArmCNNBinaryBfr(int threadCount, int binaryKind, bool halfArithmetic = false)
        : mThreadCount(threadCount), mBinaryKind(binaryKind), mHalfArithmetic(halfArithmetic) {}

    bool Execute(const ExecutionContext& context, int dataKind, int rankA, const int* extentsA, int rankB,
                 const int* extentsB, const void* a, const void* b, void* out) const;
    bool DispatchDataKind(int dataKind, int total, int rank, const int* outExtents, const int* extentsA,
                          const int* stridesA, const int* extentsB, const int* stridesB, const void* a, const void* b,
                          void* out) const;

private:
    int mThreadCount;
    int mBinaryKind;
    bool mHalfArithmetic; // CPUFeatureFP16: the fp16 kernels may run
};

bool NormaliseBinaryBroadcast(int rankA, const int* extentsA, int rankB, const int* extentsB,
                              const BinaryBroadcastArrays& arrays, BinaryBroadcastForm& form) {
    // Right-align both shapes into r entries; two scalars become [1] and [1].
    const int r0 = rankA > rankB ? rankA : rankB;
    // r is at least 1, so two rank-0 operands give the single dimension [1] and every array below
    // needs at least one slot.
    const int r = r0 > 0 ? r0 : 1;
    for (int j = 0; j < r; ++j) {
        // A negative ja or jb marks a leading position the shorter shape lacks; e.g. [2,3,4]
        // against [4] gives r 3 and paddedB [1,1,4].
        const int ja = j - (r - rankA);
        const int jb = j - (r - rankB);
        arrays.paddedA[j] = ja >= 0 ? extentsA[ja] : 1;
        arrays.paddedB[j] = jb >= 0 ? extentsB[jb] : 1;
    }

    bool empty = false;
    for (int j = 0; j < r; ++j) {
        const int ea = arrays.paddedA[j];
        const int eb = arrays.paddedB[j];
        // The extents differ and neither is 1, so there is no broadcast. A 1 against a 0 passes
        // and gives an output extent of 0.
        if (ea != eb && ea != 1 && eb != 1) return false;
        arrays.outExtents[j] = ea == 1 ? eb : ea;
        empty = empty || arrays.outExtents[j] == 0;
    }
    int64_t total = empty ? 0 : 1;
    // Each partial product is at most INT_MAX before the next multiply, so the int64 cannot
    // overflow; the loop stops once a zero extent makes total 0.
    for (int j = 0; j < r && total != 0; ++j) {
        total *= arrays.outExtents[j];
        if (total > INT_MAX) return false;
    }

    // A run of shared dimensions (equal extents) becomes one dimension;
    // broadcast dimensions stay as they are, even next to each other.
    int n = 0;
    int64_t run = 1;
    const auto append = [&](int out, int ea, int eb) {
        arrays.mergedOut[n] = out;
        arrays.mergedA[n] = ea;
        arrays.mergedB[n] = eb;
        ++n;
    };
    // Example: paddedA [2,3,4] and paddedB [1,3,4]. j 0 differs and appends (2,2,1); j 1 and 2 are
    // shared, so run becomes 12 and is appended after the loop, giving mergedOut [2,12], mergedA
    // [2,12] and mergedB [1,12].
    for (int j = 0; j < r; ++j) {
        const int ea = arrays.paddedA[j];
        const int eb = arrays.paddedB[j];
        if (ea == eb) {
            run *= ea;
            continue;
        }
        // A run of 1 (shared ones) adds nothing; a run of 0 is dropped too.
        if (run >= 2) append(static_cast<int>(run), static_cast<int>(run), static_cast<int>(run));
        run = 1;
        append(arrays.outExtents[j], ea, eb);
    }
    // n is 0 only when every dimension was shared with product 1, which yields [1]; a trailing run
    // other than 1 is appended here.
    if (n == 0 || run != 1) append(static_cast<int>(run), static_cast<int>(run), static_cast<int>(run));

    int strideA = 1;
    int strideB = 1;
    // Strides run from the innermost dimension outwards; an operand extent of 1 gets stride 0, so
    // its one element is reused along that dimension. For the example above, stridesA is [12,1]
    // and stridesB is [0,1].
    for (int j = n - 1; j >= 0; --j) {
        arrays.stridesA[j] = arrays.mergedA[j] == 1 ? 0 : strideA;
        arrays.stridesB[j] = arrays.mergedB[j] == 1 ? 0 : strideB;
        strideA *= arrays.mergedA[j];
        strideB *= arrays.mergedB[j];
    }

    form.rank = n;
    // With a zero extent anywhere the merged extents may not multiply to 0
    // (a zero run is dropped like a run of ones), so the total is the
    // product of the unmerged output extents.
    form.total = static_cast<int>(total);
    form.outExtents = arrays.mergedOut;
    form.extentsA = arrays.mergedA;
    form.stridesA = arrays.stridesA;
    form.extentsB = arrays.mergedB;
    form.stridesB = arrays.stridesB;
    return true;
}

namespace {

constexpr int kInlineRank = 8; // every real tensor: MaxTensorDim
constexpr int kArrayCount = 8;

// The normalisation's eight working arrays: in the call's frame up to rank 8,
// otherwise from the scratch allocator of parallel thread 0, given back in
// reverse order; not Ok() when the allocator could not serve them.
class BinaryBroadcastScratch {
public:
    // Up to kInlineRank the arrays point into the object's own storage and nothing is allocated,
    // so mpAllocator stays null.
    BinaryBroadcastScratch(const ExecutionContext& context, int rank) : mRank(rank) {
        if (rank <= kInlineRank) {
            for (int i = 0; i < kArrayCount; ++i) mArrays[i] = mInline[i];
            return;
        }
        mpAllocator = &context.mWsAllocator[0];
        mAlignment = mpAllocator->GetDefaultAlignment();
        // Each of the eight arrays is a separate allocation of Bytes(); a failed one leaves a null
        // entry that Ok() reports.
        for (int i = 0; i < kArrayCount; ++i)
            mArrays[i] = static_cast<int*>(mpAllocator->Allocate(Bytes(), mAlignment));
    }
    ~BinaryBroadcastScratch() {
        // Inline storage: there is nothing to give back.
        if (mpAllocator == nullptr) return;
        for (int i = kArrayCount - 1; i >= 0; --i) mpAllocator->Deallocate(mArrays[i], Bytes(), mAlignment);
    }
    BinaryBroadcastScratch(const BinaryBroadcastScratch&) = delete;
    BinaryBroadcastScratch& operator=(const BinaryBroadcastScratch&) = delete;

    bool Ok() const {
        for (int i = 0; i < kArrayCount; ++i)
            if (mArrays[i] == nullptr) return false;
        return true;
    }
    BinaryBroadcastArrays Arrays() const {
        return {mArrays[0], mArrays[1], mArrays[2], mArrays[3], mArrays[4], mArrays[5], mArrays[6], mArrays[7]};
    }

private:
    // rank ints per array; Execute always passes at least 1.
    size_t Bytes() const { return sizeof(int) * static_cast<size_t>(mRank); }

    int mRank;
    int mInline[kArrayCount][kInlineRank];
    int* mArrays[kArrayCount];
    KvMemory::StWorkspaceAllocator* mpAllocator = nullptr;
    size_t mAlignment = 0;
};

// These ranges decide which dispatcher DispatchDataKind tries first; any other kind goes to the
// arithmetic switch.
bool IsCompareKind(int kind) {
    return kind >= 13 && kind <= 18;
}
bool IsBitwiseKind(int kind) {
    return kind >= 8 && kind <= 12;
}

} // namespace

bool ImplArmCNNBinaryBfr::Execute(const ExecutionContext& context, int dataKind, int rankA, const int* extentsA,
                                  int rankB, const int* extentsB, const void* a, const void* b, void* out) const {
    // The allocator of thread 0 must exist whatever the rank: a context
    // without allocators is a broken caller (fatal).
    (void)context.mWsAllocator.GetAllocator(0);
    const int r = rankA > rankB ? rankA : rankB;
    // Sized with the same max(rankA, rankB, 1) that the normalisation uses for r.
    BinaryBroadcastScratch scratch(context, r > 0 ? r : 1);
    if (!scratch.Ok()) return false;
    BinaryBroadcastForm form;
    // form points into scratch, so the dispatch below must run while scratch is still in scope.
    if (!NormaliseBinaryBroadcast(rankA, extentsA, rankB, extentsB, scratch.Arrays(), form)) return false;
    // An empty output: nothing to compute, and the operands may be empty too.
    if (form.total == 0) return true;
    return DispatchDataKind(dataKind, form.total, form.rank, form.outExtents, form.extentsA, form.stridesA,
                            form.extentsB, form.stridesB, a, b, out);
}

bool ImplArmCNNBinaryBfr::DispatchDataKind(int dataKind, int total, int rank, const int* outExtents,
                                           const int* extentsA, const int* stridesA, const int* extentsB,
                                           const int* stridesB, const void* a, const void* b, void* out) const {
    const int kind = mBinaryKind;
    const int threads = mThreadCount;
// Casts the untyped operands to the element type T and the output to Out, and passes the merged
// form and the thread count unchanged.
#define KOVA_BFR_CALL(Dispatcher, T, Out)                                                                              \
    Dispatcher(kind, total, rank, outExtents, extentsA, stridesA, extentsB, stridesB, static_cast<const T*>(a),        \
               static_cast<const T*>(b), static_cast<Out*>(out), threads)
    using Half = KvFloat::Float16;
    // The fp16 kernels are built for the FP16 extension.
    if (dataKind == StorageDataKindFloat16 && !mHalfArithmetic) return false;
    // Comparisons write one unsigned char flag per element and are offered for int64, fp16 and
    // fp32 only; int8 or int32 comparisons return false.
    if (IsCompareKind(kind)) {
        switch (dataKind) {
        case StorageDataKindInt64: return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchCompare, long long, unsigned char);
        case StorageDataKindFloat16: return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchCompare, Half, unsigned char);
        case StorageDataKindFloat32: return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchCompare, float, unsigned char);
        default: return false;
        }
    }
    // Bitwise kinds and shifts take unsigned types only, with an output of the same type.
    if (IsBitwiseKind(kind)) {
        switch (dataKind) {
        case StorageDataKindUInt8: return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchBitwise, unsigned char, unsigned char);
        case StorageDataKindUInt32: return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchBitwise, unsigned int, unsigned int);
        case StorageDataKindUInt64:
            return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchBitwise, unsigned long long, unsigned long long);
        default: return false;
        }
    }
    // Arithmetic kinds, and out-of-range kinds, which the dispatchers refuse.
    switch (dataKind) {
    case StorageDataKindInt8: return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchCompute, signed char, signed char);
    case StorageDataKindInt32: return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchCompute, int, int);
    case StorageDataKindInt64: return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchCompute, long long, long long);
    case StorageDataKindFloat16: return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchCompute, Half, Half);
    case StorageDataKindFloat32: return KOVA_BFR_CALL(ArmCNNBinaryBfrDispatchCompute, float, float);
    default: return false;
    }
#undef KOVA_BFR_CALL
}

} // namespace any

// ---- ArmCNNBinaryBfr ------------------------------------------------------------

ArmCNNBinaryBfr::ArmCNNBinaryBfr() = default;
ArmCNNBinaryBfr::~ArmCNNBinaryBfr() = default;
ArmCNNBinaryBfr::ArmCNNBinaryBfr(ArmCNNBinaryBfr&& other) noexcept = default;
ArmCNNBinaryBfr& ArmCNNBinaryBfr::operator=(ArmCNNBinaryBfr&& other) noexcept = default;

// The FP16 feature bit of the device configuration decides once, at creation, whether fp16 data
// may run.
bool ArmCNNBinaryBfr::Create(const CreationContext& context, int binaryKind) {
    const bool halfArithmetic = (context.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0;
    mpImpl.Reset(
        new any::ImplArmCNNBinaryBfr(static_cast<int>(context.mDeviceConfig.mThreadCount), binaryKind, halfArithmetic));
    return true;
}

bool ArmCNNBinaryBfr::IsCreated() const {
    return mpImpl != nullptr;
}

void ArmCNNBinaryBfr::Destroy() {
    mpImpl.Reset();
}

// Requires Create: mpImpl is dereferenced without a check.
bool ArmCNNBinaryBfr::Execute(const ExecutionContext& context, int dataKind, int rankA, const int* extentsA, int rankB,
                              const int* extentsB, const void* a, const void* b, void* out) const {
    return mpImpl->Execute(context, dataKind, rankA, extentsA, rankB, extentsB, a, b, out);
}

// ---- ArmCNNBinaryLayout<4> -------------------------------------------------------

ArmCNNBinaryLayout<4>::ArmCNNBinaryLayout() = default;
ArmCNNBinaryLayout<4>::~ArmCNNBinaryLayout() = default;
ArmCNNBinaryLayout<4>::ArmCNNBinaryLayout(ArmCNNBinaryLayout&& other) noexcept = default;
ArmCNNBinaryLayout<4>& ArmCNNBinaryLayout<4>::operator=(ArmCNNBinaryLayout&& other) noexcept = default;

// Takes the same thread count and FP16 flag as ArmCNNBinaryBfr::Create and passes them to the
// channel-blocked implementation.
bool ArmCNNBinaryLayout<4>::Create(const CreationContext& context, int binaryKind) {
    const bool halfArithmetic = (context.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0;
    mpImpl.Reset(new any::ImplArmCNNBinaryNCScB(static_cast<int>(context.mDeviceConfig.mThreadCount), binaryKind,
                                                halfArithmetic));
    return true;
}

bool ArmCNNBinaryLayout<4>::IsCreated() const {
    return mpImpl != nullptr;
}

void ArmCNNBinaryLayout<4>::Destroy() {
    mpImpl.Reset();
}

// The context is not read; the shapes go to the implementation as given.
bool ArmCNNBinaryLayout<4>::Execute(const ExecutionContext& /*context*/, int dataKind, int channelsA, int channelsB,
                                    int rank, const int* extentsA, const int* extentsB, const void* a, const void* b,
                                    void* out) const {
    return mpImpl->Execute(dataKind, channelsA, channelsB, rank, extentsA, extentsB, a, b, out);
}

} // namespace uarm
} // namespace kova
