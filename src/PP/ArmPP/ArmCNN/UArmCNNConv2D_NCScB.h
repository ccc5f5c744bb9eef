#pragma once

// The base of every channel-blocked (NCScB) convolution implementation, one
// template for fp32 (blocks of 4) and fp16 (blocks of 8), and the packed
// layouts of its weights and bias.
//
// The front end constructs an implementation empty, fills the fields below and
// calls Initialize once with the typical batch, sizes and pads; every run then
// goes to Execute, whose batch, sizes and pads may differ from the typical
// ones (channels, kernel, strides, dilations, groups and activation may not).
// The weight, bias and activation-weight pointers are the caller's and are
// read only during Initialize, which copies what it needs into its own packed
// arrays.
//
// Caller layouts:
//  - weights: kh * kw * icpg * outC values, the output channel fastest: tap
//    (ky, kx), input channel ic of the group and output channel
//    o = g * ocpg + oc at ((ky * kw + kx) * icpg + ic) * outC + o;
//  - bias: outC values, read only with mHasBias;
//  - activation weights: none, one shared value or one per output channel.
// Output padding lanes are written as the activation of a zero sum.

#include <algorithm>
#include <cstddef>

#include "Foundation/KvFloat.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

template<typename T, int B>
class ImplArmCNNConv2D_NCScB {
public:
    using Element = T;
    static constexpr int kBlock = B;
    using PackedVector = KvMemory::AlignedVector<T, AlignmentKind64>;

    virtual ~ImplArmCNNConv2D_NCScB() = default;

    virtual bool Initialize(CreationContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                            int padL, int padR) = 0;
    virtual bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                         int padL, int padR, const T* src, T* dst) const = 0;

    // Lays the caller's weights out for the GEMM kernels: for each group, each
    // input chunk of `chunkBlocks` input blocks, each output tile (tiles of
    // `tileBlocks` output blocks while whole ones fit, then single blocks),
    // each input block of the chunk, each tap, each of the `ib` input lanes:
    // the tile's blocks of B output channels, zero past icpg and ocpg. A
    // consumer reads with the same chunk and tile sizes it packed with.
    static void PackWeight(PackedVector& packed, int kh, int kw, int groups, int icpg, int ocpg, int ib,
                           int chunkBlocks, int tileBlocks, const T* weights);

    // groups * ceil(ocpg / B) * B values: each group's ocpg biases followed by
    // zeros up to its whole blocks; all zeros without a bias.
    static void PackBias(PackedVector& packed, int groups, int ocpg, bool hasBias, const T* bias);

    int mIcpg = 0;
    int mOcpg = 0;
    int mIb = 0;
    int mOb = 0;
    int mKh = 0;
    int mKw = 0;
    int mSh = 0;
    int mSw = 0;
    int mDh = 0;
    int mDw = 0;
    int mGroups = 0;
    const T* mpWeights = nullptr;
    bool mHasBias = false;
    const T* mpBias = nullptr;
    int mActKind = 0;
    T mAlpha = T();
    T mBeta = T();
    int mActWeightCount = 0;
    const T* mpActWeights = nullptr;
};

template<typename T, int B>
void ImplArmCNNConv2D_NCScB<T, B>::PackWeight(PackedVector& packed, int kh, int kw, int groups, int icpg, int ocpg,
                                              int ib, int chunkBlocks, int tileBlocks, const T* weights) {
    KV_CHECK(chunkBlocks >= 1 && tileBlocks >= 1 && ib >= 1);
    const int icb = (icpg + ib - 1) / ib;
    const int ocb = (ocpg + B - 1) / B;
    const size_t outC = static_cast<size_t>(groups) * static_cast<size_t>(ocpg);
    const size_t total = static_cast<size_t>(kh) * kw * groups * ib * ocb * icb * B;
    packed.resize(total);
    T* out = packed.data();
    const T zero = T();
    for (int g = 0; g < groups; ++g) {
        for (int kb0 = 0; kb0 < icb; kb0 += chunkBlocks) {
            const int kbEnd = std::min(kb0 + chunkBlocks, icb);
            for (int ob0 = 0; ob0 < ocb;) {
                const int n = ob0 + tileBlocks <= ocb ? tileBlocks : 1;
                for (int kb = kb0; kb < kbEnd; ++kb) {
                    for (int y = 0; y < kh; ++y) {
                        for (int x = 0; x < kw; ++x) {
                            for (int l = 0; l < ib; ++l) {
                                const int ic = kb * ib + l;
                                for (int t = 0; t < n; ++t) {
                                    for (int j = 0; j < B; ++j) {
                                        const int oc = (ob0 + t) * B + j;
                                        if (ic < icpg && oc < ocpg) {
                                            const size_t at =
                                                (static_cast<size_t>(y * kw + x) * icpg + ic) * outC +
                                                static_cast<size_t>(g) * ocpg + oc;
                                            *out++ = weights[at];
                                        } else {
                                            *out++ = zero;
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                ob0 += n;
            }
        }
    }
}

template<typename T, int B>
void ImplArmCNNConv2D_NCScB<T, B>::PackBias(PackedVector& packed, int groups, int ocpg, bool hasBias,
                                            const T* bias) {
    const int ocb = (ocpg + B - 1) / B;
    const size_t perGroup = static_cast<size_t>(ocb) * B;
    packed.assign(static_cast<size_t>(std::max(groups, 0)) * perGroup, T());
    if (groups < 1 || !hasBias || ocpg < 1) return;
    for (int g = 0; g < groups; ++g) {
        const T* from = bias + static_cast<size_t>(g) * ocpg;
        std::copy(from, from + ocpg, packed.data() + static_cast<size_t>(g) * perGroup);
    }
}

namespace fp32 {
using ImplArmCNNConv2D_NCScB = uarm::ImplArmCNNConv2D_NCScB<float, 4>;
} // namespace fp32

namespace fp16 {
using ImplArmCNNConv2D_NCScB = uarm::ImplArmCNNConv2D_NCScB<KvFloat::Float16, 8>;

inline void PackBias_NCScB(ImplArmCNNConv2D_NCScB::PackedVector& packed, int g, int ocpg, bool hasBias,
                           const KvFloat::Float16* bias) {
    ImplArmCNNConv2D_NCScB::PackBias(packed, g, ocpg, hasBias, bias);
}
} // namespace fp16

} // namespace uarm
} // namespace kova
