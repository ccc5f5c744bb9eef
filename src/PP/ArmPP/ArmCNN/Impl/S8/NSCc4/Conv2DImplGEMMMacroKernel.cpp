// The int8 implicit-GEMM macro kernels: the factory, and what every instance
// does at creation (shape, weight packing, requantisation constants,
// out-of-bounds sums). The row computations are in
// Conv2DImplGEMMMacroKernelWidening.cpp and Conv2DImplGEMMMacroKernel_dotprod.cpp.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMMMacroKernel.h"

#include <cstddef>
#include <vector>

#include "Foundation/KvUtilities.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// The front's weight of tap t = ky * kw + kx, input channel ic and output
// channel ocg of group gi; 0 for the padding channels of a block.
struct WeightReader {
    const int8_t* weights;
    int g, icpg, ocpg;
    // Uses the layout [tap][input channel][g * ocpg], the same as the explicit-GEMM packer; the
    // tap index is not range-checked.
    int operator()(int gi, int t, int ic, int ocg) const {
        // Padding input and output channels read as 0, so they add nothing to the packed products
        // or the weight sums.
        if (ic >= icpg || ocg >= ocpg) return 0;
        const size_t ocTotal = static_cast<size_t>(g) * ocpg;
        return weights[(static_cast<size_t>(t) * icpg + ic) * ocTotal + static_cast<size_t>(gi) * ocpg + ocg];
    }
};

// zIn * sum with the wrap-around of a 32-bit multiplication.
int32_t WrappingProduct(int32_t zIn, int32_t sum) {
    // Multiplying as uint32 makes overflow wrap modulo 2^32 instead of being undefined signed
    // overflow, and the cast back yields the wrapped int32.
    return static_cast<int32_t>(static_cast<uint32_t>(zIn) * static_cast<uint32_t>(sum));
}

} // namespace

template<ECPUFeature Feature, int Bits>
ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<Feature, Bits>::~ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4() = default;

// Stores the shape that the packing and table methods read, so it must be called before them.
template<ECPUFeature Feature, int Bits>
void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<Feature, Bits>::Initialize(int g, int icpg, int ocpg, int kh, int kw,
                                                                            int sh, int sw, int dh, int dw) {
    mG = g;
    mIcpg = icpg;
    mOcpg = ocpg;
    mKh = kh;
    mKw = kw;
    mSh = sh;
    mSw = sw;
    mDh = dh;
    mDw = dw;
    constexpr int ib = 4, ob = 4;
    // With one group any channel count is allowed and the last block is padded; grouped shapes
    // must fill whole blocks of 4 so no block mixes groups.
    KV_CHECK(icpg % ib == 0 || g == 1);
    KV_CHECK(ocpg % ob == 0 || g == 1);
    // For example, icpg 6 gives 2 input blocks, the second holding channels 4 and 5 plus two zero
    // lanes.
    mIcb = (icpg + 3) / 4;
    mOcb = (ocpg + 3) / 4;
}

template<ECPUFeature Feature, int Bits>
void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<Feature, Bits>::PackWeight(ByteVector& packedWeights,
                                                                            const int8_t* weights) const {
    const WeightReader w{weights, mG, mIcpg, mOcpg};
    const int taps = mKh * mKw;
    const int blocks = OutputBlocks();
    // The size covers every group, output block and tap, with mIcb blocks of 4 input channels per
    // output lane.
    packedWeights.resize(static_cast<size_t>(mG) * blocks * taps * mIcb * 4 * kOutputBlock);
    int8_t* out = packedWeights.data();
    for (int gi = 0; gi < mG; ++gi) {
        for (int b = 0; b < blocks; ++b) {
            for (int t = 0; t < taps; ++t) {
                // In the DotProd form an output block is 8 channels wide, made of two halves of 4.
                if constexpr (Feature == CPUFeatureDotProd) {
                    // One 32-byte panel per input block: byte 16h + 4r + u is
                    // output channel 8b + 4h + r, input channel 4j + u.
                    for (int j = 0; j < mIcb; ++j) {
                        // For example, j 1, h 1, r 2 and u 3 give byte 16 + 8 + 3 = 27 of that
                        // panel, which holds output channel 8b + 6 and input channel 7.
                        for (int h = 0; h < 2; ++h)
                            for (int r = 0; r < 4; ++r)
                                for (int u = 0; u < 4; ++u)
                                    *out++ = static_cast<int8_t>(w(gi, t, 4 * j + u, 8 * b + 4 * h + r));
                    }
                } else {
                    // Runs of d blocks: four rows (one per lane) of 4d input
                    // channels each.
                    ForEachReductionRun(mIcb, [&](int e, int d) {
                        // In the Neon form a block is output channels 4b to 4b + 3; each run
                        // writes 4 lanes of 4d input channels each.
                        for (int lane = 0; lane < 4; ++lane)
                            for (int c = 4 * e; c < 4 * (e + d); ++c)
                                *out++ = static_cast<int8_t>(w(gi, t, c, 4 * b + lane));
                    });
                }
            }
        }
    }
}

template<ECPUFeature Feature, int Bits>
void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<Feature, Bits>::PackWeightKwFused(ByteVector& packedWeightsKwFused,
                                                                                   const int8_t* weights) const {
    // The dot-product tiles read a kernel row's per-tap panels as one run:
    // they already follow each other in (kx, block) order.
    if constexpr (Feature == CPUFeatureNeon) {
        // Only the Neon kernel fills the fused table, and only when KwFused() holds; otherwise the
        // vector is left as it is.
        if (!KwFused()) return;
        const WeightReader w{weights, mG, mIcpg, mOcpg};
        // The kw taps of one kernel row times mIcb input blocks form a single reduction of fused
        // blocks.
        const int fused = mKw * mIcb;
        // The size has no group factor, and the loop reads group 0's weights only.
        packedWeightsKwFused.resize(static_cast<size_t>(mOcb) * mKh * fused * 16);
        int8_t* out = packedWeightsKwFused.data();
        for (int b = 0; b < mOcb; ++b) {
            for (int ky = 0; ky < mKh; ++ky) {
                ForEachReductionRun(fused, [&](int e, int d) {
                    for (int lane = 0; lane < 4; ++lane) {
                        for (int f = e; f < e + d; ++f) {
                            // For example, kw 3 and icpg 8 (mIcb 2) with f 3 give kx 1 and j 1,
                            // which is input channels 4 to 7 of tap ky * 3 + 1.
                            const int kx = f / mIcb, j = f % mIcb;
                            for (int u = 0; u < 4; ++u) {
                                *out++ = static_cast<int8_t>(w(0, ky * mKw + kx, 4 * j + u, 4 * b + lane));
                            }
                        }
                    }
                });
            }
        }
    } else {
        (void)packedWeightsKwFused;
        (void)weights;
    }
}

template<ECPUFeature Feature, int Bits>
void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<Feature, Bits>::CalculateResScaleBias(
    FloatVector& resScale, FloatVector& resBias, bool hasBias, const float* bias, const int8_t* weights,
    const ArmPPSymmQuantParam* wParams, const ArmPPAsymmQuantParam& inParam,
    const ArmPPAsymmQuantParam& outParam) const {
    // There is one scale and one bias per output lane, stored group after group.
    const int perGroup = OutputBlocks() * kOutputBlock;
    resScale.resize(static_cast<size_t>(mG) * perGroup);
    resBias.resize(static_cast<size_t>(mG) * perGroup);
    // Blocks hold consecutive channels, so a group's entries are its channels
    // in order followed by the padding lanes: the int8 GEMM's per-column rule
    // applies to the weights as a (taps x icpg) by (g x ocpg) matrix.
    const float padScale = static_cast<float>((static_cast<double>(inParam.Scale) * wParams[0].Scale) /
                                              static_cast<double>(outParam.Scale));
    const float zOut = static_cast<float>(outParam.ZeroPoint);
    // The weights are treated as a matrix of kh * kw * icpg rows by g * ocpg columns, with rows
    // ocTotal apart.
    const int reduction = mKh * mKw * mIcpg;
    const int ocTotal = mG * mOcpg;
    for (int gi = 0; gi < mG; ++gi) {
        const size_t at = static_cast<size_t>(gi) * perGroup;
        const size_t oc = static_cast<size_t>(gi) * mOcpg;
        // weights + oc and wParams + oc select this group's columns, and bias is passed only when
        // hasBias is set.
        ComputeRequantization(mOcpg, reduction, weights + oc, ocTotal, hasBias, hasBias ? bias + oc : nullptr, inParam,
                              wParams + oc, outParam, resScale.data() + at, resBias.data() + at);
        // For example, ocpg 6 with 8 lanes per group sets entries 6 and 7 to padScale and the
        // output zero point.
        for (int c = mOcpg; c < perGroup; ++c) {
            resScale[at + c] = padScale;
            resBias[at + c] = zOut;
        }
    }
}

// For each lane, stores zIn times the weight sum over input channels, both per tap and per whole
// kernel row; the macro kernel receives these tables for taps in the padding.
template<ECPUFeature Feature, int Bits>
void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<Feature, Bits>::CalculateOobSum(
    Int32Vector& oobRowSum, Int32Vector& oobTapSum, const int8_t* weights, const ArmPPAsymmQuantParam& inParam) const {
    const WeightReader w{weights, mG, mIcpg, mOcpg};
    const int blocks = OutputBlocks();
    constexpr int L = kOutputBlock;
    // Both tables are accumulated into, so their entries must start at zero, which resize gives
    // for new entries.
    oobRowSum.resize(static_cast<size_t>(mG) * blocks * mKh * L, 0);
    oobTapSum.resize(static_cast<size_t>(mG) * blocks * mKh * mKw * L, 0);
    const int32_t zIn = inParam.ZeroPoint;
    int32_t* row = oobRowSum.data();
    int32_t* tap = oobTapSum.data();
    for (int gi = 0; gi < mG; ++gi) {
        for (int b = 0; b < blocks; ++b) {
            for (int ky = 0; ky < mKh; ++ky, row += L) {
                for (int kx = 0; kx < mKw; ++kx, tap += L) {
                    for (int c = 0; c < L; ++c) {
                        // Unsigned sums wrap instead of overflowing.
                        uint32_t sum = 0;
                        for (int ic = 0; ic < mIcpg; ++ic)
                            sum += static_cast<uint32_t>(w(gi, ky * mKw + kx, ic, L * b + c));
                        // tap[c] is still zero at this point, so this stores zIn * sum for this
                        // tap alone.
                        tap[c] = WrappingProduct(zIn, static_cast<int32_t>(static_cast<uint32_t>(tap[c]) + sum));
                        row[c] = static_cast<int32_t>(static_cast<uint32_t>(row[c]) + sum);
                    }
                }
                // After a kernel row, the plain row sum becomes zIn times itself. For example, zIn
                // 3 and tap sums 10, -4 and 5 give tap entries 30, -12 and 15 and a row entry of
                // 33.
                for (int c = 0; c < L; ++c) row[c] = WrappingProduct(zIn, row[c]);
            }
        }
    }
}

// These are four kernels: DotProd and Neon at bit depths 8 and 7; there is no I8MM variant here.
template class ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureDotProd, 8>;
template class ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureDotProd, 7>;
template class ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureNeon, 8>;
template class ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureNeon, 7>;

IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Ptr
IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create(ECPUFeature features, int bits) {
    IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4* kernel = nullptr;
    // DotProd is preferred over Neon at each bit depth; a mask with only the I8MM bit matches no
    // branch and reaches the fatal check.
    if ((features & CPUFeatureDotProd) && bits == 8) {
        kernel = new ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureDotProd, 8>();
    } else if ((features & CPUFeatureNeon) && bits == 8) {
        kernel = new ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureNeon, 8>();
    } else if ((features & CPUFeatureDotProd) && bits == 7) {
        kernel = new ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureDotProd, 7>();
    } else if ((features & CPUFeatureNeon) && bits == 7) {
        kernel = new ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureNeon, 7>();
    } else {
        KV_CHECK(false);
    }
    return Ptr(kernel);
}

} // namespace s8
} // namespace uarm
} // namespace kova
