// The int8 explicit-GEMM KxK convolution: blocking, requantisation
// constants and the two execution strategies.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DExplGEMMKxK.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// Only for positive b and non-negative a, for example CeilDiv(6, 4) is 2 and CeilDiv(8, 4) is 2.
int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}

// The zero-point row the packers read for taps outside the image: a buffer
// of the call for the usual channel counts, workspace memory beyond (Get()
// null when the allocator could not serve it).
class ZeroPointRow {
public:
    // Rows of up to 1024 bytes use the in-object array; longer ones come from the allocator, for
    // example 2048 channels. Every byte is set to the zero point.
    ZeroPointRow(KvMemory::StWorkspaceAllocator& allocator, int bytes, int8_t zeroPoint)
        : mAllocator(allocator), mBytes(static_cast<size_t>(bytes)), mAlignment(allocator.GetDefaultAlignment()) {
        mp = mBytes <= sizeof(mLocal) ? mLocal : static_cast<int8_t*>(mAllocator.Allocate(mBytes, mAlignment));
        if (mp != nullptr) std::memset(mp, zeroPoint, mBytes);
    }
    ~ZeroPointRow() {
        // Only a buffer taken from the allocator is given back, with the size and alignment it was
        // asked with.
        if (mp != mLocal) mAllocator.Deallocate(mp, mBytes, mAlignment);
    }
    // Copies are barred because mp may point into the object's own mLocal, and a copy would keep
    // pointing at the first object's array.
    ZeroPointRow(const ZeroPointRow&) = delete;
    ZeroPointRow& operator=(const ZeroPointRow&) = delete;
    const int8_t* Get() const { return mp; }

private:
    KvMemory::StWorkspaceAllocator& mAllocator;
    size_t mBytes;
    size_t mAlignment;
    int8_t mLocal[1024];
    int8_t* mp = nullptr;
};

} // namespace

bool ImplArmCNNConv2D_ExplGEMMKxK_NSCc4::Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                    int typicalPadT, int typicalPadB, int typicalPadL,
                                                    int typicalPadR) {
    (void)ih;
    (void)iw;
    (void)typicalPadT;
    (void)typicalPadB;
    (void)typicalPadL;
    (void)typicalPadR;
    const int icpg = mIcpg, ocpg = mOcpg, g = mGroups;
    KV_CHECK(icpg % 4 == 0 || g == 1);
    KV_CHECK(ocpg % 4 == 0 || g == 1);
    // Ranges no int8 kernel can compute are refused before anything is built.
    const int bits = SelectKernelBitDepth(mInRange, mWRange, mOutRange);
    if (bits == ArmPPNoKernelBitDepth) return false;
    // For example icpg 6 gives mI 8; the zero-point row and the pixel strides both use these
    // rounded counts.
    mI = CeilDiv(icpg, 4) * 4;
    mO = CeilDiv(ocpg, 4) * 4;

    const DeviceConfiguration& config = ctx.mDeviceConfig;
    mThreads = std::max<int>(1, static_cast<int>(config.mThreadCount));
    // Two operations per multiply-add: pixels times taps times input channels times output
    // channels per group, times groups.
    const double operations = 2.0 * N * oh * ow * static_cast<double>(mKh) * mKw * icpg * ocpg * g;
    if (mThreads != 1 && !WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(operations)) mThreads = 1;

    mpMacroKernel = IImplArmCNNConv2D_ExplGEMMKxK_MacroKernel_NSCc4::Create(
        static_cast<ECPUFeature>(config.mCpuFeatures), bits);
    // The macro kernel may refuse the geometry; its block sizes are read only after it has
    // accepted it.
    if (!mpMacroKernel->Initialize(mKh, mKw, mSh, mSw, mDh, mDw, g, icpg, ocpg)) return false;
    mOnhwb = mpMacroKernel->GetMaxOnhwb();
    mOcpgb = mpMacroKernel->GetOcpgb();
    mK = mpMacroKernel->GetK();

    // First level: the weight panels one column panel meets per pass.
    const uint64_t K = static_cast<uint64_t>(mK), onhwb = static_cast<uint64_t>(mOnhwb);
    const uint64_t ocpgb = static_cast<uint64_t>(mOcpgb);
    const int nOb = CeilDiv(ocpg, mOcpgb);
    mOcBlocksPerPass = 1;
    // Takes the largest count of output-channel blocks whose weights and panels stay under the L1
    // budget, or 1 when none do. For example K 288, ocpgb 8, onhwb 8 and a budget of 32768: 11
    // blocks cost 11 * 2432 + 4608 = 31360, which fits, while 12 blocks cost 33792, which does
    // not.
    for (int n = nOb; n >= 1; --n) {
        if (ocpgb * n * (K + 2 * onhwb) + 2 * K * onhwb < config.mL1CacheBudget) {
            mOcBlocksPerPass = n;
            break;
        }
    }
    // Second level: the column panels packed at once.
    int nPix = CeilDiv(std::max(N * oh * ow, 1), mOnhwb);
    if (mThreads != 1) nPix = CeilDiv(nPix, CeilDiv(mThreads, g));
    mPixelBlocksPerPass = 1;
    // Takes the largest count of pixel blocks whose packed panels, together with the outputs and
    // weights of one pass, stay under the L2 budget, falling back to 1.
    for (int n = nPix; n >= 1; --n) {
        const uint64_t un = static_cast<uint64_t>(n);
        if (K * un * onhwb + 2 * static_cast<uint64_t>(mOcBlocksPerPass) * ocpgb * (un * onhwb + K) <
            config.mL2CacheBudget) {
            mPixelBlocksPerPass = n;
            break;
        }
    }

    CalculateResScaleBias();
    // Called last, once the macro kernel has fixed K and the column order its Invoke reads.
    mpMacroKernel->PackWeight(mPackedWeights, mpWeights);
    return true;
}

void ImplArmCNNConv2D_ExplGEMMKxK_NSCc4::CalculateResScaleBias() {
    const int g = mGroups, ocpg = mOcpg, ocpgPad = OcpgPad();
    const int reduction = mKh * mKw * mIcpg;
    const int ocTotal = g * ocpg;
    mResScale.assign(static_cast<size_t>(g) * ocpgPad, 0.0f);
    mResBias.assign(static_cast<size_t>(g) * ocpgPad, 0.0f);
    // The weights of output channel oc are column oc of a (taps x icpg) by
    // ocTotal matrix: the int8 GEMM's requantisation rule applies unchanged.
    const float zOut = static_cast<float>(mOutParam.ZeroPoint);
    // Padding lanes borrow channel 0's scale; with zero weights their sum is 0, so only their bias
    // zOut reaches the output.
    const float padScale = static_cast<float>((static_cast<double>(mpWParams[0].Scale) * mInParam.Scale) /
                                              static_cast<double>(mOutParam.Scale));
    for (int gi = 0; gi < g; ++gi) {
        const size_t at = static_cast<size_t>(gi) * ocpgPad;
        const size_t oc = static_cast<size_t>(gi) * ocpg;
        // Output channel gi * ocpg + j is column j of the group's slice, read with a stride of
        // ocTotal across the whole weight matrix.
        ComputeRequantization(ocpg, reduction, mpWeights + oc, ocTotal, mHasBias, mHasBias ? mpBias + oc : nullptr,
                              mInParam, mpWParams + oc, mOutParam, mResScale.data() + at, mResBias.data() + at);
        // Padding lanes: zero weights, no bias, so their outputs hold zOut.
        for (int j = ocpg; j < ocpgPad; ++j) {
            mResScale[at + j] = padScale;
            mResBias[at + j] = zOut;
        }
    }
}

// Packs pixels [p0, p1) of group gi into panels, then runs every output-channel block over them.
// Output pixel p starts at p * g * O, so the group's channels start at gi * O.
void ImplArmCNNConv2D_ExplGEMMKxK_NSCc4::RunBlock(ECPUMicroArch arch, int8_t* panels, const int8_t* src, int8_t* dst,
                                                  int padT, int padL, int oh, int ow, int ih, int iw, int gi, int p0,
                                                  int p1, const int8_t* zeroRow) const {
    mpMacroKernel->PackInput(panels, src, padT, padL, oh, ow, ih, iw, gi, p0, p1, zeroRow);
    const int g = mGroups, O = mO, ocpgPad = OcpgPad();
    ForEachOcBlock([&](int oc0, int oc1) {
        const size_t col = static_cast<size_t>(gi) * ocpgPad + oc0;
        // Packed weights hold K bytes per padded column, and each group owns ocpgPad columns, so
        // this block starts at K * col.
        mpMacroKernel->Invoke(arch, panels, mPackedWeights.data() + static_cast<size_t>(mK) * col,
                              dst + (static_cast<size_t>(p0) * g + gi) * O + oc0, p0, p1, oc0, oc1,
                              mResScale.data() + col, mResBias.data() + col);
    });
}

bool ImplArmCNNConv2D_ExplGEMMKxK_NSCc4::Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow,
                                                 int padT, int padB, int padL, int padR, const int8_t* src,
                                                 int8_t* dst) const {
    return mThreads == 1 ? Execute_Sequential(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src, dst)
                         : Execute_Parallel(ctx, N, ih, iw, oh, ow, padT, padB, padL, padR, src, dst);
}

bool ImplArmCNNConv2D_ExplGEMMKxK_NSCc4::Execute_Sequential(ExecutionContext& ctx, int N, int ih, int iw, int oh,
                                                            int ow, int padT, int padB, int padL, int padR,
                                                            const int8_t* src, int8_t* dst) const {
    (void)padB;
    (void)padR;
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const int P = N * oh * ow;
    // Each pass covers B pixels, for example onhwb 8 times 4 blocks gives 32, with the panels
    // taking B * K bytes.
    const int B = mOnhwb * mPixelBlocksPerPass;
    const size_t bytes = static_cast<size_t>(B) * mK;
    const size_t alignment = allocator.GetDefaultAlignment();
    int8_t* panels = static_cast<int8_t*>(allocator.Allocate(bytes, alignment));
    bool ok = panels != nullptr;
    if (ok) {
        ZeroPointRow zeroRow(allocator, mI, mInParam.ZeroPoint);
        ok = zeroRow.Get() != nullptr;
        const ECPUMicroArch arch = GetCurrentCPUCoreMicroArch();
        // Groups run outside pixel passes; every pass repacks the panels, so one buffer serves all
        // passes, and the last pass is cut at P.
        for (int gi = 0; gi < mGroups && ok; ++gi) {
            for (int p0 = 0; p0 < P; p0 += B) {
                RunBlock(arch, panels, src, dst, padT, padL, oh, ow, ih, iw, gi, p0, std::min(p0 + B, P),
                         zeroRow.Get());
            }
        }
    }
    // zeroRow has already been released when its scope ended; panels is handed back on both the
    // success and the failure path.
    allocator.Deallocate(panels, bytes, alignment);
    return ok;
}

bool ImplArmCNNConv2D_ExplGEMMKxK_NSCc4::Execute_Parallel(ExecutionContext& ctx, int N, int ih, int iw, int oh,
                                                          int ow, int padT, int padB, int padL, int padR,
                                                          const int8_t* src, int8_t* dst) const {
    (void)padB;
    (void)padR;
    KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
    const int P = N * oh * ow;
    const int B = mOnhwb * mPixelBlocksPerPass;
    // Each thread's slice is rounded up to 64 bytes, for example 1000 bytes become 1024, so every
    // slice starts on a 64-byte step from the base.
    const size_t slice = (static_cast<size_t>(B) * mK + 63) / 64 * 64;
    const size_t bytes = slice * static_cast<size_t>(mThreads);
    const size_t alignment = allocator.GetDefaultAlignment();
    int8_t* panels = static_cast<int8_t*>(allocator.Allocate(bytes, alignment));
    bool ok = panels != nullptr;
    if (ok) {
        ZeroPointRow zeroRow(allocator, mI, mInParam.ZeroPoint);
        ok = zeroRow.Get() != nullptr;
        if (ok)
            KvParallel::ParallelFor(mThreads, KvParallel::SchedulingKindGrain, 0, 0, mGroups, 1, 0, P, B,
                                [&](int gi, int p0) {
                                    // The worker's id picks its slice of panels, so tasks running
                                    // at the same time never pack into the same bytes.
                                    const int tid = *KvParallel::impl::ParallelThreadID();
                                    RunBlock(GetCurrentCPUCoreMicroArch(), panels + slice * static_cast<size_t>(tid),
                                             src, dst, padT, padL, oh, ow, ih, iw, gi, p0, std::min(p0 + B, P),
                                             zeroRow.Get());
                                });
    }
    allocator.Deallocate(panels, bytes, alignment);
    return ok;
}

} // namespace s8
} // namespace uarm
} // namespace kova
