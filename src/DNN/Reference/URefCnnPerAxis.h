#pragma once

// The per-axis parameter layout shared by batch normalisation, Scale and Bias
// addition, and the element loops over it.
//
// Dense tensors are seen as [outer][P][inner] with one parameter per middle
// index. Channel-blocked tensors (NCScB) are [N][Cb][S][B], channel c at block
// c / B, lane c % B; lanes with c >= C are padding and are written 0.

#include <cstdint>

#include "DNN/Reference/URefCnnTensorChecks.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

// Axis normalisation: (axis + rank) rem rank with the remainder taking the
// dividend's sign, so -rank ... rank-1 select the usual axes and rank ...
// 2rank-1 wrap. False for rank 0 and for an axis below -rank, whose result
// would be a negative index.
bool NormalizeAxis(int axis, int rank, int& normalized);

struct BlockedView {
    int64_t batch = 0;    // N
    int64_t blocks = 0;   // Cb
    int64_t spatial = 0;  // S, the product of the spatial axes
    int64_t lanes = 0;    // B
    int64_t channels = 0; // C, the real channel count
};

// How a parameter tensor of `count` elements is laid over a blocked tensor
// for Scale and Bias: one value, per sample, per channel, or along one
// spatial axis (spatial positions split as pre x count x post).
struct BlockedParamMap {
    enum EMode { Single, PerSample, PerChannel, PerSpatial };
    EMode mode = Single;
    int64_t post = 1;
    int64_t count = 1;

    int64_t Index(int64_t n, int64_t c, int64_t s) const {
        switch (mode) {
        case PerSample: return n;
        case PerChannel: return c;
        case PerSpatial: return (s / post) % count;
        default: return 0;
        }
    }
};

// The blocked view of a channel-blocked tensor of rank 4 to 8; false unless
// its block count is ceil(C / B) for its packing's channel count C.
bool MakeBlockedView(const CPUTensor& t, BlockedView& v);

// The dense axis span of a Scale or Bias parameter of `count` elements over
// `shape`: [outer][count][inner]. One element covers everything whatever the
// axes say. Otherwise the span starts at the normalised axis and covers the
// parameter's own rank when it is a run-time input, else `numAxes` axes (-1:
// up to the last). False when the axis does not normalise, the span ends
// beyond the last axis, or its sizes do not multiply to `count` (which would
// address elements outside the tensor).
bool MakeSpanView(const TensorShape& shape, int axis, int numAxes, bool paramIsInput, int paramRank, int64_t count,
                  AxisView& view);

// The map of a Scale or Bias parameter of `count` elements over one logical
// axis of a blocked tensor (logical rank = rank - 1). False when the axis does
// not normalise or the parameter is too short for the axis it covers.
bool MakeBlockedParamMap(const TensorShape& shape, const BlockedView& v, int axis, int64_t count, BlockedParamMap& map);

// y = (x - mean) * scale / sqrt(var + eps) + bias over [outer][n][inner], in
// fp32 for both element types; one rounding per fp32 step and one at the
// store. With inner = 1 the root divides; otherwise its reciprocal is formed
// once per channel and applied with a fused multiply-add.
template<typename E>
void BatchNormDense(E* y, const E* x, const E* scale, const E* bias, const E* mean, const E* var, int64_t outer,
                    int64_t n, int64_t inner, float eps);

// The blocked form: always the reciprocal and the fused multiply-add.
template<typename E>
void BatchNormBlocked(E* y, const E* x, const E* scale, const E* bias, const E* mean, const E* var,
                      const BlockedView& v, float eps);

// y = x * scale[k] (+ bias[k] as one fused multiply-add) in the element type.
template<typename E>
void ScaleDense(E* y, const E* x, const E* scale, const E* bias, int64_t outer, int64_t p, int64_t inner);
template<typename E>
void ScaleBlocked(E* y, const E* x, const E* scale, const E* bias, const BlockedView& v, const BlockedParamMap& map);

// y = x + bias[k] in the element type.
template<typename E>
void BiasDense(E* y, const E* x, const E* bias, int64_t outer, int64_t p, int64_t inner);
template<typename E>
void BiasBlocked(E* y, const E* x, const E* bias, const BlockedView& v, const BlockedParamMap& map);

} // namespace uref
} // namespace kova
