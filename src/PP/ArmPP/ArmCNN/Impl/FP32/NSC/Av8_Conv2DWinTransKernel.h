#pragma once

// The channel-last fp32 Winograd transforms of one output tile size T
// (Av8_Conv2DWinograd.h): T x T output tiles from (T + 2) x (T + 2) input
// tiles, four channels per NEON vector. The tile walk, the padded loads and
// stores, the activation and the weight loops are the same for every T; the
// arithmetic of each T (its 1-D passes and weight products) lives in the
// source of that size, Av8_Conv2DWinTransKernel_4x4_3x3.cpp and
// Av8_Conv2DWinTransKernel_6x6_3x3.cpp, the only places T = 4 and T = 6 are
// instantiated.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DWinograd.h"

namespace kova {
namespace uarm {
namespace fp32 {

template<int T>
class ImplArmCNNConv2DKernel_WinogradTransform_3x3 final : public IImplArmCNNConv2DKernel_WinogradTransform {
public:
    static constexpr int kTile = T;
    static constexpr int kInTile = T + 2;

    using OutputTransform = void (ImplArmCNNConv2DKernel_WinogradTransform_3x3::*)(
        const float* bias, float actAlpha, float actBeta, int actWeightCount, const float* actWeights, float* dst,
        int N, int oh, int ow, int oc, int tilesH, int tilesW, int ocBlocks, int ocBlock, const float* src, int ldc,
        int strideC) const;

    bool Initialize(const DeviceConfiguration& config, int actKind) override;
    void GetParameters(int& tileH, int& tileW, int& kernelH, int& kernelW, int& inTileH, int& inTileW,
                       int& transTileH, int& transTileW) const override;
    void TransformInput(int padT, int padL, const float* src, int N, int ih, int iw, int ic, int tilesH, int tilesW,
                        int icBlocks, int icBlock, float* dst, int lda, int strideA) const override;
    void TransformOutput(const float* bias, float actAlpha, float actBeta, int actWeightCount,
                         const float* actWeights, float* dst, int N, int oh, int ow, int oc, int tilesH, int tilesW,
                         int ocBlocks, int ocBlock, const float* src, int ldc, int strideC) const override;
    void TransformWeight(const float* weights, int ic, int oc, int icBlocks, int ocBlocks, int icBlock, int ocBlock,
                         float* dst, int ldb, int strideB) const override;

    // One tile, channels [c0, c1) (at most 64), of the input transform.
    void TransformInputImpl(int padT, int padL, const float* src, int N, int ih, int iw, int ic, int tilesH,
                            int tilesW, float* dst, int lda, int strideA, int n, int th, int tw, int c0,
                            int c1) const;
    // The output transform of one activation kind (0, 9, 10 or 11).
    template<int kind>
    void TransformOutputImpl(const float* bias, float actAlpha, float actBeta, int actWeightCount,
                             const float* actWeights, float* dst, int N, int oh, int ow, int oc, int tilesH,
                             int tilesW, int ocBlocks, int ocBlock, const float* src, int ldc, int strideC) const;
    // The weights of input channel i, every output channel.
    void TransformWeightImpl(const float* weights, int ic, int oc, int ocBlocks, int ocBlock, float* dst, int ldb,
                             int strideB, int i) const;

    // Channels c .. c + count - 1 (count 1 to 3; 4 or more: four) of the
    // input tile (th, tw) of image n into lanes 0 .. count - 1 of tile, every
    // other lane and every position outside the image 0.
    static void LoadInputTileWithPadding(int padT, int padL, const float* src, int N, int ih, int iw, int ic, int n,
                                         int th, int tw, int c, int count, float (&tile)[kInTile][kInTile][4]);

    OutputTransform GetOutputTransform() const { return mOutputTransform; }

private:
    OutputTransform mOutputTransform = nullptr;
};

extern template class ImplArmCNNConv2DKernel_WinogradTransform_3x3<4>;
extern template class ImplArmCNNConv2DKernel_WinogradTransform_3x3<6>;

} // namespace fp32
} // namespace uarm
} // namespace kova
