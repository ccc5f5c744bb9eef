#pragma once

// What the int8 explicit KxK convolution leaves to the CPU feature: the
// padded reduction length K, the weight panels, the column panels
// (image-to-column with the input zero point outside the image) and the
// int8 GEMM macro kernel that multiplies both and requantises.
//
// Reduction order of one output pixel: taps t = r * kw + s, then the
// I = ru4(icpg) channels c of the group.
//  - small-channel form (I < Kb, Kb a multiple of I): k = t * I + c, K =
//    kh * kw * I rounded up to Kb;
//  - large-channel form (I >= Kb): k = t * ru(I, Kb) + c, K = kh * kw *
//    ru(I, Kb), each tap starting a new chunk of Kb.
// Both panel kinds are laid out exactly as the GEMM macro kernels read them:
//  - weight panels (group gi, Ocpgb channels, all of K): byte
//    (gi * ocpgPad + b * Ocpgb) * K + q * Ocpgb * Kb + j * Kb + e holds the
//    weight of channel ocg = b * Ocpgb + j at position k = q * Kb + e, or 0
//    outside the channels, taps and input channels;
//  - column panels: pixels p0 .. p1 - 1 in panels of Onhwb, then (Onhwb > 4)
//    of 4, then of 1 pixel; a panel of R pixels takes R * K bytes, chunk by
//    chunk, one run of Kb bytes per pixel. Reduction-padding bytes are not
//    written (their weights are zero).

#include <cstdint>

#include "Foundation/KvSmartPointer.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

namespace kova {
namespace uarm {
namespace s8 {

class IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4 {
public:
    virtual ~IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4() = default;

    // Stores the shape and computes K; false when the small-channel form
    // would be needed but Kb is not a multiple of I.
    virtual bool Initialize(int kh, int kw, int sh, int sw, int dh, int dw, int g, int icpg, int ocpg) = 0;
    virtual int GetMaxOnhwb() const = 0;
    virtual int GetOcpgb() const = 0;
    virtual int GetKb() const = 0;
    virtual int GetK() const = 0;
    // The column panels of output pixels p0 .. p1 - 1 of group gi: (p1 - p0) * K
    // bytes. zeroRow holds I bytes equal to the input zero point.
    virtual void PackInput(int8_t* panels, const int8_t* src, int padT, int padL, int oh, int ow, int ih, int iw,
                           int gi, int p0, int p1, const int8_t* zeroRow) const = 0;
    // Resizes `packed` to g * ocpgPad * K bytes and fills it.
    virtual void PackWeight(ByteVector& packed, const int8_t* weights) const = 0;
    // Output pixels p0 .. p1 - 1 (packed by PackInput at `panels`) times
    // channels oc0 .. oc1 - 1 (packedW at the first of them), written to dst
    // with rows g * O apart; resScale/resBias start at oc0.
    virtual void Invoke(ECPUMicroArch arch, const int8_t* panels, const int8_t* packedW, int8_t* dst, int p0, int p1,
                        int oc0, int oc1, const float* resScale, const float* resBias) const = 0;

    using Ptr = KvSmartPointer::UniquePtr<IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4,
                                          KvSmartPointer::DisposerDelete>;
    // The kernel of the highest feature among 4, 2 and 1 for bit depth 8 or
    // 7; anything else is the fatal check "false".
    static Ptr Create(ECPUFeature features, int bits);
};

// Feature 4: Onhwb 8, Ocpgb 8, Kb 8; feature 2: 12, 8, 4; feature 1: 4 (bit
// depth 8) or 3 (bit depth 7), 4, 16.
template<ECPUFeature Feature, int Bits>
class ImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4 final : public IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4 {
public:
    static constexpr int kOnhwb = Feature == CPUFeatureI8MM ? 8 : Feature == CPUFeatureDotProd ? 12 : Bits == 8 ? 4 : 3;
    static constexpr int kOcpgb = Feature == CPUFeatureNeon ? 4 : 8;
    static constexpr int kKb = Feature == CPUFeatureI8MM ? 8 : Feature == CPUFeatureDotProd ? 4 : 16;

    bool Initialize(int kh, int kw, int sh, int sw, int dh, int dw, int g, int icpg, int ocpg) override;
    int GetMaxOnhwb() const override { return kOnhwb; }
    int GetOcpgb() const override { return kOcpgb; }
    int GetKb() const override { return kKb; }
    int GetK() const override { return mK; }
    void PackInput(int8_t* panels, const int8_t* src, int padT, int padL, int oh, int ow, int ih, int iw, int gi,
                   int p0, int p1, const int8_t* zeroRow) const override;
    void PackWeight(ByteVector& packed, const int8_t* weights) const override;
    void Invoke(ECPUMicroArch arch, const int8_t* panels, const int8_t* packedW, int8_t* dst, int p0, int p1, int oc0,
                int oc1, const float* resScale, const float* resBias) const override;

private:
    // One panel of R pixels starting at pixel p.
    void PackPanel(int8_t* panel, int R, const int8_t* src, int padT, int padL, int oh, int ow, int ih, int iw,
                   int gi, int p, const int8_t* zeroRow, int yBegin, int yEnd, int xBegin, int xEnd) const;
    bool SmallChannels() const { return mI < kKb; }

    int mKh = 0, mKw = 0, mSh = 0, mSw = 0, mDh = 0, mDw = 0, mG = 0, mIcpg = 0, mOcpg = 0;
    int mI = 0, mO = 0, mK = 0;
    IImplArmBLASGEMMMacroKernel::Ptr mpGemm;
};

} // namespace s8
} // namespace uarm
} // namespace kova
