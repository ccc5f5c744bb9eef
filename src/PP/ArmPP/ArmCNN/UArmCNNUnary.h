#pragma once

// The unary primitive: one of the 24 element-wise functions of
// dnn::EUnaryKind applied to a dense run of elements of one data kind, into a
// second run of the same kind and length (or in place).
//
// Create stores the kind (unchecked) and the creation context's thread count;
// Execute picks the dispatcher by kind and data kind: Not on u8; every other
// kind on s32, s64 and fp32, and on fp16 when the creation context reported
// CPUFeatureFP16 (without it fp16 is refused). A kind that does not
// run on the data kind, or lies outside 0 ... 23, returns false and writes
// nothing. Threads are used only when the bytes read and written pass the
// memory-bound test; the result never depends on the thread count.
//
//   uarm::ArmCNNUnary unary;
//   unary.Create(creationContext, dnn::UnaryKindExp);
//   if (!unary.Execute(executionContext, StorageDataKindFloat32, n, src, dst)) { ... }

#include <cstdint>

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

namespace any {

class ImplArmCNNUnary {
public:
    ImplArmCNNUnary(int threads, int kind, bool halfArithmetic)
        : mThreadCount(threads), mKind(kind), mHalfArithmetic(halfArithmetic) {}

    // The execution context is not read: the primitive needs no scratch.
    bool Execute(const ExecutionContext& context, int dataKind, int count, const void* src, void* dst) const;

private:
    int32_t mThreadCount;
    int32_t mKind;
    bool mHalfArithmetic; // the processor runs the fp16 kernels
};

} // namespace any

class ArmCNNUnary {
public:
    ArmCNNUnary() = default;
    ~ArmCNNUnary() = default;
    ArmCNNUnary(ArmCNNUnary&&) noexcept = default; // the moved-from primitive is left empty
    ArmCNNUnary& operator=(ArmCNNUnary&&) noexcept = default;
    ArmCNNUnary(const ArmCNNUnary&) = delete;
    ArmCNNUnary& operator=(const ArmCNNUnary&) = delete;

    // Replaces any previous implementation; always true.
    bool Create(const CreationContext& context, int kind);
    bool IsCreated() const { return mpImpl != nullptr; }
    void Destroy() { mpImpl.Reset(); }

    // count elements (at least 0) of dataKind (EStorageDataKind) from src to
    // dst; dst may be src. Calling it on an empty primitive is fatal.
    bool Execute(const ExecutionContext& context, int dataKind, int count, const void* src, void* dst) const;

private:
    KvSmartPointer::UniquePtr<any::ImplArmCNNUnary> mpImpl;
};

} // namespace uarm
} // namespace kova
