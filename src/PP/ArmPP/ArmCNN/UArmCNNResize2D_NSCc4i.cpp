// The int8 channel-grouped resize: front end.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Resize2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNResize2D.h"

namespace kova {
namespace uarm {

using Front_NSCc4i = ArmCNNResize2D<signed char, 2>;

template<>
bool Front_NSCc4i::Create(CreationContext& ctx, int resizeKind, bool alignCorners, bool halfPixel, int N, int inputH,
                          int inputW, int C, int outputH, int outputW) {
    // This member takes no block size: the impl gets kind, flags and channel count C, with rows
    // padded to 4 bytes.
    mPtr.Reset(new s8::ImplArmCNNResize2D_NSCc4(resizeKind, alignCorners, halfPixel, C));
    // A failed Initialize leaves the front end empty, so Create answers false.
    if (!mPtr->Initialize(ctx, N, inputH, inputW, outputH, outputW)) mPtr.Reset();
    return IsCreated();
}

template<>
bool Front_NSCc4i::Execute(ExecutionContext& ctx, int N, int inputH, int inputW, int outputH, int outputW,
                           const signed char* src, signed char* dst) const {
    // The bytes are forwarded as signed char, with no conversion.
    return mPtr->Execute(ctx, N, inputH, inputW, outputH, outputW, src, dst);
}

// Explicit instantiation of the int8 front end.
template class ArmCNNResize2D<signed char, 2>;

} // namespace uarm
} // namespace kova
