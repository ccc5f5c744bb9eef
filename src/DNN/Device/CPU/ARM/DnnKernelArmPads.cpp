/*
 * Resolves the paddings ARM convolution and pooling primitives take. With SAME padding they are
 * recomputed from the filter for the sizes at hand. For transposed convolutions, each axis is also
 * checked so the output reaches no further than the input's last tap. Results go into the caller's
 * ArmPads, which every function leaves unchanged when the SAME check fails.
 */
#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"

#include <cstdint>

namespace kova {
namespace dnn {

bool ResolveArmPads(const DnnOpFilter2DParams& filter, int paddingKind, EArmSameRule rule, int inH, int inW, int outH,
                    int outW, ArmPads& pads) {
    // Any other padding kind succeeds with `pads` exactly as the caller filled it.
    if (paddingKind != PaddingKindSame) return true;
    // Computed into a local and copied only after the check passes, so a failed check leaves the
    // caller's paddings intact.
    ArmPads same;
    const bool fits = rule == ArmSameRuleTranspose
                          ? filter.RecomputeConvTransposeSamePaddingAndCheck(inH, inW, outH, outW, same.top,
                                                                             same.bottom, same.left, same.right)
                          : filter.RecomputeConvPoolingSamePaddingAndCheck(inH, inW, outH, outW, same.top, same.bottom,
                                                                           same.left, same.right);
    if (!fits) return false;
    pads = same;
    return true;
}

bool ResolveArmPads(const DnnOpFilter1DParams& filter, int paddingKind, EArmSameRule rule, int inW, int outW,
                    ArmPads& pads) {
    if (paddingKind != PaddingKindSame) return true;
    ArmPads same;
    const bool fits = rule == ArmSameRuleTranspose
                          ? filter.RecomputeConvTransposeSamePaddingAndCheck(inW, outW, same.left, same.right)
                          : filter.RecomputeConvPoolingSamePaddingAndCheck(inW, outW, same.left, same.right);
    if (!fits) return false;
    pads = same;
    return true;
}

// The sum is taken in 64 bits so that in * stride cannot overflow int. For example, in 4, stride
// 2, kernel 3, dilation 1 and padBefore 1 give 8 + 2 - 1 = 9, so out 9 fits and out 10 fails.
bool ArmTransposedReachFits(int in, int out, int stride, int kernel, int dilation, int padBefore) {
    return padBefore >= 0 && static_cast<int64_t>(out) <= static_cast<int64_t>(in) * stride +
                                                              static_cast<int64_t>(dilation) * (kernel - 1) - padBefore;
}

bool ResolveArmTransposedPads(const DnnOpFilter2DParams& filter, int paddingKind, int inH, int inW, int outH, int outW,
                              ArmPads& pads) {
    const DnnOpFilter1DParams& h = filter.height;
    const DnnOpFilter1DParams& w = filter.width;
    // Resolution must come first: the reach checks read the resolved top and left. The && stops at
    // the first failure.
    return ResolveArmPads(filter, paddingKind, ArmSameRuleTranspose, inH, inW, outH, outW, pads) &&
           ArmTransposedReachFits(inH, outH, h.stride, h.kernelSize, h.dilation, pads.top) &&
           ArmTransposedReachFits(inW, outW, w.stride, w.kernelSize, w.dilation, pads.left);
}

// Only left is checked on the single axis; right is resolved but not tested.
bool ResolveArmTransposedPads(const DnnOpFilter1DParams& filter, int paddingKind, int inW, int outW, ArmPads& pads) {
    return ResolveArmPads(filter, paddingKind, ArmSameRuleTranspose, inW, outW, pads) &&
           ArmTransposedReachFits(inW, outW, filter.stride, filter.kernelSize, filter.dilation, pads.left);
}

} // namespace dnn
} // namespace kova
