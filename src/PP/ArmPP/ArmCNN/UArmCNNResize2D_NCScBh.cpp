// The fp16 channel-blocked resize: front end.

#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Resize2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNResize2D.h"

namespace kova {
namespace uarm {

using Front_NCScBh = ArmCNNResize2D<KvFloat::Float16, 4>;

template<>
bool Front_NCScBh::Create(CreationContext& ctx, int resizeKind, bool alignCorners, bool halfPixel, int N, int inputH,
                          int inputW, int C, int b, int outputH, int outputW) {
    // The impl is built the same way as the fp32 blocked one: kind, flags, channel count and b are
    // fixed now, and the sizes go only to Initialize.
    mPtr.Reset(new fp16::ImplArmCNNResize2D_NCScB(resizeKind, alignCorners, halfPixel, C, b));
    if (!mPtr->Initialize(ctx, N, inputH, inputW, outputH, outputW)) mPtr.Reset();
    // The bilinear blends are half-precision arithmetic: refused on a
    // processor without it.
    const bool halfArithmetic = (ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0;
    // IsCreated() is tested first because mPtr may already be reset by a failed Initialize, and
    // ResizeKind() would then dereference null. Kind 0 (nearest) is kept on any processor. Kind 1
    // is built and then dropped when the feature bit is absent.
    if (IsCreated() && mPtr->ResizeKind() == 1 && !halfArithmetic) mPtr.Reset();
    return IsCreated();
}

template<>
bool Front_NCScBh::Execute(ExecutionContext& ctx, int N, int inputH, int inputW, int outputH, int outputW,
                           const KvFloat::Float16* src, KvFloat::Float16* dst) const {
    // The impl takes uint16_t, so the Float16 buffers are passed as their 16-bit patterns.
    return mPtr->Execute(ctx, N, inputH, inputW, outputH, outputW, reinterpret_cast<const uint16_t*>(src),
                         reinterpret_cast<uint16_t*>(dst));
}

// Explicit instantiation of the fp16 blocked front end.
template class ArmCNNResize2D<KvFloat::Float16, 4>;

} // namespace uarm
} // namespace kova
