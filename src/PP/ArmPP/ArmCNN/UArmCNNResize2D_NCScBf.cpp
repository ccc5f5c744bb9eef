// The fp32 channel-blocked resize: front end.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Resize2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNResize2D.h"

namespace kova {
namespace uarm {

using Front_NCScBf = ArmCNNResize2D<float, 4>;

template<>
bool Front_NCScBf::Create(CreationContext& ctx, int resizeKind, bool alignCorners, bool halfPixel, int N, int inputH,
                          int inputW, int C, int b, int outputH, int outputW) {
    // The impl is built with the settings that stay fixed for its life: kind, corner flags,
    // channel count and block size b. The sizes given here go only to Initialize.
    mPtr.Reset(new fp32::ImplArmCNNResize2D_NCScB(resizeKind, alignCorners, halfPixel, C, b));
    // When Initialize fails, the impl is dropped, so the front end is left empty rather than half
    // set up.
    if (!mPtr->Initialize(ctx, N, inputH, inputW, outputH, outputW)) mPtr.Reset();
    return IsCreated();
}

template<>
bool Front_NCScBf::Execute(ExecutionContext& ctx, int N, int inputH, int inputW, int outputH, int outputW,
                           const float* src, float* dst) const {
    // mPtr is dereferenced without a check, so a successful Create must come first.
    return mPtr->Execute(ctx, N, inputH, inputW, outputH, outputW, src, dst);
}

// Explicit instantiation, so the specialised members defined here are emitted for users of the
// header.
template class ArmCNNResize2D<float, 4>;

} // namespace uarm
} // namespace kova
