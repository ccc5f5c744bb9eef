// The fp32 channel-last column-to-image: front end.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Col2Im2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNCol2Im2D.h"

namespace kova {
namespace uarm {

using Col2Im_NSCf = ArmCNNCol2Im2D<float, 1>;

// The special members are defaulted: construction is empty, destruction releases the
// implementation, and move is supported. Copying is not declared here.
Col2Im_NSCf::ArmCNNCol2Im2D() = default;
Col2Im_NSCf::~ArmCNNCol2Im2D() = default;
Col2Im_NSCf::ArmCNNCol2Im2D(ArmCNNCol2Im2D&& other) noexcept = default;
Col2Im_NSCf& Col2Im_NSCf::operator=(ArmCNNCol2Im2D&& other) noexcept = default;

// True only after a Create that succeeded and before the next Destroy, because a failing Create
// destroys what it built.
bool Col2Im_NSCf::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

void Col2Im_NSCf::Destroy() {
    mpImpl.Reset();
}

// Any previous implementation is dropped first, so a refused Create never leaves the old one
// attached.
bool Col2Im_NSCf::Create(CreationContext& ctx, int N, int ih, int iw, int ocpg, int oh, int ow, int kh, int kw,
                         int padT, int padB, int padL, int padR, int sh, int sw, int dh, int dw, int ldCols, int ldOut,
                         bool hasBias, const float* bias, int kind, float alpha, float beta, int actWeightCount,
                         const float* actWeights, int exact) {
    Destroy();
    // The caller's kind is remapped under the exact flag before it is stored. mActivationKind
    // holds the remapped value, not kind itself.
    const int actKind = RemapActivationKind(kind, exact);
    mpImpl.Reset(new fp32::ImplArmCNNCol2Im2D_NSC());
    fp32::ImplArmCNNCol2Im2D_NSC& impl = *mpImpl;
    impl.mOcpg = ocpg;
    impl.mKh = kh;
    impl.mKw = kw;
    impl.mSh = sh;
    impl.mSw = sw;
    impl.mDh = dh;
    impl.mDw = dw;
    impl.mLdCols = ldCols;
    impl.mLdOut = ldOut;
    impl.mHasBias = hasBias;
    impl.mpBias = bias;
    impl.mActivationKind = actKind;
    impl.mAlpha = alpha;
    impl.mBeta = beta;
    impl.mActWeightCount = actWeightCount;
    impl.mpActWeights = actWeights;
    // The bias and activation-weight arrays must stay valid through this call. The pointers are
    // cleared right after, so later runs never read them through these fields.
    const bool ok = impl.Initialize(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR);
    // The caller's arrays are not kept past Create.
    impl.mpBias = nullptr;
    impl.mpActWeights = nullptr;
    // A failed Initialize releases the implementation, leaving the front end empty.
    if (!ok) Destroy();
    return ok;
}

// Requires a successful Create. The result is the implementation's.
bool Col2Im_NSCf::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                          int padR, const float* cols, float* out) const {
    return mpImpl->Execute(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, cols, out);
}

// Forwards a band of rows, starting at y0 and spanning rows rows, to the implementation. Unlike
// Execute, it takes no batch count and only the top and left pads.
bool Col2Im_NSCf::ExecuteRows(ExecutionContext& ctx, int ih, int iw, int oh, int ow, int padT, int padL, int y0,
                              int rows, const float* cols, float* out) const {
    return mpImpl->ExecuteRows(ctx, ih, iw, oh, ow, padT, padL, y0, rows, cols, out);
}

} // namespace uarm
} // namespace kova
