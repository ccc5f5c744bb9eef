#pragma once

// Broadcast binary primitive of the ARM back end: one front end for plain
// tensors of any rank (ArmCNNBinaryBfr) and one for channel-blocked tensors of
// rank 4 to 6 (ArmCNNBinaryLayout<4>). Create stores the operator kind
// (EBinaryKind: 0 … 7 arithmetic, 8 … 12 bitwise and shifts, 13 … 18
// comparisons) and the thread count; Execute brings the operand shapes into
// the form the per-type dispatchers take and routes the call by data kind
// (EStorageDataKind) and operator kind. Execute returns false, leaving the
// output untouched, for any case it does not compute (fp16 data among them
// when the creation context lacks CPUFeatureFP16); the plain ARM kernel
// then runs the reference kernel.
//
//   uarm::ArmCNNBinaryBfr binary;
//   binary.Create(creationContext, dnn::BinaryKindAdd);
//   if (!binary.Execute(executionContext, StorageDataKindFloat32, 3, extentsA, 1, extentsB, a, b, out)) { ... }

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace any {

class ImplArmCNNBinaryBfr;
class ImplArmCNNBinaryNCScB;

// The normalised plain-layout form: rank >= 1; extents of the output, a and b,
// where a and b are equal (a shared dimension) or one of them is 1 (a
// broadcast dimension); no two shared dimensions adjacent; strides row-major
// over each operand's own extents with 0 where its extent is 1; total is the
// output's element count.
struct BinaryBroadcastForm {
    int rank = 0;
    int total = 0;
    const int* outExtents = nullptr;
    const int* extentsA = nullptr;
    const int* stridesA = nullptr;
    const int* extentsB = nullptr;
    const int* stridesB = nullptr;
};

// Working arrays of the normalisation, each of max(rankA, rankB, 1) ints; the
// form points into the last five.
struct BinaryBroadcastArrays {
    int* paddedA;
    int* paddedB;
    int* outExtents;
    int* mergedOut;
    int* mergedA;
    int* mergedB;
    int* stridesA;
    int* stridesB;
};

// Right-aligns the two shapes (missing leading extents are 1), forms the
// output extents, merges each run of shared dimensions into one and drops
// shared dimensions of extent 1 (all-1 shapes give [1]), then forms the
// strides. False when the extents do not broadcast (neither equal nor 1) or
// the output has more than INT_MAX elements. An output with a zero extent
// gives total 0.
bool NormaliseBinaryBroadcast(int rankA, const int* extentsA, int rankB, const int* extentsB,
                              const BinaryBroadcastArrays& arrays, BinaryBroadcastForm& form);

} // namespace any

// Plain tensors, broadcast by right-aligned extents. A movable handle.
class ArmCNNBinaryBfr {
public:
    ArmCNNBinaryBfr();
    ~ArmCNNBinaryBfr();
    ArmCNNBinaryBfr(ArmCNNBinaryBfr&& other) noexcept;
    ArmCNNBinaryBfr& operator=(ArmCNNBinaryBfr&& other) noexcept;
    ArmCNNBinaryBfr(const ArmCNNBinaryBfr&) = delete;
    ArmCNNBinaryBfr& operator=(const ArmCNNBinaryBfr&) = delete;

    // Replaces any previous state; the kind is not validated (Execute
    // refuses the kinds it does not compute). Always true.
    bool Create(const CreationContext& context, int binaryKind);
    bool IsCreated() const;
    void Destroy();

    // Operands fully packed; the output already has the broadcast shape.
    // Ranks above 8 take their working arrays from the context's allocator of
    // thread 0, which must exist (fatal otherwise).
    bool Execute(const ExecutionContext& context, int dataKind, int rankA, const int* extentsA, int rankB,
                 const int* extentsB, const void* a, const void* b, void* out) const;

private:
    KvSmartPointer::UniquePtr<any::ImplArmCNNBinaryBfr> mpImpl;
};

template<int L>
class ArmCNNBinaryLayout;

// Channel-blocked tensors (NCScB: batch, channel blocks, spatial dimensions,
// then the B channels of one block) of rank 4, 5 or 6; both operands carry
// the same block size B (fatal otherwise) and the same rank.
template<>
class ArmCNNBinaryLayout<4> {
public:
    ArmCNNBinaryLayout();
    ~ArmCNNBinaryLayout();
    ArmCNNBinaryLayout(ArmCNNBinaryLayout&& other) noexcept;
    ArmCNNBinaryLayout& operator=(ArmCNNBinaryLayout&& other) noexcept;
    ArmCNNBinaryLayout(const ArmCNNBinaryLayout&) = delete;
    ArmCNNBinaryLayout& operator=(const ArmCNNBinaryLayout&) = delete;

    bool Create(const CreationContext& context, int binaryKind);
    bool IsCreated() const;
    void Destroy();

    // channelsA and channelsB are the logical channel counts; an operand of
    // one channel supplies it to every lane of every block.
    bool Execute(const ExecutionContext& context, int dataKind, int channelsA, int channelsB, int rank,
                 const int* extentsA, const int* extentsB, const void* a, const void* b, void* out) const;

private:
    KvSmartPointer::UniquePtr<any::ImplArmCNNBinaryNCScB> mpImpl;
};

} // namespace uarm
} // namespace kova
