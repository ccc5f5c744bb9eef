#include "DNN/Device/CPU/ARM/DnnKernelArmPads.h"

namespace kova {
namespace dnn {

bool ResolveArmPads(const DnnOpFilter2DParams& filter, int paddingKind, EArmSameRule rule, int inH, int inW, int outH,
                    int outW, ArmPads& pads) {
    if (paddingKind != PaddingKindSame) return true;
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

} // namespace dnn
} // namespace kova
