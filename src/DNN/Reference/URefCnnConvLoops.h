#pragma once

// What the reference 1-D, 2-D and 3-D convolutions and transposed
// convolutions share: the checks on their tensors, the loading of their
// weights, and the loop bodies. Every geometry is held with three spatial
// axes (depth, height, width); the 1-D and 2-D forms fill the leading ones
// with size 1, kernel 1, stride 1, dilation 1 and pad 0, which leaves the
// order of every sum unchanged.

#include "DNN/Reference/URefCnnCommon.h"

#include <cstdint>

namespace kova {
namespace uref {
namespace conv {

constexpr int kSpatialAxes = 3;

// Where the channels are in the tensors, and so how the held weight is
// ordered: NCS objects keep (out, in / groups, kernel...), NSC objects
// (kernel..., in / groups, out).
enum EConvLayout : int { ConvLayoutNCS = 1, ConvLayoutNSC = 2 };

// The parameters of one convolution with the spatial axes right-aligned in
// the three slots (slot 2 is the width, or the only axis of a 1-D form).
struct ConvParams {
    int spatialRank = 2;
    int kernel[kSpatialAxes] = {1, 1, 1};
    int stride[kSpatialAxes] = {1, 1, 1};
    int dilation[kSpatialAxes] = {1, 1, 1};
    int inChannels = 0;
    int outChannels = 0;
    int groups = 1;
    bool hasBias = false;
};

// Sizes of one call, after the checks.
struct ConvGeometry {
    ConvParams params;
    int64_t batch = 0;
    int64_t in[kSpatialAxes] = {1, 1, 1};
    int64_t out[kSpatialAxes] = {1, 1, 1};
    int64_t pad[kSpatialAxes] = {0, 0, 0}; // begin pads; negative ones shift into the input
    int inPerGroup = 0;
    int outPerGroup = 0;

    int64_t InPlane() const { return in[0] * in[1] * in[2]; }
    int64_t OutPlane() const { return out[0] * out[1] * out[2]; }
    int64_t KernelTaps() const { return int64_t(params.kernel[0]) * params.kernel[1] * params.kernel[2]; }
};

// The refusals of every convolution, before anything is written: a tensor
// (input, output, held weight, and the bias when there is one) not created or
// with less memory than its shape, of another rank (spatial rank + 2) or data
// kind, or not fully packed; a bias of fewer than outChannels elements;
// batches that differ; channel axes that differ from the parameters; a
// weight whose sizes differ from the parameters (it would be read past its
// end); channel counts that are not multiples of groups (the last output
// channels would read input channels that do not exist); strides or
// dilations below 1. `pads` holds spatialRank begin pads. On success fills
// `geometry`.
bool CheckConvCall(const CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias,
                   const ConvParams& params, const int* pads, EConvLayout layout, EStorageDataKind kind,
                   ConvGeometry& geometry);

// Puts the caller's (out, in / groups, kernel...) weight into an object's
// weight tensor: as given (shared when its kind is T's) for NCS objects, as an
// owned (kernel..., in / groups, out) copy for NSC objects.
template<typename T>
bool LoadConvWeight(CPUTensor& dst, const CPUTensor& src, EConvLayout layout, bool forceCopy);

// The parameters of a form with `rank` spatial axes, per-axis values
// outermost first.
ConvParams MakeConvParams(int rank, const int* kernel, const int* stride, const int* dilation, int inChannels,
                          int outChannels, int groups, bool hasBias);

// Create of every convolution class: releases what the object holds, loads
// the weight (LoadConvWeight) and, with hasBias, the bias; false at the first
// failing load.
template<typename T>
bool LoadConvWeights(CPUTensor& weightDst, CPUTensor& biasDst, const CPUTensor& weight, const CPUTensor& bias,
                     EConvLayout layout, bool hasBias, bool forceCopy);

enum EConvDirection : int { ConvForward = 0, ConvTransposed = 1 };

// Checks the call (CheckConvCall, data kind of E) and runs the loops of the
// direction and layout; false, output untouched, on a refusal. `threads` is
// used by the channel-last forward loops only.
template<typename E>
bool Convolve(EConvDirection direction, EConvLayout layout, CPUTensor& out, const CPUTensor& in,
              const CPUTensor& weight, const CPUTensor& bias, const ConvParams& params, const int* pads, int threads);

// Direct convolution, channel-first: each output plane starts as its bias
// (or 0); for each input channel of the group in ascending order the window
// sum of every output element (taps in ascending depth, row, column order,
// from 0, one fused multiply-add each) is added to it.
template<typename E>
void DirectConvNCS(E* pOut, const E* pIn, const E* pWeight, const E* pBias, const ConvGeometry& g);

// Direct convolution, channel-last: each output element starts as its bias
// (or 0) and takes, tap by tap in ascending order and within a tap the
// group's input channels in ascending order, one fused multiply-add each.
// With threads other than 1 the output positions of each image are spread
// over the parallel loop in chunks of about a quarter of an image per
// thread; every element sees the same sequence of operations whatever the
// thread count.
template<typename E>
void DirectConvNSC(E* pOut, const E* pIn, const E* pWeight, const E* pBias, const ConvGeometry& g, int threads);

// Transposed convolution as a scatter: the output is cleared, every input
// element times every kernel tap is added with one fused multiply-add into
// the output position the tap reaches (taps outside the output are dropped),
// and the bias is added last.
template<typename E>
void TransConvNCS(E* pOut, const E* pIn, const E* pWeight, const E* pBias, const ConvGeometry& g);
template<typename E>
void TransConvNSC(E* pOut, const E* pIn, const E* pWeight, const E* pBias, const ConvGeometry& g);

} // namespace conv
} // namespace uref
} // namespace kova
