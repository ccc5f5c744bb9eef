// The fp32 channel-last image-to-column: front end.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Im2Col2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNIm2Col2D.h"

namespace kova {
namespace uarm {

using Front_NSCf = ArmCNNIm2Col2D<float, 1>;

Front_NSCf::ArmCNNIm2Col2D() = default;
Front_NSCf::~ArmCNNIm2Col2D() = default;

bool Front_NSCf::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

void Front_NSCf::Destroy() {
    mpImpl.Reset();
}

// Stores the channel count, kernel, stride, dilation and the two leading dimensions on a fresh
// implementation, then lets Initialize plan from the typical sizes and paddings.
bool Front_NSCf::Create(CreationContext& ctx, int N, int ih, int iw, int C, int oh, int ow, int kh, int kw, int padT,
                        int padB, int padL, int padR, int sh, int sw, int dh, int dw, int ldIn, int ldCol) {
    Destroy();
    mpImpl.Reset(new fp32::ImplArmCNNIm2Col2D_NSC());
    mpImpl->mIc = C;
    mpImpl->mKh = kh;
    mpImpl->mKw = kw;
    mpImpl->mSh = sh;
    mpImpl->mSw = sw;
    mpImpl->mDh = dh;
    mpImpl->mDw = dw;
    mpImpl->mLdIn = ldIn;
    mpImpl->mLdCol = ldCol;
    // A failed plan releases the implementation, so the front is empty and IsCreated false after a
    // false Create.
    if (!mpImpl->Initialize(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR)) {
        mpImpl.Reset();
        return false;
    }
    return true;
}

// Passes the actual sizes and paddings through; the fields set at Create stay fixed, so a changed
// channel count, kernel or leading dimension needs a new Create.
bool Front_NSCf::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                         int padR, const float* src, float* dst) const {
    return mpImpl->Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src, dst);
}

} // namespace uarm
} // namespace kova
