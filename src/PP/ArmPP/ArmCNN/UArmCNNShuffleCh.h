#pragma once

// Channel shuffle: the C channels of every position form G groups of
// K = C / G; output channel j·G + g takes input channel g·K + j (the transpose
// of a G x K matrix of channels). One front end per layout and data kind:
//
//   ArmCNNShuffleCh<float, 4>             fp32 NCScB (blocks of 4)
//   ArmCNNShuffleCh<KvFloat::Float16, 4>  fp16 NCScB (blocks of 8)
//   ArmCNNShuffleCh<signed char, 2>       int8 NSCc4
//   ArmCNNShuffleCh<float, 1>             fp32 NSC
//
// (the second argument is the EArmCNNLayoutKind of the data). Two groups,
// and three for int8, have vector paths; other counts go through per-position
// transposes. The blocked members leave +0.0 in the padding lanes of the last
// block, as every producer of that layout does; the int8 member never writes
// the padding bytes of a row. Threads: the context's count (capped at the
// process maximum), or one when the tensor is too small to pay for more.
// Preconditions: G >= 1 divides C; the execution context holds a scratch
// allocator per thread; source and destination do not overlap.

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

namespace fp32 {
class ImplArmCNNShuffleCh_NCScB;
class ImplArmCNNShuffleCh_NSC;
} // namespace fp32
namespace fp16 {
class ImplArmCNNShuffleCh_NCScB;
} // namespace fp16
namespace s8 {
class ImplArmCNNShuffleCh_NSCc4;
} // namespace s8

template<typename T, int Layout>
class ArmCNNShuffleCh;

template<>
class ArmCNNShuffleCh<float, 4> {
public:
    ArmCNNShuffleCh();
    ~ArmCNNShuffleCh();
    ArmCNNShuffleCh(const ArmCNNShuffleCh&) = delete;
    ArmCNNShuffleCh& operator=(const ArmCNNShuffleCh&) = delete;

    bool Create(CreationContext& ctx, int N, int S, int C, int G);
    // blockSize must be 4. Always true.
    bool Execute(ExecutionContext& ctx, int N, int S, int C, int blockSize, float* dst, const float* src) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNShuffleCh_NCScB> mpImpl;
};

template<>
class ArmCNNShuffleCh<KvFloat::Float16, 4> {
public:
    ArmCNNShuffleCh();
    ~ArmCNNShuffleCh();
    ArmCNNShuffleCh(const ArmCNNShuffleCh&) = delete;
    ArmCNNShuffleCh& operator=(const ArmCNNShuffleCh&) = delete;

    bool Create(CreationContext& ctx, int N, int S, int C, int G);
    // blockSize must be 8. Always true.
    bool Execute(ExecutionContext& ctx, int N, int S, int C, int blockSize, KvFloat::Float16* dst,
                 const KvFloat::Float16* src) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<fp16::ImplArmCNNShuffleCh_NCScB> mpImpl;
};

template<>
class ArmCNNShuffleCh<signed char, 2> {
public:
    ArmCNNShuffleCh();
    ~ArmCNNShuffleCh();
    ArmCNNShuffleCh(const ArmCNNShuffleCh&) = delete;
    ArmCNNShuffleCh& operator=(const ArmCNNShuffleCh&) = delete;

    bool Create(CreationContext& ctx, int N, int S, int C, int G);
    // Always true.
    bool Execute(ExecutionContext& ctx, int N, int S, int C, signed char* dst, const signed char* src) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<s8::ImplArmCNNShuffleCh_NSCc4> mpImpl;
};

template<>
class ArmCNNShuffleCh<float, 1> {
public:
    ArmCNNShuffleCh();
    ~ArmCNNShuffleCh();
    ArmCNNShuffleCh(const ArmCNNShuffleCh&) = delete;
    ArmCNNShuffleCh& operator=(const ArmCNNShuffleCh&) = delete;

    bool Create(CreationContext& ctx, int N, int S, int C, int G);
    // Always true.
    bool Execute(ExecutionContext& ctx, int N, int S, int C, float* dst, const float* src) const;
    void Destroy();
    bool IsCreated() const;

private:
    KvSmartPointer::UniquePtr<fp32::ImplArmCNNShuffleCh_NSC> mpImpl;
};

} // namespace uarm
} // namespace kova
