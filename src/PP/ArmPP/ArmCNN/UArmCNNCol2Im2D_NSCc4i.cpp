// The int8 channel-last column-to-image: front end.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Col2Im2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNCol2Im2D.h"

namespace kova {
namespace uarm {

using Col2Im_NSCc4i = ArmCNNCol2Im2D<signed char, 2>;

// The defaulted special members create an empty front end, destroy it together with its
// implementation, and let it be moved; copying is not declared here.
Col2Im_NSCc4i::ArmCNNCol2Im2D() = default;
Col2Im_NSCc4i::~ArmCNNCol2Im2D() = default;
Col2Im_NSCc4i::ArmCNNCol2Im2D(ArmCNNCol2Im2D&& other) noexcept = default;
Col2Im_NSCc4i& Col2Im_NSCc4i::operator=(ArmCNNCol2Im2D&& other) noexcept = default;

// True only after a Create that succeeded and before the next Destroy, because a failing Create
// destroys what it built.
bool Col2Im_NSCc4i::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

void Col2Im_NSCc4i::Destroy() {
    mpImpl.Reset();
}

// Any previous implementation is dropped first, so a refused Create never leaves the old one
// attached. The fields must be set before Initialize, which reads them.
bool Col2Im_NSCc4i::Create(CreationContext& ctx, int N, int ih, int iw, int C, int oh, int ow, int kh, int kw,
                           int padT, int padB, int padL, int padR, int sh, int sw, int dh, int dw, int ldc,
                           int outStride, const float* resScale, bool hasBias, const float* resBias,
                           const int32_t* tapZeroPointSum, ArmPPQuantRange outRange) {
    Destroy();
    mpImpl.Reset(new s8::ImplArmCNNCol2Im2D_NSCc4());
    s8::ImplArmCNNCol2Im2D_NSCc4& impl = *mpImpl;
    impl.mC = C;
    impl.mKh = kh;
    impl.mKw = kw;
    impl.mSh = sh;
    impl.mSw = sw;
    impl.mDh = dh;
    impl.mDw = dw;
    impl.mLdc = ldc;
    impl.mOutStride = outStride;
    impl.mOutRange = outRange;
    impl.mpResScale = resScale;
    impl.mHasBias = hasBias;
    impl.mpResBias = resBias;
    impl.mpTapZeroPointSum = tapZeroPointSum;
    // The scale, bias and zero-point-sum tables must stay valid through this call. Right after it,
    // the pointers are cleared, so no later call reads them through these fields.
    const bool ok = impl.Initialize(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR);
    // The caller's tables are not kept past Create.
    impl.mpResScale = nullptr;
    impl.mpResBias = nullptr;
    impl.mpTapZeroPointSum = nullptr;
    // A failed Initialize releases the implementation, so IsCreated reports false and Execute must
    // not be called.
    if (!ok) Destroy();
    return ok;
}

bool Col2Im_NSCc4i::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                            int padR, const int32_t* columns, int8_t* dst) const {
    // Requires a successful Create. The run's sizes and pads go through unchanged, and the result
    // is the implementation's.
    return mpImpl->Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, columns, dst);
}

} // namespace uarm
} // namespace kova
