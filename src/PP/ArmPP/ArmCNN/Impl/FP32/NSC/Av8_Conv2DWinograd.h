#pragma once

// The channel-last fp32 Winograd convolution (3x3, stride 1, dilation 1, one
// group) in three steps over one shared layout:
//  1. the input transform cuts the input into overlapping tiles and writes,
//     for every element e of the transformed tile, a T x icPadded matrix
//     (tiles x input channels; channels past ic are 0);
//  2. one ArmBLASGEMM<float, float> per element multiplies that matrix by
//     the element's icPadded x ocPadded transformed weights (rows past ic and
//     columns past oc are 0), with no bias and no activation;
//  3. the output transform turns the E products back into output tiles,
//     adding the bias and applying the fused activation (0 None, 9 PReLU,
//     10 ReLU, 11 ReLUN; any other kind is refused and the front end runs it
//     as a stage of its own).
//
// Tile t = (n * tilesH + th) * tilesW + tw covers output rows tileH * th ...
// and columns tileW * tw ... of image n and reads input rows from
// tileH * th - padT and columns from tileW * tw - padL (zeros outside the
// image). Element e = i * transTileW + j (i from the vertical transform).
// Matrix e of a family starts at e * stride, each family's matrices being
// followed by `skew` (16) spare floats; row strides follow the panel rule of
// the explicit GEMM (whole cache lines, no power of two from 128 up).
//
// Two transforms implement IImplArmCNNConv2DKernel_WinogradTransform:
// F(6x6, 3x3) (8x8 input tiles, 64 products; Av8_Conv2DWinTransKernel_6x6_3x3)
// and F(4x4, 3x3) (6x6 input tiles, 36 products;
// Av8_Conv2DWinTransKernel_4x4_3x3). Initialize picks F(6x6, 3x3) for outputs
// of at least 48 six-by-six tiles, or 24 with at least 128 input and output
// channels, else F(4x4, 3x3); F(4x4, 3x3) whatever the tiles for layers of
// 262144 weights per tap or more on devices of at most 2 GiB - 1 bytes, where
// the 64 transformed weight copies would weigh too much.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Foundation/KvMemory.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSC.h"

namespace kova {
namespace uarm {
namespace fp32 {

// The transforms of one Winograd tile size. Initialize stores the thread
// count (and whether the parallel threads mix core kinds) and selects the
// output transform of the activation kind: 0, 9, 10 or 11, false for any
// other kind.
class IImplArmCNNConv2DKernel_WinogradTransform {
public:
    // Channels one tile call handles at most: sixteen vectors of four.
    static constexpr int kChannelChunk = 64;

    virtual ~IImplArmCNNConv2DKernel_WinogradTransform() = default;

    virtual bool Initialize(const DeviceConfiguration& config, int actKind) = 0;
    virtual void GetParameters(int& tileH, int& tileW, int& kernelH, int& kernelW, int& inTileH, int& inTileW,
                               int& transTileH, int& transTileW) const = 0;
    // dst + e * strideA + t * lda + c: element e of tile t, input channel c,
    // for c below 4 * ceil(ic / 4) (zeros from ic). icBlocks and icBlock are
    // not read.
    virtual void TransformInput(int padT, int padL, const float* src, int N, int ih, int iw, int ic, int tilesH,
                                int tilesW, int icBlocks, int icBlock, float* dst, int lda, int strideA) const = 0;
    // Reads src + e * strideC + t * ldc + o, writes the output pixels inside
    // oh x ow, channels below oc. bias holds 4 * ceil(oc / 4) values, so do
    // per-channel PReLU slopes (actWeightCount > 1); one slope is shared by
    // every channel. ocBlocks and ocBlock are not read.
    virtual void TransformOutput(const float* bias, float actAlpha, float actBeta, int actWeightCount,
                                 const float* actWeights, float* dst, int N, int oh, int ow, int oc, int tilesH,
                                 int tilesW, int ocBlocks, int ocBlock, const float* src, int ldc,
                                 int strideC) const = 0;
    // dst + e * strideB + i * ldb + o from the 3 x 3 x ic x oc weights, for
    // i below icBlocks * icBlock and o below ocBlocks * ocBlock (zeros past
    // ic and oc).
    virtual void TransformWeight(const float* weights, int ic, int oc, int icBlocks, int ocBlocks, int icBlock,
                                 int ocBlock, float* dst, int ldb, int strideB) const = 0;

    // fn(arch, n, th, tw, c0, c1) for every image, tile row, tile column and
    // chunk [c0, c1) of at most 64 channels (chunks innermost): in place when
    // threadCount is 1, else spread over the parallel threads.
    template<typename Fn>
    static void ForeachTile(int threadCount, bool isHeterogeneous, int N, int tilesH, int tilesW, int channels,
                            const Fn& fn);

    int GetThreadCount() const { return mThreadCount; }
    bool IsHeterogeneous() const { return mIsHeterogeneous; }

protected:
    void InitializeThreads(const DeviceConfiguration& config) {
        mThreadCount = static_cast<int>(std::max<uint32_t>(config.mThreadCount, 1u));
        mIsHeterogeneous = GetCurrentCPUCoreSet(mThreadCount, true).IsHeterogeneous();
    }

    int mThreadCount = 1;
    bool mIsHeterogeneous = false;
};

template<typename Fn>
void IImplArmCNNConv2DKernel_WinogradTransform::ForeachTile(int threadCount, bool isHeterogeneous, int N, int tilesH,
                                                            int tilesW, int channels, const Fn& fn) {
    (void)isHeterogeneous; // every core kind runs the same tile functions
    const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
    if (threadCount == 1) {
        for (int n = 0; n < N; ++n)
            for (int th = 0; th < tilesH; ++th)
                for (int tw = 0; tw < tilesW; ++tw)
                    for (int c0 = 0; c0 < channels; c0 += kChannelChunk)
                        fn(arch, n, th, tw, c0, std::min(c0 + kChannelChunk, channels));
        return;
    }
    const int64_t chunks = (int64_t(channels) + kChannelChunk - 1) / kChannelChunk;
    if (int64_t(N) * tilesH * tilesW * chunks <= 0) return;
    KvParallel::ParallelFor(threadCount, KvParallel::SchedulingKindGrainOrAuto, 0, 0, N, 1, 0, tilesH, 1, 0, tilesW,
                            1, 0, channels, kChannelChunk, [&](int n, int th, int tw, int c0) {
                                fn(arch, n, th, tw, c0, std::min(c0 + kChannelChunk, channels));
                            });
}

// C = A B for a row-major M x 3 A and 3 x N B, each entry
// (A[r][0] B[0][s] + A[r][1] B[1][s]) + A[r][2] B[2][s] with both additions
// fused: the order of the weight transforms.
template<int M, int N, int K>
struct MatrixMultiply {
    static_assert(K == 3, "the 3x3 kernels' transforms only");
    static void Invoke(const float (&a)[M][K], const float (&b)[K][N], float (&c)[M][N]) {
        for (int r = 0; r < M; ++r)
            for (int s = 0; s < N; ++s)
                c[r][s] = std::fma(a[r][2], b[2][s], std::fma(a[r][1], b[1][s], a[r][0] * b[0][s]));
    }
};

class ImplArmCNNConv2D_Winograd_NSC final : public ImplArmCNNConv2D_NSC {
public:
    using FloatVector = KvMemory::AlignedVector<float, AlignmentKind64>;

    ImplArmCNNConv2D_Winograd_NSC();
    ~ImplArmCNNConv2D_Winograd_NSC() override;

    // Reads N, oh and ow of the typical sizes (the transform choice and the
    // products' typical row count). False for an activation kind the
    // transforms do not fuse (before any weight work), for PReLU without a
    // slope, and when a product cannot be created (the others still are).
    // Fatal checks: "g == 1"; "actWeightCount == oc" for more than one slope.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    // False, dst untouched, when a product fails. padB and padR follow from
    // the sizes and are not read.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* src, float* dst) const override;

    // The transform choice of Initialize, from one image's typical output
    // size, the channel counts and the device's memory.
    static bool ChoosesF6(int oh, int ow, int ic, int oc, uint64_t memSizeInBytes);
    // Spare floats after every matrix of a family.
    static constexpr int kSkew = 16;

    // What Initialize set up, for tests and benchmarks.
    int GetTileH() const { return mTileH; }
    int GetTransTileH() const { return mTransTileH; }
    int GetIcPadded() const { return mIcPadded; }
    int GetOcPadded() const { return mOcPadded; }
    int GetLda() const { return mLda; }
    int GetLdb() const { return mLdb; }
    int GetStrideB() const { return mStrideB; }
    int GetThreadCount() const { return mThreadCount; }
    const FloatVector& GetPaddedBias() const { return mBiasPadded; }
    const FloatVector& GetPaddedActWeights() const { return mActWeightsPadded; }
    const std::vector<ArmBLASGEMM<float, float>>& GetGemms() const { return mGemms; }
    const IImplArmCNNConv2DKernel_WinogradTransform* GetTransform() const { return mpTransform.get(); }

private:
    int mThreadCount = 1;
    uint64_t mAlignment = 64;
    int mTileH = 0, mTileW = 0;
    int mKernelH = 0, mKernelW = 0;
    int mInTileH = 0, mInTileW = 0;
    int mTransTileH = 0, mTransTileW = 0;
    int mIc = 0, mOc = 0;
    int mIcPadded = 0, mOcPadded = 0;
    int mIcBlocks = 0, mOcBlocks = 0;
    int mLda = 0, mLdb = 0;
    int mStrideB = 0;
    int mLdc = 0;
    FloatVector mBiasPadded;
    FloatVector mActWeightsPadded;
    std::vector<ArmBLASGEMM<float, float>> mGemms;
    std::unique_ptr<IImplArmCNNConv2DKernel_WinogradTransform> mpTransform;
};

} // namespace fp32
} // namespace uarm
} // namespace kova
