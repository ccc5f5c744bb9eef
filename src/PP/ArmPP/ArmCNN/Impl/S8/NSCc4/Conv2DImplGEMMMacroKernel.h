#pragma once

// The macro kernels of the int8 implicit-GEMM convolution: each packs the
// weights in its own layout, builds the per-channel requantisation constants
// and the out-of-bounds sums, and computes one whole output row per call,
// straight from the NSCc4 input.
//
// Words: icb = ceil(icpg / 4) and ocb = ceil(ocpg / 4), the input and output
// blocks of four channels per group. An input pixel is g * icb * 4 bytes
// (group gi at gi * icb * 4), an output pixel g * ocb * 4 (group gi at
// gi * ocb * 4). Weights as the front hands them over: tap (ky, kx), input
// channel ic, output channel ocg of group gi at
// ((ky * kw + kx) * icpg + ic) * g * ocpg + gi * ocpg + ocg; channels past
// icpg or ocpg read as 0.
//
// Padding without copies: a tap outside the input reads nothing and adds
// zIn times its weights instead (oobTapSum per tap, oobRowSum per kernel row
// wholly above or below the input). The result bias already holds -zIn times
// the whole weight sum, so every output equals the convolution of the input
// padded with its zero point. Accumulation is exact int32 (wrapping), so the
// order of taps, blocks and tiles never changes an output byte.
//
// The row walk every instance keeps, for output row oy of image n: columns
// [x0, x1) (CalculateFilterOutputRangeForNoPadding, limited to [0, ow])
// have every tap inside the row and go through tiles without column checks;
// the others one pixel at a time with a check per tap. With g == 1, dw == 1
// and icpg <= 255 the taps of a kernel row are consecutive input pixels and
// the tiles reduce the row as one run of kw * icb blocks.
//
// Instances (feature, bit depth): <2, 8>, <2, 7> by-element SDOT, output
// blocks of 8 channels (code in Conv2DImplGEMMMacroKernel_dotprod.cpp, run
// only when the feature bits include the dot product); <1, 8>, <1, 7>
// widening multiplies SMULL/SMLAL into int16 lanes folded by SADALP, output
// blocks of 4 channels. Bit depth 8 keeps two products per int16 lane
// (every product below 16384 in magnitude), bit depth 7 up to eight in its
// tiles (every product below 4096): the ranges the bit-depth rule admits.

#include <cstdint>

#include "Foundation/KvMemory.h"
#include "Foundation/KvSmartPointer.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace s8 {

using Int32Vector = KvMemory::AlignedVector<int32_t, AlignmentKind64>;

class IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4 {
public:
    virtual ~IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4() = default;

    // Stores the shape; grouped shapes need whole channel blocks per group
    // (fatal checks "icpg % ib == 0 || g == 1", "ocpg % ob == 0 || g == 1").
    virtual void Initialize(int g, int icpg, int ocpg, int kh, int kw, int sh, int sw, int dh, int dw) = 0;
    // Resizes the vector to the instance's packed size and fills it.
    virtual void PackWeight(ByteVector& packedWeights, const int8_t* weights) const = 0;
    // The copy with the kw taps of a kernel row folded into one reduction;
    // untouched unless the instance fuses and g == 1, dw == 1, icpg <= 255.
    virtual void PackWeightKwFused(ByteVector& packedWeightsKwFused, const int8_t* weights) const = 0;
    // One entry per group and padded output channel, in block order; padding
    // channels take the scale of wParams[0] and the bias zOut.
    virtual void CalculateResScaleBias(FloatVector& resScale, FloatVector& resBias, bool hasBias, const float* bias,
                                       const int8_t* weights, const ArmPPSymmQuantParam* wParams,
                                       const ArmPPAsymmQuantParam& inParam,
                                       const ArmPPAsymmQuantParam& outParam) const = 0;
    // zIn times the weight sums per (group, block, ky, lane) and per (group,
    // block, ky, kx, lane), int32 with wrap-around.
    virtual void CalculateOobSum(Int32Vector& oobRowSum, Int32Vector& oobTapSum, const int8_t* weights,
                                 const ArmPPAsymmQuantParam& inParam) const = 0;
    // Output row oy of image n: all ow columns, groups and output blocks
    // (padding channels included). src and dst are the tensors' bases; oh
    // only addresses the output image. `arch` is accepted and not consulted.
    virtual void Invoke(ECPUMicroArch arch, int oh, int ow, int ih, int iw, int padT, int padL, int n, int oy,
                        const int8_t* packedWeights, const int8_t* packedWeightsKwFused, const int32_t* oobRowSum,
                        const int32_t* oobTapSum, const float* resScale, const float* resBias, const int8_t* src,
                        int8_t* dst) const = 0;

    using Ptr = KvSmartPointer::UniquePtr<IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4, KvSmartPointer::DisposerDelete>;
    // In this order: the dot-product bit and bits 8 -> <2, 8>; the NEON bit and
    // bits 8 -> <1, 8>; the dot-product bit and bits 7 -> <2, 7>; the NEON bit
    // and bits 7 -> <1, 7>; anything else is the fatal check "false".
    static Ptr Create(ECPUFeature features, int bits);
};

// The micro-architecture tags of the one tuned variant per feature.
constexpr ECPUMicroArch kConv2DImplGEMMNeonArch = static_cast<ECPUMicroArch>(3146583);
constexpr ECPUMicroArch kConv2DImplGEMMDotProdArch = static_cast<ECPUMicroArch>(3146614);

template<ECPUFeature Feature, int Bits>
class ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4 final : public IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4 {
    static_assert(Feature == CPUFeatureNeon || Feature == CPUFeatureDotProd, "feature 1 or 2");
    static_assert(Bits == 8 || Bits == 7, "bit depth 8 or 7");

public:
    // Output channels per table entry group and lane group of the kernels.
    static constexpr int kOutputBlock = Feature == CPUFeatureDotProd ? 8 : 4;

    // Defined with the other creation-time members, so that the dot-product
    // file never emits a copy of its own.
    ~ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4() override;
    void Initialize(int g, int icpg, int ocpg, int kh, int kw, int sh, int sw, int dh, int dw) override;
    void PackWeight(ByteVector& packedWeights, const int8_t* weights) const override;
    void PackWeightKwFused(ByteVector& packedWeightsKwFused, const int8_t* weights) const override;
    void CalculateResScaleBias(FloatVector& resScale, FloatVector& resBias, bool hasBias, const float* bias,
                               const int8_t* weights, const ArmPPSymmQuantParam* wParams,
                               const ArmPPAsymmQuantParam& inParam,
                               const ArmPPAsymmQuantParam& outParam) const override;
    void CalculateOobSum(Int32Vector& oobRowSum, Int32Vector& oobTapSum, const int8_t* weights,
                         const ArmPPAsymmQuantParam& inParam) const override;
    void Invoke(ECPUMicroArch arch, int oh, int ow, int ih, int iw, int padT, int padL, int n, int oy,
                const int8_t* packedWeights, const int8_t* packedWeightsKwFused, const int32_t* oobRowSum,
                const int32_t* oobTapSum, const float* resScale, const float* resBias, const int8_t* src,
                int8_t* dst) const override;

    // The row computation of one micro-architecture tag pair (one exists per
    // feature); the kw-fused tiles read the second weight pointer.
    template<ECPUMicroArch Arch0, ECPUMicroArch Arch1>
    void InvokeImpl(int oh, int ow, int ih, int iw, int padT, int padL, int n, int oy, const int8_t* packedWeights,
                    const int8_t* packedWeightsKwFused, const int32_t* oobRowSum, const int32_t* oobTapSum,
                    const float* resScale, const float* resBias, const int8_t* src, int8_t* dst) const;

    // Whether the tiles reduce a kernel row as one run of kw * icb blocks.
    bool KwFused() const { return mG == 1 && mDw == 1 && mIcpg <= 255; }
    // Output blocks of kOutputBlock channels per group.
    int OutputBlocks() const { return (mOcb * 4 + kOutputBlock - 1) / kOutputBlock; }

    int mG = 0, mIcpg = 0, mOcpg = 0, mIcb = 0, mOcb = 0, mKh = 0, mKw = 0, mSh = 0, mSw = 0, mDh = 0, mDw = 0;
};

// The row computations live in the files built for their instructions.
template<>
void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureDotProd, 8>::Invoke(
    ECPUMicroArch, int, int, int, int, int, int, int, int, const int8_t*, const int8_t*, const int32_t*, const int32_t*,
    const float*, const float*, const int8_t*, int8_t*) const;
template<>
void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureDotProd, 7>::Invoke(
    ECPUMicroArch, int, int, int, int, int, int, int, int, const int8_t*, const int8_t*, const int32_t*, const int32_t*,
    const float*, const float*, const int8_t*, int8_t*) const;
template<>
void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureNeon, 8>::Invoke(ECPUMicroArch, int, int, int, int, int, int,
                                                                            int, int, const int8_t*, const int8_t*,
                                                                            const int32_t*, const int32_t*,
                                                                            const float*, const float*, const int8_t*,
                                                                            int8_t*) const;
template<>
void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureNeon, 7>::Invoke(ECPUMicroArch, int, int, int, int, int, int,
                                                                            int, int, const int8_t*, const int8_t*,
                                                                            const int32_t*, const int32_t*,
                                                                            const float*, const float*, const int8_t*,
                                                                            int8_t*) const;

// P consecutive output pixels of one row times Blocks four-channel output
// blocks of one group, with AccPerBlock accumulator registers per block and
// pixel. Pointers are positioned at the block (its first packed weight, its
// out-of-bounds sums, its scales and biases), at the group's channels of
// pixel (0, 0) of the input image (so that no address outside the image is
// ever formed; (iy0, ix0) is the window origin of the first output pixel) and
// at the first output byte; successive output pixels are dstStride bytes
// apart and their windows sw input pixels apart. Interior tiles test no
// column; the kw-fused ones reduce a kernel row as one run. Defined in the
// kernel files.
template<ECPUMicroArch Arch, ECPUFeature Feature, int Bits, int Pixels, int Blocks, int AccPerBlock, bool Interior,
         bool KwFusedRuns>
struct ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4 {
    static void Invoke(int g, int icb, int kh, int kw, int sw, int dh, int dw, int ih, int iw, int iy0, int ix0,
                       const int8_t* weights, const int32_t* oobRowSum, const int32_t* oobTapSum, const float* resScale,
                       const float* resBias, const int8_t* src, int8_t* dst, int dstStride);
};

// The run lengths (in blocks of four channels) that the widening-multiply
// kernels split a reduction of `blocks` blocks into: runs of 4 while they fit,
// then at most one of 2 and one of 1.
template<typename F>
inline void ForEachReductionRun(int blocks, const F& visit) {
    int d = 4;
    for (int e = 0; e < blocks; e += d) {
        while (e + d > blocks) d /= 2;
        visit(e, d);
    }
}

} // namespace s8
} // namespace uarm
} // namespace kova
