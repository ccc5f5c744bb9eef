#pragma once

// The channel-blocked Winograd convolution (3x3, stride 1, dilation 1), one
// template for fp32 (blocks of 4) and fp16 (blocks of 8) over its precision's
// 1x1 implicit GEMM. The output is cut into m x m tiles (m = 6 or 4); the
// transforms (Conv2DWinogradTrans.h) turn every filter and every input tile
// into a^2 values (a = m + 2), the a^2 element-wise products summed over the
// input channels are one pointwise convolution with groups * a^2 groups,
// which the inner 1x1 GEMM runs over all tiles at once, and the output
// transform turns the sums back into output tiles, adding the bias and
// applying the activation.
//
// Tile rule (Initialize): F(6x6, 3x3) when N * ceil(outH / 6) * ceil(outW / 6)
// is at least 32, else F(4x4, 3x3); F(4x4, 3x3) also when the layer has
// 262144 or more weights per tap (groups * icpg * ocpg) and the device has at
// most 2^31 - 1 bytes of memory (fp16: 2^30 - 1). The tile stays as chosen;
// the transformed input U and the products M follow each run's sizes and come
// from workspace allocator 0 at every run.
//
// U, M and the transformed weights are addressed by the inner GEMM with
// 32-bit offsets: Initialize (typical sizes) and Execute (each run's sizes)
// return false, without writing the output, when one of them would reach
// 2^31 elements.

#include <cstdint>

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DWinogradTrans.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace uarm {

// The element counts of the Winograd buffers, in 64 bits.
struct WinogradBufferCounts {
    int64_t transformedWeights = 0; // groups * icpg * a^2 * ocpg
    int64_t input = 0;              // U: N * tiles * groups * a^2 * icb * B
    int64_t products = 0;           // M: N * tiles * groups * a^2 * ocb * B

    // Each below 2^31 elements.
    bool Addressable() const {
        constexpr int64_t kLimit = int64_t(1) << 31;
        return transformedWeights < kLimit && input < kLimit && products < kLimit;
    }
};

template<typename T, int B, typename Gemm1x1>
class ImplArmCNNConv2D_Winograd_NCScB : public ImplArmCNNConv2D_NCScB<T, B> {
public:
    using Base = ImplArmCNNConv2D_NCScB<T, B>;
    using PackedVector = typename Base::PackedVector;
    using Transform = IImplArmCNNConv2DMacroKernel_WinogradTrans_NCScB<T, B>;

    ~ImplArmCNNConv2D_Winograd_NCScB() override = default;

    // Checks the block sizes (fatal unless both are B), packs the bias and
    // activation weights, chooses the tile, transforms the weights into
    // scratch of allocator 0 and builds the inner 1x1 GEMM over them. False
    // when the transform refuses the activation kind or a buffer would reach
    // 2^31 elements; else the inner GEMM's result. Reads N, outH and outW.
    bool Initialize(CreationContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                    int padR) override;
    // Input transform into U, inner GEMM into M, output transform into dst.
    // padB and padR are not read. False, without writing, when U or M would
    // reach 2^31 elements; else true.
    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                 int padR, const T* src, T* dst) const override;

    // 6 or 4, from the tile rule above; memLimit is the precision's (2^31 - 1
    // bytes for fp32, 2^30 - 1 for fp16).
    static int ChooseOutputTile(int N, int outH, int outW, int groups, int icpg, int ocpg, uint64_t memSizeInBytes);
    static constexpr uint64_t kSmallMemoryBytes = sizeof(T) == 4 ? 2147483647ull : 1073741823ull;

    WinogradBufferCounts BufferCounts(int N, int outH, int outW) const;

    // Benchmarks comparing the two tiles on one layer: 4 or 6 overrides the
    // rule at the next Initialize; 0 (the default) keeps the rule.
    void PreferOutputTile(int tile) { mPreferredTile = tile; }

    int ThreadCount() const { return mThreadCount; }
    int OutputTile() const { return mOutTileH; }
    const Gemm1x1* InnerGemm() const { return mpGemm.Get(); }
    const Transform* GetTransform() const { return mpTransform.Get(); }

private:
    int mThreadCount = 1;
    int mIcb = 0;
    int mOcb = 0;
    int mOutTileH = 0;
    int mOutTileW = 0;
    int mInTileH = 0;
    int mInTileW = 0;
    PackedVector mPackedBias;
    int mActWeightStride = 0;
    PackedVector mPackedActWeights;
    int mPreferredTile = 0;
    // Declared after the vectors: destroyed first (transform, then GEMM).
    KvSmartPointer::UniquePtr<Gemm1x1> mpGemm;
    KvSmartPointer::UniquePtr<Transform> mpTransform;
};

} // namespace uarm
} // namespace kova
