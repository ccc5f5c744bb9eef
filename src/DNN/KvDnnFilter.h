#pragma once

// Sliding-window geometry shared by convolutions, transposed convolutions and
// poolings in one, two and three spatial dimensions.
//
// Output sizes are computed in 64-bit and fail (false) when the result does
// not fit a 32-bit size, so hostile model parameters cannot wrap around.
// Sizes are passed outermost axis first: (height, width), (depth, height, width).

namespace kova {
namespace dnn {

enum EPaddingKind : int {
    PaddingKindExplicit = 0, // paddingBefore/paddingAfter are used as given
    PaddingKindSame = 1,     // output = ceil(in / stride); paddings recomputed
};

// One spatial axis. Field order is fixed: the model file reflects it.
struct DnnOpFilter1DParams {
    int kernelSize;
    int paddingKind;
    int paddingBefore;
    int paddingAfter;
    int stride;
    int dilation;

    // dilation * (kernelSize - 1) + 1, in 64-bit.
    long long EffectiveWindow() const;

    bool GetConv1DOutputSize(int in, int& out) const;
    // Logs a WARNING when kernelSize < stride (frameworks disagree there).
    bool GetConv1DTransposeOutputSize(int in, int& out) const;
    // Fails when ceil rounding would leave a last window that starts at or
    // after in + paddingBefore (possible for hostile paddings or strides).
    bool GetPooling1DOutputSize(int in, int& out, bool ceilMode) const;

    // SAME padding: false when out != ceil(in / stride); else writes the split
    // of the total padding (before = total / 2, after = the rest).
    bool RecomputeConvPoolingSamePaddingAndCheck(int in, int out, int& paddingBefore, int& paddingAfter) const;
    // SAME padding of a transposed convolution: false when out != in * stride.
    bool RecomputeConvTransposeSamePaddingAndCheck(int in, int out, int& paddingBefore, int& paddingAfter) const;
};

// width first, then height (the model file stores only height.paddingKind).
struct DnnOpFilter2DParams {
    DnnOpFilter1DParams width;
    DnnOpFilter1DParams height;

    bool GetConv2DOutputSize(int inH, int inW, int& outH, int& outW) const;
    bool GetConv2DTransposeOutputSize(int inH, int inW, int& outH, int& outW) const;
    bool GetPooling2DOutputSize(int inH, int inW, int& outH, int& outW, bool ceilMode) const;

    bool RecomputeConvPoolingSamePaddingAndCheck(int inH, int inW, int outH, int outW, int& beforeH, int& afterH,
                                                 int& beforeW, int& afterW) const;
    bool RecomputeConvTransposeSamePaddingAndCheck(int inH, int inW, int outH, int outW, int& beforeH, int& afterH,
                                                   int& beforeW, int& afterW) const;
};

// The depth axis has no padding kind of its own: it follows height.paddingKind.
struct DnnOpFilterDepthParams {
    int kernelSize;
    int paddingBefore;
    int paddingAfter;
    int stride;
    int dilation;
};

struct DnnOpFilter3DParams {
    DnnOpFilter1DParams width;
    DnnOpFilter1DParams height;
    DnnOpFilterDepthParams depth;

    // The depth axis as a 1-D record with height's padding kind.
    DnnOpFilter1DParams DepthAsFilter1D() const;

    bool GetConv3DOutputSize(int inD, int inH, int inW, int& outD, int& outH, int& outW) const;
    bool GetConv3DTransposeOutputSize(int inD, int inH, int inW, int& outD, int& outH, int& outW) const;
    bool GetPooling3DOutputSize(int inD, int inH, int inW, int& outD, int& outH, int& outW, bool ceilMode) const;

    bool RecomputeConvPoolingSamePaddingAndCheck(int inD, int inH, int inW, int outD, int outH, int outW, int& beforeD,
                                                 int& afterD, int& beforeH, int& afterH, int& beforeW,
                                                 int& afterW) const;
    bool RecomputeConvTransposeSamePaddingAndCheck(int inD, int inH, int inW, int outD, int outH, int outW,
                                                   int& beforeD, int& afterD, int& beforeH, int& afterH, int& beforeW,
                                                   int& afterW) const;
};

// True when ceil-mode pooling with this axis can never start a window past
// the input (paddingAfter at most the effective window); the pooling
// validators reject records that break it.
bool IsCeilModePaddingSafe(const DnnOpFilter1DParams& axis);

} // namespace dnn
} // namespace kova
