/*
 * Computes, one spatial axis at a time, the output length of convolutions, transposed convolutions
 * and poolings, and the before/after split of SAME padding. The anonymous helpers do the
 * arithmetic on a DnnOpFilter1DParams in 64-bit and store results through StoreSize, which fails
 * rather than narrowing; the member functions only pick the helper and the padding kind. The 2-D
 * and 3-D forms join one call per axis with &&, in the order depth, height, width, so the first
 * axis that fails stops the rest and leaves their outputs unwritten. The depth axis goes through
 * DepthAsFilter1D, borrowing height's padding kind.
 */
#include "DNN/KvDnnFilter.h"

#include <climits>

#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// Sizes are computed in 64-bit; a result a 32-bit size cannot hold fails.
bool StoreSize(long long value, int& out) {
    if (value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

// Ceiling division for a non-negative size and a stride of at least 1: in 7 with stride 2 gives (7
// + 1) / 2 = 4.
long long SameOutputSize(long long in, long long stride) {
    return (in + stride - 1) / stride;
}

// A negative total becomes zero padding on both sides. An odd total puts the extra unit after: a
// total of 3 splits as 1 before and 2 after.
bool SplitTotalPadding(long long total, int& before, int& after) {
    if (total < 0) total = 0;
    if (total > INT_MAX) return false;
    before = static_cast<int>(total / 2);
    after = static_cast<int>(total - total / 2);
    return true;
}

// SAME ignores the kernel and the explicit paddings. Otherwise out = (in + before + after -
// window) / stride + 1: in 7, paddings 1 and 1, kernel 3, dilation 1, stride 2 give 6 / 2 + 1 = 4.
bool ConvOutputSize(const DnnOpFilter1DParams& f, int paddingKind, int in, int& out) {
    if (f.stride < 1) return false;
    if (paddingKind == PaddingKindSame) return StoreSize(SameOutputSize(in, f.stride), out);
    const long long x = static_cast<long long>(in) + f.paddingBefore + f.paddingAfter - f.EffectiveWindow();
    return StoreSize(x / f.stride + 1, out);
}

// SAME gives in * stride. Otherwise out = stride * (in - 1) + window - before - after, which
// inverts the convolution formula: in 4, stride 2, kernel 3, paddings 1 and 1 give 6 + 2 - 2 + 1 =
// 7. There is no stride check, since the stride only multiplies here.
bool ConvTransposeOutputSize(const DnnOpFilter1DParams& f, int paddingKind, int in, int& out) {
    if (paddingKind == PaddingKindSame) return StoreSize(static_cast<long long>(in) * f.stride, out);
    // The warning does not stop the computation; the same formula is used either way.
    if (f.kernelSize < f.stride) {
        KV_LOGW << "TensorFlow-Slim behaves differently to Caffe when stride > kernelSize in "
                   "transposed convolution";
    }
    const long long out64 = static_cast<long long>(f.stride) * (static_cast<long long>(in) - 1) +
                            static_cast<long long>(f.dilation) * (static_cast<long long>(f.kernelSize) - 1) -
                            f.paddingBefore - f.paddingAfter + 1;
    return StoreSize(out64, out);
}

// The floor path matches the convolution formula. Ceil mode rounds (in + paddings - window) /
// stride up and adds one, then may drop the last window as below.
bool PoolingOutputSize(const DnnOpFilter1DParams& f, int paddingKind, int in, int& out, bool ceilMode) {
    if (f.stride < 1) return false;
    if (paddingKind == PaddingKindSame) return StoreSize(SameOutputSize(in, f.stride), out);
    const long long s = f.stride;
    const long long x = static_cast<long long>(in) + f.paddingBefore + f.paddingAfter - f.EffectiveWindow();
    if (!ceilMode) return StoreSize(x / s + 1, out);

    // Example: in 4, kernel 2, stride 2, paddings 0 and 1 give x = 3, g = 2 and out 3. Because 2 *
    // 2 >= 4 + 0, the third window would begin in the after-padding, so out becomes 2.
    const long long g = (x + s - 1) / s;
    long long out64 = g + 1;
    const long long inPlusBefore = static_cast<long long>(in) + f.paddingBefore;
    // The last window is dropped when it would start in the after-padding.
    if (static_cast<long long>(f.paddingBefore) + f.paddingAfter != 0 && s * g >= inPlusBefore) out64 = g;
    // Every window must start inside the input or its before-padding; the
    // kernels rely on it. Parameters that break it are invalid model data.
    if (out64 >= 1 && (out64 - 1) * s >= inPlusBefore) {
        KV_LOGE << "Illegal parameter: ceil-mode pooling breaks "
                   "(outSize - 1) * stride < inSize + paddingBefore for inSize "
                << in;
        return false;
    }
    return StoreSize(out64, out);
}

// Rejects an out that SAME would not produce, then computes total = stride * (out - 1) + window -
// in. In 7, stride 2, kernel 3 give out 4 and total 2, split 1 and 1. In 8, stride 2, kernel 1
// give total -1, clamped to 0.
bool RecomputeSame(const DnnOpFilter1DParams& f, int in, int out, int& before, int& after) {
    if (f.stride < 1 || static_cast<long long>(out) != SameOutputSize(in, f.stride)) return false;
    const long long total =
        static_cast<long long>(f.stride) * (static_cast<long long>(out) - 1) + f.EffectiveWindow() - in;
    return SplitTotalPadding(total, before, after);
}

// out must equal in * stride exactly; total = stride * (in - 1) + window - out. In 4, stride 2,
// kernel 3, out 8 give total 1, split 0 before and 1 after.
bool RecomputeTransposeSame(const DnnOpFilter1DParams& f, int in, int out, int& before, int& after) {
    if (static_cast<long long>(out) != static_cast<long long>(in) * f.stride) return false;
    const long long total =
        static_cast<long long>(f.stride) * (static_cast<long long>(in) - 1) + f.EffectiveWindow() - out;
    return SplitTotalPadding(total, before, after);
}

} // namespace

// Kernel 3 with dilation 2 spans 5 input positions; the 64-bit product keeps large dilations from
// wrapping.
long long DnnOpFilter1DParams::EffectiveWindow() const {
    return static_cast<long long>(dilation) * (static_cast<long long>(kernelSize) - 1) + 1;
}

bool DnnOpFilter1DParams::GetConv1DOutputSize(int in, int& out) const {
    return ConvOutputSize(*this, paddingKind, in, out);
}

bool DnnOpFilter1DParams::GetConv1DTransposeOutputSize(int in, int& out) const {
    return ConvTransposeOutputSize(*this, paddingKind, in, out);
}

bool DnnOpFilter1DParams::GetPooling1DOutputSize(int in, int& out, bool ceilMode) const {
    return PoolingOutputSize(*this, paddingKind, in, out, ceilMode);
}

bool DnnOpFilter1DParams::RecomputeConvPoolingSamePaddingAndCheck(int in, int out, int& paddingBefore_,
                                                                  int& paddingAfter_) const {
    return RecomputeSame(*this, in, out, paddingBefore_, paddingAfter_);
}

bool DnnOpFilter1DParams::RecomputeConvTransposeSamePaddingAndCheck(int in, int out, int& paddingBefore_,
                                                                    int& paddingAfter_) const {
    return RecomputeTransposeSame(*this, in, out, paddingBefore_, paddingAfter_);
}

// Each axis uses its own paddingKind here; if height fails, outW keeps whatever it held before.
bool DnnOpFilter2DParams::GetConv2DOutputSize(int inH, int inW, int& outH, int& outW) const {
    return ConvOutputSize(height, height.paddingKind, inH, outH) && ConvOutputSize(width, width.paddingKind, inW, outW);
}

bool DnnOpFilter2DParams::GetConv2DTransposeOutputSize(int inH, int inW, int& outH, int& outW) const {
    return ConvTransposeOutputSize(height, height.paddingKind, inH, outH) &&
           ConvTransposeOutputSize(width, width.paddingKind, inW, outW);
}

bool DnnOpFilter2DParams::GetPooling2DOutputSize(int inH, int inW, int& outH, int& outW, bool ceilMode) const {
    return PoolingOutputSize(height, height.paddingKind, inH, outH, ceilMode) &&
           PoolingOutputSize(width, width.paddingKind, inW, outW, ceilMode);
}

bool DnnOpFilter2DParams::RecomputeConvPoolingSamePaddingAndCheck(int inH, int inW, int outH, int outW, int& beforeH,
                                                                  int& afterH, int& beforeW, int& afterW) const {
    return RecomputeSame(height, inH, outH, beforeH, afterH) && RecomputeSame(width, inW, outW, beforeW, afterW);
}

bool DnnOpFilter2DParams::RecomputeConvTransposeSamePaddingAndCheck(int inH, int inW, int outH, int outW, int& beforeH,
                                                                    int& afterH, int& beforeW, int& afterW) const {
    return RecomputeTransposeSame(height, inH, outH, beforeH, afterH) &&
           RecomputeTransposeSame(width, inW, outW, beforeW, afterW);
}

// The depth record has no padding kind, so height's is copied in; every other field comes from
// depth.
DnnOpFilter1DParams DnnOpFilter3DParams::DepthAsFilter1D() const {
    DnnOpFilter1DParams d;
    d.kernelSize = depth.kernelSize;
    d.paddingKind = height.paddingKind;
    d.paddingBefore = depth.paddingBefore;
    d.paddingAfter = depth.paddingAfter;
    d.stride = depth.stride;
    d.dilation = depth.dilation;
    return d;
}

bool DnnOpFilter3DParams::GetConv3DOutputSize(int inD, int inH, int inW, int& outD, int& outH, int& outW) const {
    const DnnOpFilter1DParams d = DepthAsFilter1D();
    return ConvOutputSize(d, height.paddingKind, inD, outD) && ConvOutputSize(height, height.paddingKind, inH, outH) &&
           ConvOutputSize(width, width.paddingKind, inW, outW);
}

bool DnnOpFilter3DParams::GetConv3DTransposeOutputSize(int inD, int inH, int inW, int& outD, int& outH,
                                                       int& outW) const {
    const DnnOpFilter1DParams d = DepthAsFilter1D();
    return ConvTransposeOutputSize(d, height.paddingKind, inD, outD) &&
           ConvTransposeOutputSize(height, height.paddingKind, inH, outH) &&
           ConvTransposeOutputSize(width, width.paddingKind, inW, outW);
}

bool DnnOpFilter3DParams::GetPooling3DOutputSize(int inD, int inH, int inW, int& outD, int& outH, int& outW,
                                                 bool ceilMode) const {
    const DnnOpFilter1DParams d = DepthAsFilter1D();
    return PoolingOutputSize(d, height.paddingKind, inD, outD, ceilMode) &&
           PoolingOutputSize(height, height.paddingKind, inH, outH, ceilMode) &&
           PoolingOutputSize(width, width.paddingKind, inW, outW, ceilMode);
}

bool DnnOpFilter3DParams::RecomputeConvPoolingSamePaddingAndCheck(int inD, int inH, int inW, int outD, int outH,
                                                                  int outW, int& beforeD, int& afterD, int& beforeH,
                                                                  int& afterH, int& beforeW, int& afterW) const {
    return RecomputeSame(DepthAsFilter1D(), inD, outD, beforeD, afterD) &&
           RecomputeSame(height, inH, outH, beforeH, afterH) && RecomputeSame(width, inW, outW, beforeW, afterW);
}

bool DnnOpFilter3DParams::RecomputeConvTransposeSamePaddingAndCheck(int inD, int inH, int inW, int outD, int outH,
                                                                    int outW, int& beforeD, int& afterD, int& beforeH,
                                                                    int& afterH, int& beforeW, int& afterW) const {
    return RecomputeTransposeSame(DepthAsFilter1D(), inD, outD, beforeD, afterD) &&
           RecomputeTransposeSame(height, inH, outH, beforeH, afterH) &&
           RecomputeTransposeSame(width, inW, outW, beforeW, afterW);
}

// Compared in 64-bit: with a window of 3, paddingAfter 3 passes and 4 does not.
bool IsCeilModePaddingSafe(const DnnOpFilter1DParams& axis) {
    return static_cast<long long>(axis.paddingAfter) <= axis.EffectiveWindow();
}

} // namespace dnn
} // namespace kova
