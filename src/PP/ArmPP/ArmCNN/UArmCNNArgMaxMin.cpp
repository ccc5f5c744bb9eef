/*
 * Backs the arg-max / arg-min handle. Create fixes the two options as template arguments by
 * storing one of four instances of a member function template in mInvoke. Execute checks the sizes
 * and calls through that pointer. The chosen instance routes by data kind to the fp32 kernel or to
 * the fp16 kernel declared below, and returns false for any other kind. Neither context is read.
 */
#include "PP/ArmPP/ArmCNN/UArmCNNArgMaxMin.h"

#include <utility>

#include "Foundation/KvStorageDataKind.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ArgMaxMin.h"

namespace kova {
namespace uarm {

// The fp16 kernels, instantiated in UArmCNNArgMaxMin_h.cpp.
namespace fp16 {
// The data pointer stays untyped here, so this unit needs no fp16 element type.
template<bool isMax, bool selectLastIndex>
void InvokeArgMaxMin(int outerSize, int axisSize, int innerSize, const void* data, int64_t* out);
} // namespace fp16

namespace any {

struct ImplArmCNNArgMaxMin {
    using InvokeFn = bool (ImplArmCNNArgMaxMin::*)(int, int, int, const void*, int, int64_t*) const;

    // Null until Create picks an instance; Execute calls through it without a check.
    InvokeFn mInvoke = nullptr;
    bool mIsMax = true;
    bool mSelectLastIndex = false;

    // isMax and selectLastIndex reach the kernels as template arguments; the runtime fields above
    // are not consulted here.
    template<bool isMax, bool selectLastIndex>
    bool InvokeArmCNNArgMaxMinImpl(int outerSize, int axisSize, int innerSize, const void* data, int dataKind,
                                   int64_t* out) const {
        if (dataKind == StorageDataKindFloat32) {
            fp32::ImplArmCNNArgMaxMin<isMax, selectLastIndex>::Invoke(outerSize, axisSize, innerSize,
                                                                      static_cast<const float*>(data), out);
            return true;
        }
        if (dataKind == StorageDataKindFloat16) {
            fp16::InvokeArgMaxMin<isMax, selectLastIndex>(outerSize, axisSize, innerSize, data, out);
            return true;
        }
        return false;
    }
};

} // namespace any

ArmCNNArgMaxMin::ArmCNNArgMaxMin() = default;
ArmCNNArgMaxMin::~ArmCNNArgMaxMin() = default;
ArmCNNArgMaxMin::ArmCNNArgMaxMin(ArmCNNArgMaxMin&& other) noexcept = default;
ArmCNNArgMaxMin& ArmCNNArgMaxMin::operator=(ArmCNNArgMaxMin&& other) noexcept = default;

void ArmCNNArgMaxMin::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNArgMaxMin::IsCreated() const {
    return mpImpl != nullptr;
}

// Replaces any previous implementation and always returns true; e.g. isMax false and
// selectLastIndex true stores the <false, true> instance.
bool ArmCNNArgMaxMin::Create(CreationContext& /*ctx*/, bool isMax, bool selectLastIndex) {
    auto impl = KvSmartPointer::MakeUnique<any::ImplArmCNNArgMaxMin>();
    impl->mIsMax = isMax;
    impl->mSelectLastIndex = selectLastIndex;
    using Impl = any::ImplArmCNNArgMaxMin;
    if (isMax) {
        impl->mInvoke = selectLastIndex ? &Impl::InvokeArmCNNArgMaxMinImpl<true, true>
                                        : &Impl::InvokeArmCNNArgMaxMinImpl<true, false>;
    } else {
        impl->mInvoke = selectLastIndex ? &Impl::InvokeArmCNNArgMaxMinImpl<false, true>
                                        : &Impl::InvokeArmCNNArgMaxMinImpl<false, false>;
    }
    mpImpl = std::move(impl);
    return true;
}

bool ArmCNNArgMaxMin::Execute(ExecutionContext& /*ctx*/, int outerSize, int axisSize, int innerSize, const void* data,
                              int dataKind, int64_t* out) const {
    const any::ImplArmCNNArgMaxMin& impl = *mpImpl;
    // An empty axis has no index to report; answering false sends the caller
    // to the reference kernel instead of reading a first element that is not
    // there.
    if (axisSize < 1 || outerSize < 0 || innerSize < 0) {
        return false;
    }
    // Pointer-to-member call on impl: the extra parentheses are needed because the call operator
    // binds tighter than .*.
    return (impl.*impl.mInvoke)(outerSize, axisSize, innerSize, data, dataKind, out);
}

} // namespace uarm
} // namespace kova
