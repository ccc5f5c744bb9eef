#pragma once

// The paddings an ARM convolution or pooling kernel hands its primitive. The
// model's paddings serve as they are; with SAME padding they are recomputed
// for the sizes at hand, at compile time and again on every run (into
// locals: a compiled kernel serves inputs of other sizes as long as the SAME
// size rule holds for them).

#include "DNN/KvDnnFilter.h"

namespace kova {
namespace dnn {

// Which SAME size rule an operator follows.
enum EArmSameRule : int {
    ArmSameRuleConvPool = 0,  // out = ceil(in / stride): convolutions and poolings
    ArmSameRuleTranspose = 1, // out = in * stride: transposed convolutions
};

// Top, bottom, left, right, in the order the primitives take them. 1-D
// operators use left and right; top and bottom stay 0.
struct ArmPads {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

// The padding kind and paddings a 2-D kernel keeps from its operator's
// filter: the height axis's as top and bottom, the width axis's as left and
// right, read as ArmPads and kept back once resolved. The accessors give
// them as compiled.
class ArmKeptPads2D {
public:
    int PaddingKind() const { return mPaddingKind; }
    int PaddingT() const { return mPaddingT; }
    int PaddingB() const { return mPaddingB; }
    int PaddingL() const { return mPaddingL; }
    int PaddingR() const { return mPaddingR; }

protected:
    void LoadPads(const DnnOpFilter2DParams& filter) {
        mPaddingKind = filter.height.paddingKind;
        mPaddingT = filter.height.paddingBefore;
        mPaddingB = filter.height.paddingAfter;
        mPaddingL = filter.width.paddingBefore;
        mPaddingR = filter.width.paddingAfter;
    }
    ArmPads Pads() const { return {mPaddingT, mPaddingB, mPaddingL, mPaddingR}; }
    void KeepPads(const ArmPads& pads) {
        mPaddingT = pads.top;
        mPaddingB = pads.bottom;
        mPaddingL = pads.left;
        mPaddingR = pads.right;
    }

    int mPaddingKind = -1;
    int mPaddingT = 0;
    int mPaddingB = 0;
    int mPaddingL = 0;
    int mPaddingR = 0;
};

// `pads` holds the paddings the kernel keeps. For `paddingKind` SAME they are
// replaced by the split of the total padding the rule gives for these sizes
// (before = total / 2, after = the rest; the height axis gives top and
// bottom, the width axis left and right); false, `pads` unchanged, when the
// sizes break the rule. Other padding kinds keep `pads` and succeed.
bool ResolveArmPads(const DnnOpFilter2DParams& filter, int paddingKind, EArmSameRule rule, int inH, int inW, int outH,
                    int outW, ArmPads& pads);
// The 1-D form over the width axis.
bool ResolveArmPads(const DnnOpFilter1DParams& filter, int paddingKind, EArmSameRule rule, int inW, int outW,
                    ArmPads& pads);

// Whether a transposed-convolution primitive can fill one spatial axis of
// `out` positions from `in`: it writes position x from the input positions
// whose taps reach it, so an output wider than the input's furthest tap
// (in * stride + dilation * (kernel - 1) - padBefore) would be written past
// what it computes; a negative padBefore is refused too.
bool ArmTransposedReachFits(int in, int out, int stride, int kernel, int dilation, int padBefore);

// ResolveArmPads with the transposed rule, then ArmTransposedReachFits on
// each axis with the resolved paddings: what a transposed convolution's run
// must pass before its primitive may write `out`.
bool ResolveArmTransposedPads(const DnnOpFilter2DParams& filter, int paddingKind, int inH, int inW, int outH, int outW,
                              ArmPads& pads);
bool ResolveArmTransposedPads(const DnnOpFilter1DParams& filter, int paddingKind, int inW, int outW, ArmPads& pads);

} // namespace dnn
} // namespace kova
