// The int8 NSCc4 2-D pooling: front end.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Pool2D.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/Pool2DWindow.h"
#include "PP/ArmPP/ArmCNN/UArmCNNPool2D.h"

namespace kova {
namespace uarm {

using Front_NSCc4i = ArmCNNPool2D<signed char, 2>;

// Defaulted here; the object is empty until Create succeeds.
Front_NSCc4i::ArmCNNPool2D() = default;
Front_NSCc4i::~ArmCNNPool2D() = default;

void Front_NSCc4i::Destroy() {
    mpImpl.Reset();
}

bool Front_NSCc4i::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

// There is no activation stage. Input size and padding are not used at creation: Initialize takes
// only batch, channels and output size, and the rest arrive with each Execute.
bool Front_NSCc4i::Create(CreationContext& ctx, int poolingKind, bool countIncludePad, int batch, int channels,
                          int /*inputH*/, int /*inputW*/, int outputH, int outputW, int kernelH, int kernelW,
                          int /*paddingT*/, int /*paddingB*/, int /*paddingL*/, int /*paddingR*/, int strideH,
                          int strideW, int dilationH, int dilationW, const ArmPPQuantRange& range,
                          const ArmPPAsymmQuantParam& param) {
    Destroy();
    mpImpl.Reset(new s8::ImplArmCNNPool2D_NSCc4());
    s8::ImplArmCNNPool2D_NSCc4& impl = *mpImpl;
    any::SetPool2DWindow(impl, poolingKind, countIncludePad, kernelH, kernelW, strideH, strideW, dilationH, dilationW);
    // The int8 side's range and asymmetric parameters are copied into the implementation before
    // Initialize.
    impl.mQuantRange = range;
    impl.mQuantParam = param;
    // If Initialize fails, the new implementation is dropped, so the object is left empty.
    if (!impl.Initialize(ctx, batch, channels, outputH, outputW)) {
        Destroy();
        return false;
    }
    return true;
}

// The context is ignored because the int8 implementation's Execute takes none. mpImpl is used
// unchecked, so Create must have succeeded.
bool Front_NSCc4i::Execute(ExecutionContext& /*ctx*/, int batch, int channels, int inputH, int inputW, int outputH,
                           int outputW, int paddingT, int paddingB, int paddingL, int paddingR, const signed char* src,
                           signed char* dst) const {
    return mpImpl->Execute(batch, channels, inputH, inputW, outputH, outputW, paddingT, paddingB, paddingL, paddingR,
                           src, dst);
}

} // namespace uarm
} // namespace kova
