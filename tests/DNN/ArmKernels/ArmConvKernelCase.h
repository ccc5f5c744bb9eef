#pragma once

// What the tests of the ARM float convolution kernels (channel-last and
// channel-first in ArmConvKernelTest, channel-blocked in
// ArmBlockedConvKernelTest) share: one convolution operator's geometry, its
// output sizes, its parameters and the maker of a case.

#include <cstdint>
#include <vector>

#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {
namespace test {

// One convolution operator. The order of `in` is the test's own (each test
// says where its channels are); the 1-D kinds use the width fields alone.
struct ArmConvGeometry {
    int kind = OperatorKindConv2D;
    std::vector<int> in;
    int outC = 4;
    int kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1;
    int pt = 0, pb = 0, pl = 0, pr = 0;
    bool same = false;
    int groups = 1;
    bool bias = true;
    DnnOpActivationParams act = {ActivationKindNone, 0.f, 0.f};
    std::vector<int> slope; // PReLU slope shape (rank 0: {}), used when act is PReLU
    uint32_t seed = 1;
};

inline bool IsConv1DKind(int kind) {
    return kind == OperatorKindConv1D || kind == OperatorKindConv1DTranspose;
}

inline bool IsConvTransposedKind(int kind) {
    return kind == OperatorKindConv1DTranspose || kind == OperatorKindConv2DTranspose;
}

// The output size of one spatial axis.
inline int ConvOutSize(int in, int k, int s, int d, int before, int after, bool same, bool transposed) {
    if (transposed) return same ? in * s : s * (in - 1) + d * (k - 1) + 1 - before - after;
    return same ? (in + s - 1) / s : (in + before + after - (d * (k - 1) + 1)) / s + 1;
}

// The operator's parameters for `inC` input channels.
inline void SetConvParams(DnnOperator& op, const ArmConvGeometry& c, int inC) {
    const int kind = c.same ? PaddingKindSame : PaddingKindExplicit;
    const DnnOpFilter1DParams width = {c.kw, kind, c.pl, c.pr, c.sw, c.dw};
    const DnnOpFilter1DParams height = {c.kh, kind, c.pt, c.pb, c.sh, c.dh};
    const DnnOpConv1DParams p1 = {c.act, width, inC, c.outC, c.groups, c.bias ? 1 : 0};
    const DnnOpConv2DParams p2 = {c.act, {width, height}, inC, c.outC, c.groups, c.bias ? 1 : 0};
    switch (c.kind) {
    case OperatorKindConv1D: op.params.Conv1DParams = p1; break;
    case OperatorKindConv1DTranspose: static_cast<DnnOpConv1DParams&>(op.params.Conv1DTransposeParams) = p1; break;
    case OperatorKindConv2D: op.params.Conv2DParams = p2; break;
    default: static_cast<DnnOpConv2DParams&>(op.params.Conv2DTransposeParams) = p2; break;
    }
}

// A case C (deriving from ArmConvGeometry) of `kind` on input sizes `in`:
// kernel, strides and dilations per spatial axis (H, W or W), paddings
// {before, after} (1-D) or {top, bottom, left, right} (2-D).
template<typename C>
C MakeConvCase(int kind, std::vector<int> in, int outC, std::vector<int> k, std::vector<int> s, std::vector<int> d,
               std::vector<int> pads, int groups = 1) {
    C c;
    c.kind = kind;
    c.in = in;
    c.outC = outC;
    c.groups = groups;
    if (k.size() == 1) {
        c.kw = k[0], c.sw = s[0], c.dw = d[0], c.pl = pads[0], c.pr = pads[1];
    } else {
        c.kh = k[0], c.kw = k[1], c.sh = s[0], c.sw = s[1], c.dh = d[0], c.dw = d[1];
        c.pt = pads[0], c.pb = pads[1], c.pl = pads[2], c.pr = pads[3];
    }
    return c;
}

} // namespace test
} // namespace dnn
} // namespace kova
