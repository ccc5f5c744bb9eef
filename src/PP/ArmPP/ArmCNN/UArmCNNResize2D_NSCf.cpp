// The fp32 channel-last resize: front end.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Resize2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNResize2D.h"

namespace kova {
namespace uarm {

using Front_NSCf = ArmCNNResize2D<float, 1>;

template<>
bool Front_NSCf::Create(CreationContext& ctx, int resizeKind, bool alignCorners, bool halfPixel, int N, int inputH,
                        int inputW, int C, int outputH, int outputW) {
    // The channel-last impl takes kind, flags and C only, since the layout has no block size.
    mPtr.Reset(new fp32::ImplArmCNNResize2D_NSC(resizeKind, alignCorners, halfPixel, C));
    // A failed Initialize resets mPtr, so IsCreated and the return value turn false.
    if (!mPtr->Initialize(ctx, N, inputH, inputW, outputH, outputW)) mPtr.Reset();
    return IsCreated();
}

template<>
bool Front_NSCf::Execute(ExecutionContext& ctx, int N, int inputH, int inputW, int outputH, int outputW,
                         const float* src, float* dst) const {
    // This forwards unchecked, so Create must have succeeded first.
    return mPtr->Execute(ctx, N, inputH, inputW, outputH, outputW, src, dst);
}

// Explicit instantiation of the fp32 channel-last front end.
template class ArmCNNResize2D<float, 1>;

} // namespace uarm
} // namespace kova
