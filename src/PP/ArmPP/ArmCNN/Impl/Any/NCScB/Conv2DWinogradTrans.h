#pragma once

// The transforms of the channel-blocked Winograd convolution, one template
// for fp32 (blocks of 4) and fp16 (blocks of 8): F(4x4, 3x3) with 6x6
// transformed tiles and F(6x6, 3x3) with 8x8 transformed tiles.
//
// A grouped 3x3 convolution becomes groups * a^2 independent 1x1
// convolutions (a = 6 or 8): transformed point k = a * r + c of group g is
// group g * a^2 + k of the inner convolution, whose pixels are the tiles. The
// three buffers are laid out exactly as that inner convolution reads its
// weights and input and writes its output (element-major), so nothing is
// re-laid out between the steps:
//  - transformed weights: ((i * groups + g) * a^2 + k) * ocpg + o, the plain
//    weights of a 1x1 convolution with groups * a^2 groups;
//  - transformed input V: ((((n * groups + g) * a^2 + k) * icb + cb) * tiles + t) * B + lane;
//  - products M: ((((n * groups + g) * a^2 + k) * ocb + ob) * tiles + t) * B + lane;
// with tile t = ty * tilesW + tx covering output rows m * ty ... and columns
// m * tx ... (m = 4 or 6) and reading input rows from m * ty - padT and
// columns from m * tx - padL; anything outside the input reads as zero.
//
// The weight transform runs once, in fp32 for both precisions (the fp16 class
// rounds each stored value to half once). The input and output transforms run
// in the element type on whole vectors (the B lanes of one channel block at
// one pixel), with the evaluation order fixed so that results do not depend
// on the thread count; the fp16 ones are half arithmetic
// (Conv2DWinogradTrans_fp16.cpp) and run only after CPUFeatureFP16. Their
// definitions are in Conv2DWinogradTransKernels.h, included only by the
// precision's kernel source.
//
// Activation: kinds 0 and 10 (ReLU) are fused into the output transform's
// last pass; any other kind runs its block kernel in place over each finished
// output plane.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

// The element type's activation block kernels and its fp32 <-> T steps of
// the weight transform.
template<typename T>
struct WinogradPrecision;

template<>
struct WinogradPrecision<float> {
    using ActivationFunction = fp32::ActivationBlockFunction_NCScB;
    static ActivationFunction SelectActivation(int kind) { return fp32::SelectActivationBlockFunction_NCScB(kind); }
    static float Widen(float v) { return v; }
    static float Narrow(float v) { return v; }
};

template<>
struct WinogradPrecision<KvFloat::Float16> {
    using ActivationFunction = fp16::ActivationBlockFunction_NCScB;
    static ActivationFunction SelectActivation(int kind) { return fp16::SelectActivationBlockFunction_NCScB(kind); }
    static float Widen(KvFloat::Float16 v) { return v.ToFloat(); }
    static KvFloat::Float16 Narrow(float v) { return KvFloat::Float16(v); }
};

// The channel blocks of one work item of the input and output transforms:
// the whole job (N * groups * blocks channel-block planes) divided by the
// thread count, cut along the block axis alone; at least 1.
inline int WinogradBlocksPerWorkItem(int N, int groups, int blocks, int threads) {
    const int64_t total = static_cast<int64_t>(N) * groups * blocks;
    const int64_t t = threads < 1 ? 1 : threads;
    const int64_t chunk = (total + t - 1) / t;
    return chunk < 1 ? 1 : static_cast<int>(chunk > INT32_MAX ? INT32_MAX : chunk);
}

template<typename T, int B>
class IImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB {
public:
    using ActivationFunction = typename WinogradPrecision<T>::ActivationFunction;

    virtual ~IImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB() = default;

    // Chooses the block kernel of `kind` (after the remap); a kind outside
    // 0 ... 20, 44, 45, 46, 48, 49, 52 is a fatal check. True otherwise.
    virtual bool Initialize(int kind) {
        mpActKernel = WinogradPrecision<T>::SelectActivation(kind);
        return true;
    }
    // Output tile height and width, transformed tile height and width.
    virtual void GetParameters(int& outTileH, int& outTileW, int& inTileH, int& inTileW) const = 0;
    // The zero row (inW * B elements) comes from allocator 0 of ctx: false,
    // nothing written, when it cannot be had.
    virtual bool TransformInput(ExecutionContext& ctx, int threads, int groups, int icBlocks, int N, int inH, int inW,
                                int padT, int padL, int tilesH, int tilesW, T* dst, const T* src) const = 0;
    virtual void TransformOutput(ExecutionContext& ctx, int threads, int groups, int ocBlocks, int N, int outH,
                                 int outW, int tilesH, int tilesW, const T* bias, T alpha, T beta, const T* actWeights,
                                 int actWeightStride, T* dst, const T* src) const = 0;
    // dst: groups * icpg * a^2 * ocpg transformed weights from the caller's
    // 3x3 weights; nothing when a count is below 1.
    virtual void TransformWeight(int groups, int icpg, int ocpg, T* dst, const T* src) const = 0;

    // The block kernel run over each finished plane; null for kinds 0 and 10.
    ActivationFunction ActivationKernel() const { return mpActKernel; }

protected:
    ActivationFunction mpActKernel = nullptr;
};

// KH x KW kernels (3 x 3) with TH x TW output tiles (4 x 4 or 6 x 6).
template<typename T, int B, int KH, int KW, int TH, int TW>
class ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB : public IImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<T, B> {
    static_assert(KH == 3 && KW == 3 && TH == TW && (TH == 4 || TH == 6), "F(4x4, 3x3) and F(6x6, 3x3) only");

public:
    using Interface = IImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<T, B>;
    static constexpr int kOutTile = TH;
    static constexpr int kInTile = TH + KH - 1;
    static constexpr int kPoints = kInTile * kInTile;

    using OutputRoutine = void (ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB::*)(ExecutionContext&, int, int, int,
                                                                                    int, int, int, int, int, const T*,
                                                                                    T, T, const T*, int, T*,
                                                                                    const T*) const;

    ~ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB() override = default;

    bool Initialize(int kind) override {
        const bool ok = Interface::Initialize(kind);
        if (kind == 0 || kind == 10) this->mpActKernel = nullptr;
        mOutputRoutine = kind == 10 ? &ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB::template TransformOutputImpl<10>
                                    : &ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB::template TransformOutputImpl<0>;
        return ok;
    }

    void GetParameters(int& outTileH, int& outTileW, int& inTileH, int& inTileW) const override {
        outTileH = TH;
        outTileW = TW;
        inTileH = kInTile;
        inTileW = kInTile;
    }

    bool TransformInput(ExecutionContext& ctx, int threads, int groups, int icBlocks, int N, int inH, int inW, int padT,
                        int padL, int tilesH, int tilesW, T* dst, const T* src) const override;

    void TransformOutput(ExecutionContext& ctx, int threads, int groups, int ocBlocks, int N, int outH, int outW,
                         int tilesH, int tilesW, const T* bias, T alpha, T beta, const T* actWeights,
                         int actWeightStride, T* dst, const T* src) const override {
        (this->*mOutputRoutine)(ctx, threads, groups, ocBlocks, N, outH, outW, tilesH, tilesW, bias, alpha, beta,
                                actWeights, actWeightStride, dst, src);
    }

    void TransformWeight(int groups, int icpg, int ocpg, T* dst, const T* src) const override;

    // Act 0 (no clamp; a block kernel, when set, runs after each plane) or
    // 10 (max(y, +0)).
    template<int Act>
    void TransformOutputImpl(ExecutionContext& ctx, int threads, int groups, int ocBlocks, int N, int outH, int outW,
                             int tilesH, int tilesW, const T* bias, T alpha, T beta, const T* actWeights,
                             int actWeightStride, T* dst, const T* src) const;

    // The filter transform matrix G (kInTile x 3), each entry the nearest
    // fp32 value of its fraction.
    static const float* FilterMatrix();

private:
    OutputRoutine mOutputRoutine = nullptr;
};

template<typename T, int B, int KH, int KW, int TH, int TW>
const float* ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<T, B, KH, KW, TH, TW>::FilterMatrix() {
    // Divisions of exact small integers round once: the nearest fp32 values.
    static const float kG4[6 * 3] = {
        1.f / 4,  0.f,      0.f,     -1.f / 6, -1.f / 6,  -1.f / 6, -1.f / 6, 1.f / 6, -1.f / 6,
        1.f / 24, 1.f / 12, 1.f / 6, 1.f / 24, -1.f / 12, 1.f / 6,  0.f,      0.f,     1.f,
    };
    static const float kG6[8 * 3] = {
        1.f,       0.f,      0.f,       -2.f / 9,   -2.f / 9, -2.f / 9,  -2.f / 9, 2.f / 9,
        -2.f / 9,  1.f / 90, 1.f / 45,  2.f / 45,   1.f / 90, -1.f / 45, 2.f / 45, 32.f / 45,
        16.f / 45, 8.f / 45, 32.f / 45, -16.f / 45, 8.f / 45, 0.f,       0.f,      1.f,
    };
    return TH == 4 ? kG4 : kG6;
}

template<typename T, int B, int KH, int KW, int TH, int TW>
void ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<T, B, KH, KW, TH, TW>::TransformWeight(int groups, int icpg,
                                                                                            int ocpg, T* dst,
                                                                                            const T* src) const {
    if (groups < 1 || icpg < 1 || ocpg < 1) return;
    using P = WinogradPrecision<T>;
    const float* G = FilterMatrix();
    constexpr int a = kInTile;
    const size_t outC = static_cast<size_t>(groups) * ocpg;
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < icpg; ++i)
            for (int o = 0; o < ocpg; ++o) {
                float f[3][3];
                for (int kh = 0; kh < 3; ++kh)
                    for (int kw = 0; kw < 3; ++kw)
                        f[kh][kw] = P::Widen(src[(static_cast<size_t>(kh * 3 + kw) * icpg + i) * outC +
                                                 static_cast<size_t>(g) * ocpg + o]);
                // Column pass G f, then row pass (G f) G^T: one rounded
                // product, then two fused multiply-adds per entry.
                float w[a][3];
                for (int r = 0; r < a; ++r)
                    for (int c = 0; c < 3; ++c)
                        w[r][c] = std::fma(G[r * 3 + 2], f[2][c], std::fma(G[r * 3 + 1], f[1][c], G[r * 3] * f[0][c]));
                T* out = dst + (static_cast<size_t>(i) * groups + g) * kPoints * ocpg + o;
                for (int r = 0; r < a; ++r)
                    for (int c = 0; c < a; ++c) {
                        const float u =
                            std::fma(w[r][2], G[c * 3 + 2], std::fma(w[r][1], G[c * 3 + 1], w[r][0] * G[c * 3]));
                        out[static_cast<size_t>(r * a + c) * ocpg] = P::Narrow(u);
                    }
            }
}

namespace fp32 {
using IImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB =
    uarm::IImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<float, 4>;
template<int KH, int KW, int TH, int TW>
using ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB =
    uarm::ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<float, 4, KH, KW, TH, TW>;
} // namespace fp32

namespace fp16 {
using IImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB =
    uarm::IImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<KvFloat::Float16, 8>;
template<int KH, int KW, int TH, int TW>
using ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB =
    uarm::ImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<KvFloat::Float16, 8, KH, KW, TH, TW>;
} // namespace fp16

} // namespace uarm
} // namespace kova
