/*
 * Checks and runs the reference convolutions for fp32 and fp16 tensors in either layout. When an
 * object is created, LoadConvWeights calls LoadConvWeight, which loads the weight and, for
 * channel-last objects, transposes it. When it runs, Convolve calls CheckConvCall, which validates
 * every tensor and builds a ConvGeometry with three spatial slots, and then picks one of four
 * loops (direct or transposed, channel-first or channel-last). Forms with fewer spatial axes use
 * only the trailing slots; the leading ones run once with index 0. Nothing is shared between
 * calls; all memory belongs to the caller's tensors.
 */
#include "DNN/Reference/URefCnnConvLoops.h"

#include "DNN/Reference/URefCnnLoadTensor.h"
#include "DNN/Reference/URefCnnTensorChecks.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvFloatOps.h"
#include "Foundation/KvParallel.h"
#include "Foundation/TensorOp/TransposeCastHelper.h"

#include <algorithm>
#include <climits>

namespace kova {
namespace uref {
namespace conv {

namespace {

// floor(a / b) and ceil(a / b) for b >= 1.
inline int64_t FloorDiv(int64_t a, int64_t b) {
    // C++ division truncates toward zero, which is already the floor for a >= 0; a negative a is
    // rounded away from zero. Example: a = -5, b = 2 gives -((5 + 1) / 2) = -3 = floor(-2.5).
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
inline int64_t CeilDiv(int64_t a, int64_t b) {
    // Uses ceil(a / b) = -floor(-a / b). Example: a = 5, b = 2 gives -FloorDiv(-5, 2) = 3.
    return -FloorDiv(-a, b);
}

// The output positions o in [begin, end) whose tap o * stride + offset lies in
// [0, limit), as [lo, hi) (empty when lo >= hi).
inline void TapRange(int64_t begin, int64_t end, int64_t stride, int64_t offset, int64_t limit, int64_t& lo,
                     int64_t& hi) {
    // lo is the first o with o * stride + offset >= 0, and hi is one past the last o with o *
    // stride + offset <= limit - 1, both clipped to [begin, end). Example: stride 2, offset -3,
    // limit 10 gives lo = ceil(3 / 2) = 2 (tap 1) and hi = floor(12 / 2) + 1 = 7 (o = 6 reaches
    // tap 9, o = 7 would reach 11).
    lo = std::max(begin, CeilDiv(-offset, stride));
    hi = std::min(end, FloorDiv(limit - 1 - offset, stride) + 1);
}

// Rejects both negative indices (from begin padding) and indices past the end.
inline bool InRange(int64_t i, int64_t size) {
    return i >= 0 && i < size;
}

} // namespace

// Every check runs before geometry is assigned, so the caller's geometry is left unchanged on a
// refusal.
bool CheckConvCall(const CPUTensor& out, const CPUTensor& in, const CPUTensor& weight, const CPUTensor& bias,
                   const ConvParams& params, const int* pads, EConvLayout layout, EStorageDataKind kind,
                   ConvGeometry& geometry) {
    const int r = params.spatialRank;
    // The rank is checked first because every axis index below is derived from r.
    if (r < 1 || r > kSpatialAxes) return false;
    if (!AllCreated({&in, &out, &weight})) return false;
    // Shapes are indexed up to axis r + 1 further down, so the ranks must match before any
    // indexing.
    if (in.Rank() != r + 2 || out.Rank() != r + 2 || weight.Rank() != r + 2) return false;
    if (!AllOfKind({&in, &out, &weight}, kind)) return false;
    if (!AllFullyPacked({&in, &out, &weight})) return false;
    // When hasBias is false the bias tensor is never looked at. A bias with more than outChannels
    // elements is accepted; only its first outChannels are read.
    if (params.hasBias) {
        if (bias.Rank() > MaxTensorDim || !AllCreated({&bias})) return false;
        if (bias.ElementCount() < params.outChannels || bias.DataKind() != kind) return false;
        if (!bias.IsFullyPacked()) return false;
    }
    const TensorShape& is = in.Shape();
    const TensorShape& os = out.Shape();
    const TensorShape& ws = weight.Shape();
    // Only the batch sizes are compared. The spatial output sizes are the caller's choice and are
    // not derived from the input.
    if (is[0] != os[0]) return false;
    // Example, r = 3 channel-last: the shape is (N, D, H, W, C), so the channel axis is 4 and the
    // spatial axes start at 1.
    const int channelAxis = layout == ConvLayoutNCS ? 1 : r + 1;
    const int spatialBegin = layout == ConvLayoutNCS ? 2 : 1;
    if (is[channelAxis] != params.inChannels || os[channelAxis] != params.outChannels) return false;

    // groups < 1 is refused here, which also keeps the divisions on the next two lines from
    // dividing by zero.
    if (params.groups < 1 || params.inChannels % params.groups != 0 || params.outChannels % params.groups != 0)
        return false;
    const int inPerGroup = params.inChannels / params.groups;
    const int outPerGroup = params.outChannels / params.groups;
    // The index of the slot that holds the first spatial axis: r = 1 gives 2 (width only), r = 3
    // gives 0.
    const int firstSlot = kSpatialAxes - r;
    if (layout == ConvLayoutNCS) {
        if (ws[0] != params.outChannels || ws[1] != inPerGroup) return false;
        for (int a = 0; a < r; ++a)
            if (ws[2 + a] != params.kernel[firstSlot + a]) return false;
    } else {
        for (int a = 0; a < r; ++a)
            if (ws[a] != params.kernel[firstSlot + a]) return false;
        if (ws[r] != inPerGroup || ws[r + 1] != params.outChannels) return false;
    }
    // Only the slots this rank uses are checked; the leading slots are overwritten with 1 below.
    for (int a = firstSlot; a < kSpatialAxes; ++a)
        if (params.stride[a] < 1 || params.dilation[a] < 1) return false;

    // Starting from a fresh ConvGeometry keeps in, out = 1 and pad = 0 in the unused leading
    // slots. The copied params then have their leading kernel, stride and dilation forced to 1,
    // whatever the caller passed.
    geometry = ConvGeometry();
    geometry.params = params;
    geometry.batch = is[0];
    geometry.inPerGroup = inPerGroup;
    geometry.outPerGroup = outPerGroup;
    for (int a = 0; a < kSpatialAxes; ++a) {
        if (a < firstSlot) {
            geometry.params.kernel[a] = geometry.params.stride[a] = geometry.params.dilation[a] = 1;
            continue;
        }
        // Example, r = 2 channel-first: slot 1 takes is[2] and pads[0], and slot 2 takes is[3] and
        // pads[1].
        geometry.in[a] = is[spatialBegin + a - firstSlot];
        geometry.out[a] = os[spatialBegin + a - firstSlot];
        geometry.pad[a] = pads[a - firstSlot];
    }
    return true;
}

// Channel-first objects keep the weight in the order it arrives. Channel-last objects first load
// it into a temporary tensor and then permute it into dst.
template<typename T>
bool LoadConvWeight(CPUTensor& dst, const CPUTensor& src, EConvLayout layout, bool forceCopy) {
    if (layout == ConvLayoutNCS) return LoadTensorTo<T>(dst, src, forceCopy);
    CPUTensor loaded;
    if (!LoadTensorTo<T>(loaded, src, forceCopy)) return false;
    // (out, in, k...) -> (k..., in, out)
    const int rank = loaded.Rank();
    // The check keeps order[] inside its MaxTensorDim entries and ensures there is an in axis and
    // an out axis.
    if (rank < 2 || rank > MaxTensorDim) return false;
    int order[MaxTensorDim];
    // Example, rank 5: order = {2, 3, 4, 1, 0}, so (out, in, kd, kh, kw) becomes (kd, kh, kw, in,
    // out).
    for (int i = 0; i < rank - 2; ++i) order[i] = i + 2;
    order[rank - 2] = 1;
    order[rank - 1] = 0;
    using Ref = TensorRef<T, CPUTensor>;
    return TransposeCastHelper<Ref, Ref>::Apply(Ref(dst), Ref(static_cast<const CPUTensor&>(loaded)), order,
                                                KvDevice::CPUDevice::DefaultDevice(), PackingInfo());
}

// Output columns are handled in runs of up to kRun. sums holds the window sums of one input
// channel for the current run, and is reset for every channel and run before being added into the
// row.
template<typename E>
void DirectConvNCS(E* pOut, const E* pIn, const E* pWeight, const E* pBias, const ConvGeometry& g) {
    const ConvParams& p = g.params;
    const int64_t inPlane = g.InPlane();
    const int64_t outPlane = g.OutPlane();
    const int64_t taps = g.KernelTaps();
    // Window sums of a run of output columns, side by side, so that the column
    // loop runs over neighbouring input elements.
    constexpr int64_t kRun = 64;
    E sums[kRun];
    for (int64_t n = 0; n < g.batch; ++n) {
        for (int oc = 0; oc < p.outChannels; ++oc) {
            // Example: outPerGroup 4 and oc 9 give group 2, so the input channels read are 2 *
            // inPerGroup up to 3 * inPerGroup - 1.
            const int group = oc / g.outPerGroup;
            E* pPlane = pOut + (n * p.outChannels + oc) * outPlane;
            const E start = pBias != nullptr ? pBias[oc] : E(0);
            for (int64_t i = 0; i < outPlane; ++i) pPlane[i] = start;
            for (int c = 0; c < g.inPerGroup; ++c) {
                const E* pInPlane = pIn + (n * p.inChannels + int64_t(group) * g.inPerGroup + c) * inPlane;
                // The weight is (outChannels, inPerGroup, taps), so the row for (oc, c) starts at
                // (oc * inPerGroup + c) * taps.
                const E* pW = pWeight + (int64_t(oc) * g.inPerGroup + c) * taps;
                for (int64_t od = 0; od < g.out[0]; ++od) {
                    for (int64_t oh = 0; oh < g.out[1]; ++oh) {
                        E* pRow = pPlane + (od * g.out[1] + oh) * g.out[2];
                        for (int64_t ow0 = 0; ow0 < g.out[2]; ow0 += kRun) {
                            const int64_t ow1 = std::min(ow0 + kRun, g.out[2]);
                            for (int64_t j = 0; j < ow1 - ow0; ++j) sums[j] = E(0);
                            for (int kd = 0; kd < p.kernel[0]; ++kd) {
                                // Depth and row taps that fall outside the input are skipped. This
                                // is how the zero padding is applied; no padded copy of the input
                                // is made.
                                const int64_t id = od * p.stride[0] + int64_t(kd) * p.dilation[0] - g.pad[0];
                                if (!InRange(id, g.in[0])) continue;
                                for (int kh = 0; kh < p.kernel[1]; ++kh) {
                                    const int64_t ih = oh * p.stride[1] + int64_t(kh) * p.dilation[1] - g.pad[1];
                                    if (!InRange(ih, g.in[1])) continue;
                                    const E* pInRow = pInPlane + (id * g.in[1] + ih) * g.in[2];
                                    const E* pWRow = pW + (int64_t(kd) * p.kernel[1] + kh) * p.kernel[2];
                                    for (int kw = 0; kw < p.kernel[2]; ++kw) {
                                        const E w = pWRow[kw];
                                        const int64_t offset = int64_t(kw) * p.dilation[2] - g.pad[2];
                                        int64_t lo, hi;
                                        // Restricts the run to the columns whose input column lies
                                        // inside the row, so the inner loops need no per-column
                                        // test. When lo >= hi the tap adds nothing. Example: pad
                                        // 1, kw 0, stride 1 gives offset -1 and lo = max(ow0, 1).
                                        TapRange(ow0, ow1, p.stride[2], offset, g.in[2], lo, hi);
                                        if (p.stride[2] == 1) {
                                            // With stride 1, consecutive output columns read
                                            // consecutive input elements. Every index pX[ow] used
                                            // here has ow in [lo, hi), so ow + offset stays within
                                            // the row.
                                            const E* pX = pInRow + offset;
                                            for (int64_t ow = lo; ow < hi; ++ow)
                                                sums[ow - ow0] = KvFloat::Fma(pX[ow], w, sums[ow - ow0]);
                                        } else {
                                            for (int64_t ow = lo; ow < hi; ++ow)
                                                sums[ow - ow0] =
                                                    KvFloat::Fma(pInRow[ow * p.stride[2] + offset], w, sums[ow - ow0]);
                                        }
                                    }
                                }
                            }
                            // One Add per input channel and column. A position whose whole window
                            // lies outside the input gets sums of 0 and so keeps its bias.
                            for (int64_t ow = ow0; ow < ow1; ++ow) pRow[ow] = KvFloat::Add(pRow[ow], sums[ow - ow0]);
                        }
                    }
                }
            }
        }
    }
}

namespace {

// One channel-last output position: y[oc] over all output channels.
template<typename E>
void DirectConvNSCPosition(E* pY, const E* pInImage, const E* pWeight, const E* pBias, const ConvGeometry& g,
                           int64_t od, int64_t oh, int64_t ow) {
    // pY points at outChannels contiguous values. The weight is (taps, inPerGroup, outChannels),
    // so one tap's block starts at tap * inPerGroup * outC, input channel c's row at c * outC
    // within it, and a group's outputs at group * outPerGroup.
    const ConvParams& p = g.params;
    const int outC = p.outChannels;
    for (int oc = 0; oc < outC; ++oc) pY[oc] = pBias != nullptr ? pBias[oc] : E(0);
    for (int kd = 0; kd < p.kernel[0]; ++kd) {
        const int64_t id = od * p.stride[0] + int64_t(kd) * p.dilation[0] - g.pad[0];
        if (!InRange(id, g.in[0])) continue;
        for (int kh = 0; kh < p.kernel[1]; ++kh) {
            const int64_t ih = oh * p.stride[1] + int64_t(kh) * p.dilation[1] - g.pad[1];
            if (!InRange(ih, g.in[1])) continue;
            for (int kw = 0; kw < p.kernel[2]; ++kw) {
                const int64_t iw = ow * p.stride[2] + int64_t(kw) * p.dilation[2] - g.pad[2];
                if (!InRange(iw, g.in[2])) continue;
                // Channel-last input: position ((id * H + ih) * W + iw) holds its inChannels
                // values contiguously.
                const E* pX = pInImage + ((id * g.in[1] + ih) * g.in[2] + iw) * p.inChannels;
                const int64_t tap = (int64_t(kd) * p.kernel[1] + kh) * p.kernel[2] + kw;
                const E* pTap = pWeight + tap * g.inPerGroup * outC;
                // Output channels innermost: the weight row of one input channel is
                // contiguous, and each y[oc] still takes its input channels in order.
                for (int group = 0; group < p.groups; ++group) {
                    E* pYg = pY + int64_t(group) * g.outPerGroup;
                    const E* pXg = pX + int64_t(group) * g.inPerGroup;
                    const E* pWg = pTap + int64_t(group) * g.outPerGroup;
                    int c = 0;
                    // Four input channels per pass over the outputs: each y[oc] still
                    // takes them one after the other, but is loaded and stored once.
                    for (; c + 4 <= g.inPerGroup; c += 4) {
                        const E x0 = pXg[c], x1 = pXg[c + 1], x2 = pXg[c + 2], x3 = pXg[c + 3];
                        // The __restrict qualifiers declare that the output row and the four
                        // weight rows do not overlap, which lets the j loop be vectorised.
                        const E* __restrict pW0 = pWg + int64_t(c) * outC;
                        const E* __restrict pW1 = pW0 + outC;
                        const E* __restrict pW2 = pW1 + outC;
                        const E* __restrict pW3 = pW2 + outC;
                        E* __restrict pYr = pYg;
                        for (int j = 0; j < g.outPerGroup; ++j) {
                            // The four fused multiply-adds are chained in channel order c, c + 1,
                            // c + 2, c + 3. Each y[oc] therefore gets the same sequence of
                            // operations as from the one-channel tail loop below.
                            E y = KvFloat::Fma(x0, pW0[j], pYr[j]);
                            y = KvFloat::Fma(x1, pW1[j], y);
                            y = KvFloat::Fma(x2, pW2[j], y);
                            pYr[j] = KvFloat::Fma(x3, pW3[j], y);
                        }
                    }
                    // Handles the last inPerGroup % 4 channels. Example: inPerGroup 6 gives one
                    // pass of four here above, then channels 4 and 5 one at a time.
                    for (; c < g.inPerGroup; ++c) {
                        const E x = pXg[c];
                        const E* __restrict pW = pWg + int64_t(c) * outC;
                        E* __restrict pYr = pYg;
                        for (int j = 0; j < g.outPerGroup; ++j) pYr[j] = KvFloat::Fma(x, pW[j], pYr[j]);
                    }
                }
            }
        }
    }
}

} // namespace

template<typename E>
void DirectConvNSC(E* pOut, const E* pIn, const E* pWeight, const E* pBias, const ConvGeometry& g, int threads) {
    // Output positions are numbered q = (od * out[1] + oh) * out[2] + ow within an image.
    const int64_t positions = g.OutPlane();
    const int64_t rowPositions = g.out[1] * g.out[2];
    auto runPositions = [&](const E* pInImage, E* pOutImage, int64_t q0, int64_t q1) {
        for (int64_t q = q0; q < q1; ++q) {
            // Example: out = (2, 3, 4), so rowPositions = 12; q = 17 gives od = 1 and rest = 5, so
            // oh = 1 and ow = 1.
            const int64_t od = q / rowPositions;
            const int64_t rest = q % rowPositions;
            DirectConvNSCPosition(pOutImage + q * g.params.outChannels, pInImage, pWeight, pBias, g, od,
                                  rest / g.out[2], rest % g.out[2]);
        }
    };
    for (int64_t n = 0; n < g.batch; ++n) {
        const E* pInImage = pIn + n * g.InPlane() * g.params.inChannels;
        E* pOutImage = pOut + n * positions * g.params.outChannels;
        // Empty images are skipped before the chunk size is computed, since it would otherwise
        // come out as 0.
        if (positions == 0) continue;
        // The parallel loop takes int bounds, so an image with more than INT_MAX positions runs on
        // the calling thread instead.
        if (threads == 1 || positions > INT_MAX) {
            runPositions(pInImage, pOutImage, 0, positions);
            continue;
        }
        // A thread count below 1 is treated as 1 only when sizing chunks; threads itself is still
        // passed to ParallelFor.
        const int per = threads < 1 ? 1 : threads;
        // chunk = ceil(positions / (4 * per)). Example: 1000 positions and 4 threads give
        // ceil(1000 / 16) = 63, so 16 chunks, the last one holding 55.
        const int chunk = static_cast<int>((positions + 4 * int64_t(per) - 1) / (4 * int64_t(per)));
        // The body treats each q0 it receives as the start of a chunk and clamps its end at the
        // image size. Every position writes only its own outChannels slots, so chunks never write
        // the same memory.
        KvParallel::ParallelFor(
            threads, KvParallel::SchedulingKindGrain, 0, 0, static_cast<int>(positions), chunk,
            [&](int q0) { runPositions(pInImage, pOutImage, q0, std::min<int64_t>(int64_t(q0) + chunk, positions)); });
    }
}

template<typename E>
void TransConvNCS(E* pOut, const E* pIn, const E* pWeight, const E* pBias, const ConvGeometry& g) {
    const ConvParams& p = g.params;
    const int64_t inPlane = g.InPlane();
    const int64_t outPlane = g.OutPlane();
    const int64_t taps = g.KernelTaps();
    const int64_t total = g.batch * p.outChannels * outPlane;
    // The whole output of every batch is cleared up front, because the scatter only ever
    // accumulates.
    for (int64_t i = 0; i < total; ++i) pOut[i] = E(0);
    for (int64_t n = 0; n < g.batch; ++n) {
        for (int oc = 0; oc < p.outChannels; ++oc) {
            const int group = oc / g.outPerGroup;
            E* pPlane = pOut + (n * p.outChannels + oc) * outPlane;
            for (int c = 0; c < g.inPerGroup; ++c) {
                const E* pInPlane = pIn + (n * p.inChannels + int64_t(group) * g.inPerGroup + c) * inPlane;
                // The weight is indexed as (outChannels, inPerGroup, taps), the same order
                // CheckConvCall checks for channel-first weights.
                const E* pW = pWeight + (int64_t(oc) * g.inPerGroup + c) * taps;
                for (int64_t id = 0; id < g.in[0]; ++id) {
                    for (int64_t ih = 0; ih < g.in[1]; ++ih) {
                        for (int64_t iw = 0; iw < g.in[2]; ++iw) {
                            const E x = pInPlane[(id * g.in[1] + ih) * g.in[2] + iw];
                            for (int kd = 0; kd < p.kernel[0]; ++kd) {
                                const int64_t od = id * p.stride[0] + int64_t(kd) * p.dilation[0] - g.pad[0];
                                if (!InRange(od, g.out[0])) continue;
                                for (int kh = 0; kh < p.kernel[1]; ++kh) {
                                    const int64_t oh = ih * p.stride[1] + int64_t(kh) * p.dilation[1] - g.pad[1];
                                    if (!InRange(oh, g.out[1])) continue;
                                    E* pRow = pPlane + (od * g.out[1] + oh) * g.out[2];
                                    const E* pWRow = pW + (int64_t(kd) * p.kernel[1] + kh) * p.kernel[2];
                                    for (int kw = 0; kw < p.kernel[2]; ++kw) {
                                        const int64_t ow = iw * p.stride[2] + int64_t(kw) * p.dilation[2] - g.pad[2];
                                        if (!InRange(ow, g.out[2])) continue;
                                        pRow[ow] = KvFloat::Fma(pWRow[kw], x, pRow[ow]);
                                    }
                                }
                            }
                        }
                    }
                }
            }
            // The bias is added once per plane, after every input channel of the group has been
            // scattered.
            if (pBias != nullptr) {
                const E b = pBias[oc];
                for (int64_t i = 0; i < outPlane; ++i) pPlane[i] = KvFloat::Add(pPlane[i], b);
            }
        }
    }
}

template<typename E>
void TransConvNSC(E* pOut, const E* pIn, const E* pWeight, const E* pBias, const ConvGeometry& g) {
    const ConvParams& p = g.params;
    const int outC = p.outChannels;
    const int64_t outPositions = g.OutPlane();
    const int64_t total = g.batch * outC * outPositions;
    for (int64_t i = 0; i < total; ++i) pOut[i] = E(0);
    for (int64_t n = 0; n < g.batch; ++n) {
        const E* pInImage = pIn + n * g.InPlane() * p.inChannels;
        E* pOutImage = pOut + n * outPositions * outC;
        for (int64_t id = 0; id < g.in[0]; ++id) {
            for (int64_t ih = 0; ih < g.in[1]; ++ih) {
                for (int64_t iw = 0; iw < g.in[2]; ++iw) {
                    const E* pX = pInImage + ((id * g.in[1] + ih) * g.in[2] + iw) * p.inChannels;
                    for (int kd = 0; kd < p.kernel[0]; ++kd) {
                        const int64_t od = id * p.stride[0] + int64_t(kd) * p.dilation[0] - g.pad[0];
                        if (!InRange(od, g.out[0])) continue;
                        for (int kh = 0; kh < p.kernel[1]; ++kh) {
                            const int64_t oh = ih * p.stride[1] + int64_t(kh) * p.dilation[1] - g.pad[1];
                            if (!InRange(oh, g.out[1])) continue;
                            for (int kw = 0; kw < p.kernel[2]; ++kw) {
                                const int64_t ow = iw * p.stride[2] + int64_t(kw) * p.dilation[2] - g.pad[2];
                                if (!InRange(ow, g.out[2])) continue;
                                E* pY = pOutImage + ((od * g.out[1] + oh) * g.out[2] + ow) * outC;
                                const int64_t tap = (int64_t(kd) * p.kernel[1] + kh) * p.kernel[2] + kw;
                                const E* pTap = pWeight + tap * g.inPerGroup * outC;
                                for (int c = 0; c < g.inPerGroup; ++c) {
                                    const E* pWRow = pTap + int64_t(c) * outC;
                                    // For a given output slot (group, j) only one group's channels
                                    // reach it here, so within a tap each slot takes its input
                                    // channels in ascending c.
                                    for (int group = 0; group < p.groups; ++group) {
                                        const E x = pX[int64_t(group) * g.inPerGroup + c];
                                        const int64_t base = int64_t(group) * g.outPerGroup;
                                        for (int j = 0; j < g.outPerGroup; ++j)
                                            pY[base + j] = KvFloat::Fma(pWRow[base + j], x, pY[base + j]);
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        // The bias is added per image, after all of that image's scatters.
        if (pBias != nullptr) {
            for (int64_t q = 0; q < outPositions; ++q) {
                E* pY = pOutImage + q * outC;
                for (int oc = 0; oc < outC; ++oc) pY[oc] = KvFloat::Add(pY[oc], pBias[oc]);
            }
        }
    }
}

// Right-aligns the per-axis values into the three slots. Example: rank 2 with kernel {3, 5} gives
// kernel slots {1, 3, 5}.
ConvParams MakeConvParams(int rank, const int* kernel, const int* stride, const int* dilation, int inChannels,
                          int outChannels, int groups, bool hasBias) {
    ConvParams p;
    p.spatialRank = rank;
    const int first = kSpatialAxes - rank;
    // For rank > 3, first is negative and nothing is copied, but spatialRank still records the
    // rank, so CheckConvCall refuses the call later.
    for (int a = 0; a < rank && first >= 0; ++a) {
        p.kernel[first + a] = kernel[a];
        p.stride[first + a] = stride[a];
        p.dilation[first + a] = dilation[a];
    }
    p.inChannels = inChannels;
    p.outChannels = outChannels;
    p.groups = groups;
    p.hasBias = hasBias;
    return p;
}

template<typename T>
bool LoadConvWeights(CPUTensor& weightDst, CPUTensor& biasDst, const CPUTensor& weight, const CPUTensor& bias,
                     EConvLayout layout, bool hasBias, bool forceCopy) {
    // Both tensors are released first, so a failed load leaves no weight from an earlier Create.
    // Without a bias, biasDst stays released.
    weightDst.Destroy();
    biasDst.Destroy();
    if (!LoadConvWeight<T>(weightDst, weight, layout, forceCopy)) return false;
    return !hasBias || LoadTensorTo<T>(biasDst, bias, forceCopy);
}

template<typename E>
bool Convolve(EConvDirection direction, EConvLayout layout, CPUTensor& out, const CPUTensor& in,
              const CPUTensor& weight, const CPUTensor& bias, const ConvParams& params, const int* pads, int threads) {
    // CheckConvCall runs before any write, so the output is untouched on a refusal.
    ConvGeometry g;
    if (!CheckConvCall(out, in, weight, bias, params, pads, layout, DataKindOfNative<E>(), g)) return false;
    E* pOut = out.DataAs<E>();
    const E* pIn = in.DataAs<const E>();
    const E* pWeight = weight.DataAs<const E>();
    // A null bias pointer tells every loop to start from, or add, nothing.
    const E* pBias = params.hasBias ? bias.DataAs<const E>() : nullptr;
    if (direction == ConvForward) {
        if (layout == ConvLayoutNCS)
            DirectConvNCS(pOut, pIn, pWeight, pBias, g);
        else
            DirectConvNSC(pOut, pIn, pWeight, pBias, g, threads);
    } else {
        if (layout == ConvLayoutNCS)
            TransConvNCS(pOut, pIn, pWeight, pBias, g);
        else
            TransConvNSC(pOut, pIn, pWeight, pBias, g);
    }
    return true;
}

// Loading is instantiated for float and KvFloat::Float16, while Convolve and the loops are
// instantiated for float and KvFloat::NativeFloat16.
template bool LoadConvWeights<float>(CPUTensor&, CPUTensor&, const CPUTensor&, const CPUTensor&, EConvLayout, bool,
                                     bool);
template bool LoadConvWeights<KvFloat::Float16>(CPUTensor&, CPUTensor&, const CPUTensor&, const CPUTensor&, EConvLayout,
                                                bool, bool);
template bool Convolve<float>(EConvDirection, EConvLayout, CPUTensor&, const CPUTensor&, const CPUTensor&,
                              const CPUTensor&, const ConvParams&, const int*, int);
template bool Convolve<KvFloat::NativeFloat16>(EConvDirection, EConvLayout, CPUTensor&, const CPUTensor&,
                                               const CPUTensor&, const CPUTensor&, const ConvParams&, const int*, int);

template bool LoadConvWeight<float>(CPUTensor&, const CPUTensor&, EConvLayout, bool);
template bool LoadConvWeight<KvFloat::Float16>(CPUTensor&, const CPUTensor&, EConvLayout, bool);

// Instantiates the four loop templates for one element type.
#define KV_CONV_LOOPS(E)                                                                                               \
    template void DirectConvNCS<E>(E*, const E*, const E*, const E*, const ConvGeometry&);                             \
    template void DirectConvNSC<E>(E*, const E*, const E*, const E*, const ConvGeometry&, int);                        \
    template void TransConvNCS<E>(E*, const E*, const E*, const E*, const ConvGeometry&);                              \
    template void TransConvNSC<E>(E*, const E*, const E*, const E*, const ConvGeometry&);
KV_CONV_LOOPS(float)
KV_CONV_LOOPS(KvFloat::NativeFloat16)
#undef KV_CONV_LOOPS

} // namespace conv
} // namespace uref
} // namespace kova
