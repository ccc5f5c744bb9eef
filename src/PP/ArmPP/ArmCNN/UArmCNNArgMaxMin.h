#pragma once

// Arg-max / arg-min along one axis of an fp32 or fp16 tensor viewed as
// outerSize x axisSize x innerSize, writing one 64-bit index per (outer,
// inner) position. Single-threaded; other data kinds are refused so the
// caller runs the reference kernel.

#include <cstdint>

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

namespace any {
struct ImplArmCNNArgMaxMin;
} // namespace any

class ArmCNNArgMaxMin {
public:
    ArmCNNArgMaxMin();
    ~ArmCNNArgMaxMin();
    ArmCNNArgMaxMin(ArmCNNArgMaxMin&& other) noexcept;
    ArmCNNArgMaxMin& operator=(ArmCNNArgMaxMin&& other) noexcept;
    ArmCNNArgMaxMin(const ArmCNNArgMaxMin&) = delete;
    ArmCNNArgMaxMin& operator=(const ArmCNNArgMaxMin&) = delete;

    void Destroy();
    bool IsCreated() const;

    // isMax: arg-max, else arg-min. selectLastIndex: among equal extreme
    // values the last index wins, else the first. `ctx` is not read; never
    // false.
    bool Create(CreationContext& ctx, bool isMax, bool selectLastIndex);

    // `dataKind` is an EStorageDataKind. Fp32 and fp16 data: fills out with
    // outerSize x innerSize indices and returns true. Any other kind, or an
    // axisSize below 1 (no index exists), returns false with nothing read or
    // written; so do negative outer or inner sizes. `ctx` is not read.
    bool Execute(ExecutionContext& ctx, int outerSize, int axisSize, int innerSize, const void* data, int dataKind,
                 int64_t* out) const;

private:
    KvSmartPointer::UniquePtr<any::ImplArmCNNArgMaxMin> mpImpl;
};

} // namespace uarm
} // namespace kova
