#pragma once

// The channel-last fp32 column-to-image behind ArmCNNCol2Im2D<float, 1>
// (layouts in UArmCNNCol2Im2D.h): one object per group, writing only its
// group's ocpg channels of every output pixel.
//
// Execute first sets the output channels to the bias (or zero), then walks
// the input in bands of rows: two bands bandRows apart never reach the same
// output row, so the even bands run in parallel first and the odd bands
// after them. Each input row is split into a left border, an interior whose
// taps all land inside the output columns (no test; a tap row's kw * ocpg
// values are one contiguous run when the layout allows) and a right border.
// The activation, when there is one, runs last over the group's channels.
// A band of input rows of one image (ExecuteRows) adds its contributions the
// same way: the first band of the image starts it from the bias, the last
// one applies the activation.

#include <vector>

#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Adds one input row's interior columns [xFirst, xLast) of image n into the
// output. RowsInside: every tap row lands inside the output (no row test);
// Interior: every tap column does (always true here).
template<bool RowsInside, bool Interior>
struct ImplArmCNNCol2Im2DKernel_NSC {
    static void Invoke(int n, int iy, int xFirst, int xLast, int ocpg, int ih, int iw, int oh, int ow, int kh, int kw,
                       int sh, int sw, int dh, int dw, int ldCols, int ldOut, int padT, int padL, const float* cols,
                       float* out);
};

class ImplArmCNNCol2Im2D_NSC {
public:
    // Threads, the bias copy and the activation stage for these typical
    // sizes (the front end has stored the fields first); the activation
    // stage's result.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR);
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* cols, float* out) const;
    // Input rows [y0, y0 + rows) of one image of ih rows, whose columns
    // `cols` holds as rows x iw column rows, added into the image's output.
    bool ExecuteRows(ExecutionContext& ctx, int ih, int iw, int oh, int ow, int padT, int padL, int y0, int rows,
                     const float* cols, float* out) const;

    // Input rows per band for these sizes: at least 3, and enough that two
    // bands one band apart never reach the same output row.
    int BandRows(int N, int ih) const;
    bool HasActivation() const { return mActivation.IsCreated(); }

    int mBiasThreadCount = 1;
    int mThreadCount = 1;
    int mOcpg = 0;
    int mKh = 0;
    int mKw = 0;
    int mSh = 0;
    int mSw = 0;
    int mDh = 0;
    int mDw = 0;
    int mLdCols = 0;
    int mLdOut = 0;
    bool mHasBias = false;
    const float* mpBias = nullptr; // the caller's, read only by Initialize
    int mActivationKind = 0;
    float mAlpha = 0.0f;
    float mBeta = 0.0f;
    int mActWeightCount = 0;
    const float* mpActWeights = nullptr; // the caller's, read only by Initialize
    std::vector<float> mBias;
    ArmCNNActivation<float, 0> mActivation;

private:
    // The output channels of `pixels` output pixels from the bias, or zero.
    void Start(int64_t pixels, float* out) const;
    // The columns of N images of ih x iw input pixels added into the output,
    // the first input row landing at output row -padT.
    void Scatter(int N, int ih, int iw, int oh, int ow, int padT, int padL, const float* cols, float* out) const;
    // The activation over the channels of `pixels` output pixels.
    bool Finish(ExecutionContext& ctx, int64_t pixels, float* out) const;
    // The left or right border columns [x0, x1) of input row iy, every tap
    // tested.
    void AddBorder(int n, int iy, int x0, int x1, int ih, int iw, int oh, int ow, int padT, int padL,
                   const float* cols, float* out) const;
};

} // namespace fp32
} // namespace uarm
} // namespace kova
