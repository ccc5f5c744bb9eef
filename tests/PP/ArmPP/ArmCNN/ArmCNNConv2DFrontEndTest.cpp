// The channel-blocked convolution front end, fp32 (blocks of 4) and fp16
// (blocks of 8):
//  - both decision lists as tables over hand-made device configurations (AMX
//    on and off, memory, threads) and the flags 0xFFFF, 0xFFFB and 2, through
//    Choose and through what Create attaches;
//  - what Create refuses (returning false with nothing attached) instead of
//    reaching an implementation's fatal check, an Initialize that fails, and
//    the 2^31-element limit of Execute;
//  - the activation remap, Create twice, Destroy, Execute with nothing
//    attached;
//  - one convolution per rule and precision through Create and Execute,
//    against RefCnnConv2D after ToChannelBlocks (then RefCnnActivation),
//    each run larger than the sizes it was created with.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Conv2DNCScBTester.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DWinograd.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DWinograd.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScBf.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScBh.h"
#include "Support/KvTestCheck.h"

namespace kova {
namespace arm_cnn_conv2d_front_end_test {

using KvFloat::Float16;
using test::Conv2DNCScBPrecision;
using test::Conv2DNCScBShape;
using test::Conv2DNCScBTester;
using Algorithm = uarm::ArmCNNConv2DAlgorithm_NCScB;
using Geometry = uarm::ArmCNNConv2DGeometry_NCScB;
template<typename T>
using FrontEnd = uarm::ArmCNNConv2D<T, 4>;

constexpr uint32_t kAll = 0xFFFF, kNoWinograd = 0xFFFB, kTransposed = 2;

uarm::EArmCNNConvAlgoFlagBits Flags(uint32_t bits) {
    return static_cast<uarm::EArmCNNConvAlgoFlagBits>(bits);
}

// A geometry from its output size: the input is the size that kernel,
// stride, dilation and pads turn into it.
class Conv {
public:
    Conv(int block, int inC, int outC, int outH, int outW) {
        g.inC = inC, g.outC = outC, g.outH = outH, g.outW = outW, g.ib = g.ob = block;
    }
    Conv& Kernel(int kh, int kw, int sh = 1, int sw = 1, int dh = 1, int dw = 1) {
        g.kh = kh, g.kw = kw, g.sh = sh, g.sw = sw, g.dh = dh, g.dw = dw;
        return *this;
    }
    Conv& Pads(int t, int b, int l, int r) {
        g.padT = t, g.padB = b, g.padL = l, g.padR = r;
        return *this;
    }
    Conv& Groups(int groups) {
        g.groups = groups;
        return *this;
    }
    Conv& Blocks(int ib, int ob) {
        g.ib = ib, g.ob = ob;
        return *this;
    }
    Conv& Batch(int N) {
        g.N = N;
        return *this;
    }
    operator Geometry() const {
        Geometry out = g;
        out.inH = (g.outH - 1) * g.sh + g.dh * (g.kh - 1) + 1 - g.padT - g.padB;
        out.inW = (g.outW - 1) * g.sw + g.dw * (g.kw - 1) + 1 - g.padL - g.padR;
        return out;
    }

private:
    Geometry g;
};

// A device configuration made by hand: budgets of a mid-range core, the
// given memory, threads and features.
uarm::CreationContext MakeContext(bool amx, uint64_t memory, int threads) {
    uarm::CreationContext ctx;
    ctx.mDeviceConfig.mL1CacheBudget = 32 * 1024;
    ctx.mDeviceConfig.mL2CacheBudget = 512 * 1024;
    ctx.mDeviceConfig.mMemSizeInBytes = memory;
    ctx.mDeviceConfig.mCacheLineAlignment = 64;
    ctx.mDeviceConfig.mPageAlignment = 4096;
    ctx.mDeviceConfig.mThreadCount = static_cast<uint32_t>(threads);
    ctx.mDeviceConfig.mCpuFeatures = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16 | (amx ? uint32_t(uarm::CPUFeatureAMX) : 0u);
    ctx.mWsAllocator = KvMemory::MtWorkspaceAllocator(threads);
    return ctx;
}

// The caller's data of a geometry: zeros are enough where only the choice
// and the refusals are looked at.
template<typename T>
struct Data {
    std::vector<T> weights, bias, slopes;
    Data(const Geometry& g, int slopeCount) {
        const int icpg = g.groups >= 1 ? g.inC / g.groups : g.inC;
        weights.assign(static_cast<size_t>(std::max(g.kh * g.kw * icpg * g.outC, 1)), T(0.25f));
        bias.assign(static_cast<size_t>(std::max(g.outC, 1)), T(0.5f));
        slopes.assign(static_cast<size_t>(std::max(slopeCount, 1)), T(0.125f));
    }
};

template<typename T>
bool CreateFrom(FrontEnd<T>& conv, uarm::CreationContext& ctx, uint32_t flags, const Geometry& g, const Data<T>& d,
                int kind = 0, int slopeCount = 0, int exact = 1) {
    return conv.Create(ctx, Flags(flags), g.N, g.inH, g.inW, g.inC, g.ib, g.outH, g.outW, g.outC, g.ob, g.kh, g.kw,
                       g.padT, g.padB, g.padL, g.padR, g.sh, g.sw, g.dh, g.dw, g.groups, d.weights.data(), true,
                       d.bias.data(), kind, T(0.1f), T(0.2f), slopeCount, d.slopes.data(), exact);
}

// ---- The decision lists ---------------------------------------------------

struct Pick {
    const char* name;
    Geometry geometry;
    bool amx;
    uint32_t flags;
    Algorithm want;
};

// Every row through Choose and Create on four devices that differ in memory
// and threads (which the lists do not read), with the row's AMX bit.
template<typename T>
void CheckPicks(const std::vector<Pick>& picks) {
    struct Device {
        uint64_t memory;
        int threads;
    };
    const Device devices[] = {{uint64_t(1) << 30, 1}, {uint64_t(1) << 30, 4}, {uint64_t(16) << 30, 1},
                              {uint64_t(16) << 30, 4}};
    for (const Pick& p : picks)
        for (const Device& device : devices) {
            SCOPED_TRACE(std::string(p.name) + (p.amx ? ", AMX" : "") + ", threads " +
                         std::to_string(device.threads) + ", memory " + std::to_string(device.memory >> 30) +
                         " GiB, flags " + std::to_string(p.flags));
            uarm::CreationContext ctx = MakeContext(p.amx, device.memory, device.threads);
            EXPECT_EQ(FrontEnd<T>::Choose(ctx.mDeviceConfig, Flags(p.flags), p.geometry), p.want)
                << uarm::ArmCNNConv2DAlgorithmName(FrontEnd<T>::Choose(ctx.mDeviceConfig, Flags(p.flags), p.geometry));
            FrontEnd<T> conv;
            const Data<T> data(p.geometry, 0);
            EXPECT_TRUE(CreateFrom(conv, ctx, p.flags, p.geometry, data));
            EXPECT_EQ(conv.ChosenAlgorithm(), p.want) << uarm::ArmCNNConv2DAlgorithmName(conv.ChosenAlgorithm());
            EXPECT_TRUE(conv.IsCreated());
        }
}

TEST(ArmCNNConv2DFrontEnd, Fp32DecisionList) {
    constexpr int B = 4;
    const std::vector<Pick> picks = {
        // 1. Depthwise in full blocks, whatever else.
        {"depthwise 3x3", Conv(B, 16, 16, 8, 8).Kernel(3, 3).Groups(16), false, kAll, Algorithm::Dw2D},
        {"depthwise 10 channels (partial block)", Conv(B, 10, 10, 6, 6).Kernel(3, 3).Groups(10), false, kAll,
         Algorithm::Dw2D},
        {"depthwise 1x5, stride 2, pads", Conv(B, 8, 8, 1, 9).Kernel(1, 5, 1, 2).Pads(0, 0, 2, 2).Groups(8), false,
         kAll, Algorithm::Dw1D},
        {"depthwise 1x1 over 64 channels, AMX", Conv(B, 64, 64, 8, 8).Groups(64), true, kAll, Algorithm::Dw1D},
        // 3. Pointwise.
        {"pointwise 64->64", Conv(B, 64, 64, 8, 8), false, kAll, Algorithm::ImplGEMM1x1},
        {"pointwise 32->128, HW 1", Conv(B, 32, 128, 1, 1), true, kAll, Algorithm::ExplGEMMCBlas},
        {"pointwise 31->128, HW 1", Conv(B, 31, 128, 1, 1), true, kAll, Algorithm::ImplGEMM1x1},
        {"pointwise 128->32, HW 1", Conv(B, 128, 32, 1, 1), true, kAll, Algorithm::ExplGEMMCBlas},
        {"pointwise 32->32, HW 16", Conv(B, 32, 32, 4, 4), true, kAll, Algorithm::ExplGEMMCBlas},
        {"pointwise 32->32, HW 15", Conv(B, 32, 32, 3, 5), true, kAll, Algorithm::ImplGEMM1x1},
        {"pointwise 32->31, HW 64", Conv(B, 32, 31, 8, 8), true, kAll, Algorithm::ImplGEMM1x1},
        {"1x1 stride 2: kh 1 misses the explicit GEMM", Conv(B, 64, 64, 8, 8).Kernel(1, 1, 2, 2), false, kAll,
         Algorithm::ImplGEMMKxK},
        {"1x1 with pads", Conv(B, 64, 64, 10, 10).Pads(1, 1, 1, 1), false, kAll, Algorithm::ImplGEMMKxK},
        {"1x1 stride 2, ocpg 32, reduction 16", Conv(B, 16, 32, 8, 8).Kernel(1, 1, 2, 2), true, kAll,
         Algorithm::ExplGEMMCBlas},
        {"1x1 stride 2, ocpg 32, reduction 15", Conv(B, 15, 32, 8, 8).Kernel(1, 1, 2, 2), true, kAll,
         Algorithm::ImplGEMMKxK},
        // 4. Winograd.
        {"3x3 16->16, output 5x5 (4 tiles)", Conv(B, 16, 16, 5, 5).Kernel(3, 3), false, kAll, Algorithm::Winograd},
        {"3x3 16->16, output 4x8 (2 tiles)", Conv(B, 16, 16, 4, 8).Kernel(3, 3), false, kAll, Algorithm::ImplGEMMKxK},
        {"3x3 16->16, output 4x12 (3 tiles)", Conv(B, 16, 16, 4, 12).Kernel(3, 3), false, kAll,
         Algorithm::ImplGEMMKxK},
        {"3x3 16->16, output 3x13 (4 tiles in a row)", Conv(B, 16, 16, 3, 13).Kernel(3, 3), false, kAll,
         Algorithm::Winograd},
        {"3x3 16->16, output 5x5, Winograd barred", Conv(B, 16, 16, 5, 5).Kernel(3, 3), false, kNoWinograd,
         Algorithm::ImplGEMMKxK},
        {"3x3 16->16, output 5x5, transposed flags", Conv(B, 16, 16, 5, 5).Kernel(3, 3), false, kTransposed,
         Algorithm::ImplGEMMKxK},
        {"3x3 64->64, output 8x8, barred", Conv(B, 64, 64, 8, 8).Kernel(3, 3), false, kNoWinograd,
         Algorithm::ExplGEMMKxK},
        {"3x3 64->64 with AMX", Conv(B, 64, 64, 8, 8).Kernel(3, 3), true, kAll, Algorithm::Winograd},
        {"3x3 with pads", Conv(B, 16, 16, 5, 5).Kernel(3, 3).Pads(1, 1, 1, 1), false, kAll, Algorithm::Winograd},
        {"icpg 8", Conv(B, 8, 16, 5, 5).Kernel(3, 3), false, kAll, Algorithm::ImplGEMMKxK},
        {"icpg 9", Conv(B, 9, 16, 5, 5).Kernel(3, 3), false, kAll, Algorithm::Winograd},
        {"ocpg 8", Conv(B, 16, 8, 5, 5).Kernel(3, 3), false, kAll, Algorithm::ImplGEMMKxK},
        {"ocpg 9", Conv(B, 16, 9, 5, 5).Kernel(3, 3), false, kAll, Algorithm::Winograd},
        {"two groups of 16->48", Conv(B, 32, 96, 8, 8).Kernel(3, 3).Groups(2), false, kAll, Algorithm::Winograd},
        {"3x3 stride 2", Conv(B, 16, 64, 8, 8).Kernel(3, 3, 2, 2), false, kAll, Algorithm::ExplGEMMKxK},
        {"3x3 dilation 2", Conv(B, 16, 64, 8, 8).Kernel(3, 3, 1, 1, 2, 2), false, kAll, Algorithm::ExplGEMMKxK},
        // 5. Narrow input blocks.
        {"ib 3 (3 channels), AMX, ocpg 64", Conv(B, 3, 64, 16, 16).Kernel(3, 3, 2, 2).Blocks(3, B), true, kAll,
         Algorithm::ImplGEMMKxK},
        {"3 channels in a block of 4, AMX, ocpg 64", Conv(B, 3, 64, 16, 16).Kernel(3, 3, 2, 2), true, kAll,
         Algorithm::ExplGEMMCBlas},
        // 6. The BLAS product on AMX.
        {"ocpg 8, reduction 512", Conv(B, 512, 8, 4, 4).Kernel(1, 1, 2, 2), true, kAll, Algorithm::ExplGEMMCBlas},
        {"ocpg 8, reduction 504", Conv(B, 504, 8, 4, 4).Kernel(1, 1, 2, 2), true, kAll, Algorithm::ImplGEMMKxK},
        {"M = 128, AMX", Conv(B, 8, 36, 1000, 1000).Kernel(2, 2), true, kAll, Algorithm::ExplGEMMCBlas},
        {"M = 128.128, AMX", Conv(B, 8, 36, 1000, 1001).Kernel(2, 2), true, kAll, Algorithm::ImplGEMMKxK},
        // 7. The explicit KxK GEMM.
        {"M = 128", Conv(B, 8, 36, 1000, 1000).Kernel(2, 2), false, kAll, Algorithm::ExplGEMMKxK},
        {"M = 128.128", Conv(B, 8, 36, 1000, 1001).Kernel(2, 2), false, kAll, Algorithm::ImplGEMMKxK},
        {"M = 128 over two images", Conv(B, 8, 36, 500, 1000).Kernel(2, 2).Batch(2), false, kAll,
         Algorithm::ExplGEMMKxK},
        {"ocpg 32, outW 23", Conv(B, 16, 32, 8, 23).Kernel(3, 3), false, kNoWinograd, Algorithm::ExplGEMMKxK},
        {"ocpg 32, outW 24", Conv(B, 16, 32, 8, 24).Kernel(3, 3), false, kNoWinograd, Algorithm::ImplGEMMKxK},
        {"ocpg 33, outW 64", Conv(B, 16, 33, 8, 64).Kernel(3, 3), false, kNoWinograd, Algorithm::ExplGEMMKxK},
        {"kh 1 (1x3), ocpg 64", Conv(B, 16, 64, 8, 8).Kernel(1, 3), false, kAll, Algorithm::ImplGEMMKxK},
        {"9x9", Conv(B, 8, 64, 8, 8).Kernel(9, 9), false, kAll, Algorithm::ExplGEMMKxK},
        {"10x10", Conv(B, 8, 64, 8, 8).Kernel(10, 10), false, kAll, Algorithm::ImplGEMMKxK},
        {"3x10", Conv(B, 8, 64, 8, 8).Kernel(3, 10), false, kAll, Algorithm::ImplGEMMKxK},
        // 8.
        {"5x5 8->16", Conv(B, 8, 16, 8, 8).Kernel(5, 5), false, kAll, Algorithm::ImplGEMMKxK},
    };
    CheckPicks<float>(picks);
}

TEST(ArmCNNConv2DFrontEnd, Fp16DecisionList) {
    constexpr int B = 8;
    const std::vector<Pick> picks = {
        // 1.
        {"depthwise 3x3", Conv(B, 16, 16, 8, 8).Kernel(3, 3).Groups(16), false, kAll, Algorithm::Dw2D},
        {"depthwise 1x5, stride 2, pads", Conv(B, 12, 12, 1, 9).Kernel(1, 5, 1, 2).Pads(0, 0, 2, 2).Groups(12),
         false, kAll, Algorithm::Dw1D},
        {"depthwise 1x1 over 128 channels, AMX", Conv(B, 128, 128, 8, 8).Groups(128), true, kAll, Algorithm::Dw1D},
        // 3. Pointwise: four ways to the BLAS product.
        {"pointwise 128->128, no AMX", Conv(B, 128, 128, 8, 8), false, kAll, Algorithm::ImplGEMM1x1},
        {"pointwise 128->32, HW 16", Conv(B, 128, 32, 4, 4), true, kAll, Algorithm::ExplGEMMCBlas},
        {"pointwise 128->32, HW 15", Conv(B, 128, 32, 3, 5), true, kAll, Algorithm::ImplGEMM1x1},
        {"pointwise 32->64, HW 16", Conv(B, 32, 64, 4, 4), true, kAll, Algorithm::ExplGEMMCBlas},
        {"pointwise 32->56, HW 16", Conv(B, 32, 56, 4, 4), true, kAll, Algorithm::ImplGEMM1x1},
        {"pointwise 128->64, HW 4", Conv(B, 128, 64, 2, 2), true, kAll, Algorithm::ExplGEMMCBlas},
        {"pointwise 128->64, HW 3", Conv(B, 128, 64, 1, 3), true, kAll, Algorithm::ImplGEMM1x1},
        {"pointwise 64->128, HW 4", Conv(B, 64, 128, 2, 2), true, kAll, Algorithm::ExplGEMMCBlas},
        {"pointwise 56->128, HW 4", Conv(B, 56, 128, 2, 2), true, kAll, Algorithm::ImplGEMM1x1},
        // 4.
        {"3x3 16->16, output 5x5", Conv(B, 16, 16, 5, 5).Kernel(3, 3), false, kAll, Algorithm::Winograd},
        {"3x3 16->16, output 4x8", Conv(B, 16, 16, 4, 8).Kernel(3, 3), false, kAll, Algorithm::ImplGEMMKxK},
        {"3x3 16->16, output 4x12", Conv(B, 16, 16, 4, 12).Kernel(3, 3), false, kAll, Algorithm::ImplGEMMKxK},
        {"3x3 16->16, output 1x16", Conv(B, 16, 16, 1, 16).Kernel(3, 3), false, kAll, Algorithm::Winograd},
        {"3x3 16->16, output 5x5, barred", Conv(B, 16, 16, 5, 5).Kernel(3, 3), false, kNoWinograd,
         Algorithm::ImplGEMMKxK},
        {"3x3 16->16, output 5x5, transposed flags", Conv(B, 16, 16, 5, 5).Kernel(3, 3), false, kTransposed,
         Algorithm::ImplGEMMKxK},
        {"3x3 64->64, barred", Conv(B, 64, 64, 8, 8).Kernel(3, 3), false, kNoWinograd, Algorithm::ExplGEMMKxK},
        {"icpg 8", Conv(B, 8, 16, 5, 5).Kernel(3, 3), false, kAll, Algorithm::ImplGEMMKxK},
        {"icpg 9", Conv(B, 9, 16, 5, 5).Kernel(3, 3), false, kAll, Algorithm::Winograd},
        {"ocpg 8", Conv(B, 16, 8, 5, 5).Kernel(3, 3), false, kAll, Algorithm::ImplGEMMKxK},
        {"ocpg 9", Conv(B, 16, 9, 5, 5).Kernel(3, 3), false, kAll, Algorithm::Winograd},
        // 5.
        {"ib 7 (7 channels), AMX, ocpg 64", Conv(B, 7, 64, 16, 16).Kernel(3, 3, 2, 2).Blocks(7, B), true, kAll,
         Algorithm::ImplGEMMKxK},
        {"7 channels in a block of 8, AMX, ocpg 64", Conv(B, 7, 64, 16, 16).Kernel(3, 3, 2, 2), true, kAll,
         Algorithm::ExplGEMMCBlas},
        // 6.
        {"ocpg 32, reduction 32", Conv(B, 32, 32, 4, 4).Kernel(1, 1, 2, 2), true, kAll, Algorithm::ExplGEMMCBlas},
        {"ocpg 32, reduction 24", Conv(B, 24, 32, 4, 4).Kernel(1, 1, 2, 2), true, kAll, Algorithm::ImplGEMMKxK},
        {"ocpg 8, reduction 512", Conv(B, 512, 8, 4, 4).Kernel(1, 1, 2, 2), true, kAll, Algorithm::ExplGEMMCBlas},
        {"M = 128, AMX", Conv(B, 16, 40, 1000, 1000).Kernel(2, 2), true, kAll, Algorithm::ExplGEMMCBlas},
        {"M = 128.128, AMX", Conv(B, 16, 40, 1000, 1001).Kernel(2, 2), true, kAll, Algorithm::ImplGEMMKxK},
        // 7. ocpg 33, no lower kh bound, no outW test.
        {"1x1 stride 2, ocpg 33", Conv(B, 16, 33, 8, 8).Kernel(1, 1, 2, 2), false, kAll, Algorithm::ExplGEMMKxK},
        {"1x1 stride 2, ocpg 32", Conv(B, 16, 32, 8, 8).Kernel(1, 1, 2, 2), false, kAll, Algorithm::ImplGEMMKxK},
        {"1x1 with pads, ocpg 40", Conv(B, 16, 40, 10, 10).Pads(1, 1, 1, 1), false, kAll, Algorithm::ExplGEMMKxK},
        {"ocpg 33, outW 64", Conv(B, 16, 33, 8, 64).Kernel(3, 3), false, kNoWinograd, Algorithm::ExplGEMMKxK},
        {"ocpg 32, outW 10", Conv(B, 16, 32, 8, 10).Kernel(3, 3), false, kNoWinograd, Algorithm::ImplGEMMKxK},
        {"kh 1 (1x3), ocpg 40", Conv(B, 16, 40, 8, 8).Kernel(1, 3), false, kAll, Algorithm::ExplGEMMKxK},
        {"M = 128", Conv(B, 16, 40, 1000, 1000).Kernel(2, 2), false, kAll, Algorithm::ExplGEMMKxK},
        {"M = 128.128", Conv(B, 16, 40, 1000, 1001).Kernel(2, 2), false, kAll, Algorithm::ImplGEMMKxK},
        {"9x9", Conv(B, 8, 40, 8, 8).Kernel(9, 9), false, kAll, Algorithm::ExplGEMMKxK},
        {"10x10", Conv(B, 8, 40, 8, 8).Kernel(10, 10), false, kAll, Algorithm::ImplGEMMKxK},
        {"10x3", Conv(B, 8, 40, 8, 8).Kernel(10, 3), false, kAll, Algorithm::ImplGEMMKxK},
    };
    CheckPicks<Float16>(picks);
}

// ---- What Create refuses --------------------------------------------------

struct Refusal {
    const char* name;
    Geometry geometry;
    int kind;
    int slopes;
    bool accepted; // the neighbouring case Create takes
};

// Each row after a successful Create of another convolution: a refusal
// returns false and leaves nothing attached (the earlier one destroyed too).
template<typename T>
void CheckRefusals(const std::vector<Refusal>& rows) {
    constexpr int B = Conv2DNCScBPrecision<T>::kBlock;
    for (const Refusal& r : rows) {
        SCOPED_TRACE(r.name);
        uarm::CreationContext ctx = MakeContext(false, uint64_t(4) << 30, 2);
        FrontEnd<T> conv;
        const Geometry before = Conv(B, B, B, 4, 4).Kernel(3, 3);
        const Data<T> beforeData(before, 0);
        ASSERT_TRUE(CreateFrom(conv, ctx, kAll, before, beforeData));
        const Data<T> data(r.geometry, r.slopes);
        EXPECT_EQ(CreateFrom(conv, ctx, kAll, r.geometry, data, r.kind, r.slopes), r.accepted);
        EXPECT_EQ(conv.IsCreated(), r.accepted);
        if (!r.accepted) {
            EXPECT_EQ(conv.ChosenAlgorithm(), Algorithm::None);
            EXPECT_EQ(conv.Implementation(), nullptr);
        }
        // The forced form refuses the same.
        FrontEnd<T> forced;
        EXPECT_EQ(forced.CreateWith(Algorithm::ImplGEMMKxK, ctx, r.geometry.N, r.geometry.inH, r.geometry.inW,
                                    r.geometry.inC, r.geometry.ib, r.geometry.outH, r.geometry.outW, r.geometry.outC,
                                    r.geometry.ob, r.geometry.kh, r.geometry.kw, r.geometry.padT, r.geometry.padB,
                                    r.geometry.padL, r.geometry.padR, r.geometry.sh, r.geometry.sw, r.geometry.dh,
                                    r.geometry.dw, r.geometry.groups, data.weights.data(), true, data.bias.data(),
                                    r.kind, T(0.1f), T(0.2f), r.slopes, data.slopes.data(), 1),
                  r.accepted);
    }
}

template<typename T>
std::vector<Refusal> CommonRefusals() {
    constexpr int B = Conv2DNCScBPrecision<T>::kBlock;
    const Geometry plain = Conv(B, 8, 8, 6, 6).Kernel(3, 3);
    std::vector<Refusal> rows = {
        {"channel multiplier 2 (groups = inC, outC = 2 inC)", Conv(B, 8, 16, 6, 6).Kernel(3, 3).Groups(8), 0, 0, false},
        {"groups 0", Conv(B, 8, 8, 6, 6).Kernel(3, 3).Groups(0), 0, 0, false},
        {"2 slopes for 8 channels", plain, 9, 2, false},
        {"7 slopes for 8 channels", plain, 9, 7, false},
        {"9 slopes for 8 channels", plain, 9, 9, false},
        {"3 weights with ReLU", plain, 10, 3, false},
        {"8 slopes for 8 channels", plain, 9, 8, true},
        {"one shared slope", plain, 9, 1, true},
        {"PReLU without slopes", plain, 9, 0, false},
        {"depthwise PReLU without slopes", Conv(B, 8, 8, 6, 6).Kernel(3, 3).Groups(8), 9, 0, false},
        {"ob one below the block", Conv(B, 8, 8, 6, 6).Kernel(3, 3).Blocks(B, B - 1), 0, 0, false},
        {"ob above the block", Conv(B, 8, 8, 6, 6).Kernel(3, 3).Blocks(B, 2 * B), 0, 0, false},
        {"ib above the block", Conv(B, 2 * B, 8, 6, 6).Kernel(3, 3).Blocks(2 * B, B), 0, 0, false},
        {"ib 0", Conv(B, 3, 8, 6, 6).Kernel(3, 3).Blocks(0, B), 0, 0, false},
        {"ib 2 below 3 channels", Conv(B, 3, 8, 6, 6).Kernel(3, 3).Blocks(2, B), 0, 0, false},
        {"ib 3 below 6 channels", Conv(B, 6, 8, 6, 6).Kernel(3, 3).Blocks(3, B), 0, 0, false},
        {"ib 3 for 3 channels", Conv(B, 3, 8, 6, 6).Kernel(3, 3).Blocks(3, B), 0, 0, true},
        {"3 channels in a full block, one group", Conv(B, 3, 8, 6, 6).Kernel(3, 3), 0, 0, true},
        {"two groups of ib 1", Conv(B, 2, 2 * B, 6, 6).Kernel(3, 3).Groups(2).Blocks(1, B), 0, 0, true},
    };
    for (int kind : {-1, 21, 32, 43, 47, 50, 51, 53, 100})
        rows.push_back({"activation kind outside the set", plain, kind, 0, false});
    for (int kind = 0; kind <= 20; ++kind)
        rows.push_back({"activation kind 0-20", plain, kind, kind == 9 ? 1 : 0, true});
    for (int kind : {44, 45, 46, 48, 49, 52}) rows.push_back({"approximate kind", plain, kind, 0, true});
    return rows;
}

TEST(ArmCNNConv2DFrontEnd, Fp32RefusesWhatNoImplementationTakes) {
    std::vector<Refusal> rows = CommonRefusals<float>();
    rows.push_back({"two groups of 6 input channels", Conv(4, 12, 8, 6, 6).Kernel(3, 3).Groups(2), 0, 0, false});
    rows.push_back({"two groups of 6 output channels", Conv(4, 8, 12, 6, 6).Kernel(3, 3).Groups(2), 0, 0, false});
    rows.push_back({"two groups of 4 -> 8", Conv(4, 8, 16, 6, 6).Kernel(3, 3).Groups(2), 0, 0, true});
    CheckRefusals<float>(rows);
}

TEST(ArmCNNConv2DFrontEnd, Fp16RefusesWhatNoImplementationTakes) {
    std::vector<Refusal> rows = CommonRefusals<Float16>();
    rows.push_back({"4 channels per group", Conv(8, 8, 8, 6, 6).Kernel(3, 3).Groups(2), 0, 0, false});
    rows.push_back({"ib 4 (the fp32 block) for 16 channels", Conv(8, 16, 8, 6, 6).Kernel(3, 3).Blocks(4, 8), 0, 0,
                    false});
    rows.push_back({"ob 4 (the fp32 block)", Conv(8, 16, 8, 6, 6).Kernel(3, 3).Blocks(8, 4), 0, 0, false});
    rows.push_back({"two groups of 8 -> 16", Conv(8, 16, 32, 6, 6).Kernel(3, 3).Groups(2), 0, 0, true});
    CheckRefusals<Float16>(rows);
}

// Winograd over two 8000x8000 images needs a transformed input of 2^31
// elements or more: its Initialize fails, and nothing stays attached.
template<typename T>
void CheckFailedInitializeDetaches() {
    constexpr int B = Conv2DNCScBPrecision<T>::kBlock;
    uarm::CreationContext ctx = MakeContext(false, uint64_t(16) << 30, 1);
    const Geometry g = Conv(B, 16, 16, 8000, 8000).Kernel(3, 3).Pads(1, 1, 1, 1).Batch(2);
    ASSERT_EQ(FrontEnd<T>::Choose(ctx.mDeviceConfig, Flags(kAll), g), Algorithm::Winograd);
    const Data<T> data(g, 0);
    FrontEnd<T> conv;
    EXPECT_FALSE(CreateFrom(conv, ctx, kAll, g, data));
    EXPECT_FALSE(conv.IsCreated());
    EXPECT_EQ(conv.Implementation(), nullptr);
    // One image fits: the same layer is created.
    const Geometry one = Conv(B, 16, 16, 8000, 8000).Kernel(3, 3).Pads(1, 1, 1, 1);
    EXPECT_TRUE(CreateFrom(conv, ctx, kAll, one, data));
    EXPECT_EQ(conv.ChosenAlgorithm(), Algorithm::Winograd);
}

TEST(ArmCNNConv2DFrontEnd, FailedInitializeLeavesNothingAttached) {
    CheckFailedInitializeDetaches<float>();
    CheckFailedInitializeDetaches<Float16>();
}

// Runs of 2^31 elements or more in the input or the output return false
// before any implementation reads or writes: the buffers here are tiny.
template<typename T>
void CheckExecuteLimit(const Geometry& g, Algorithm want) {
    SCOPED_TRACE(uarm::ArmCNNConv2DAlgorithmName(want));
    uarm::CreationContext ctx = MakeContext(want == Algorithm::ExplGEMMCBlas, uint64_t(4) << 30, 1);
    uarm::ExecutionContext run;
    run.mWsAllocator = KvMemory::MtWorkspaceAllocator(1);
    const Data<T> data(g, 0);
    FrontEnd<T> conv;
    ASSERT_TRUE(CreateFrom(conv, ctx, kAll, g, data));
    ASSERT_EQ(conv.ChosenAlgorithm(), want);
    // 16 channels per pixel in both tensors (C 16 in blocks of 4 or 8).
    std::vector<T> src(16, T(1.f)), dst(16, T(7.f));
    struct Run {
        int N, inH, inW, outH, outW;
    };
    const Run runs[] = {
        {1, 11586, 11586, 1, 1},    // input 11586^2 * 16 = 2^31 + 282688
        {1, 1, 1, 11586, 11586},    // output the same
        {33554432, 2, 2, 1, 1},     // input exactly 2^31
        {1, 1, 1, 65536, 2048},     // output exactly 2^31
        {2147483647, 1, 1, 1, 1},   // 64-bit products stay exact
        {1, 2147483647, 2147483647, 1, 1},
    };
    for (const Run& r : runs) {
        EXPECT_FALSE(conv.Execute(run, r.N, r.inH, r.inW, r.outH, r.outW, 0, 0, 0, 0, src.data(), dst.data()))
            << r.N << " x " << r.inH << "x" << r.inW << " -> " << r.outH << "x" << r.outW;
        for (const T& v : dst) EXPECT_EQ(Conv2DNCScBPrecision<T>::Value(v), 7.0);
    }
}

TEST(ArmCNNConv2DFrontEnd, ExecuteRefusesTensorsOf2To31Elements) {
    CheckExecuteLimit<float>(Conv(4, 16, 16, 1, 1), Algorithm::ImplGEMM1x1);
    CheckExecuteLimit<float>(Conv(4, 16, 16, 1, 1).Groups(16), Algorithm::Dw1D);
    CheckExecuteLimit<float>(Conv(4, 16, 16, 1, 1).Kernel(1, 1, 2, 2), Algorithm::ImplGEMMKxK);
    CheckExecuteLimit<Float16>(Conv(8, 16, 16, 1, 1), Algorithm::ImplGEMM1x1);
    CheckExecuteLimit<Float16>(Conv(8, 16, 16, 1, 1).Kernel(1, 1, 2, 2), Algorithm::ImplGEMMKxK);
}

// ---- Lifecycle --------------------------------------------------------------

template<typename T>
void CheckRemap() {
    constexpr int B = Conv2DNCScBPrecision<T>::kBlock;
    uarm::CreationContext ctx = MakeContext(false, uint64_t(4) << 30, 1);
    const Geometry g = Conv(B, 8, 8, 6, 6).Kernel(3, 3);
    const Data<T> data(g, 0);
    struct Case {
        int kind, exact, want;
    };
    for (const Case& c : {Case{17, 0, 49}, Case{17, 1, 17}, Case{13, 0, 45}, Case{12, 0, 44}, Case{14, 0, 46},
                          Case{16, 0, 48}, Case{20, 0, 52}, Case{15, 0, 15}, Case{18, 0, 18}, Case{19, 0, 19},
                          Case{20, 7, 20}}) {
        FrontEnd<T> conv;
        ASSERT_TRUE(CreateFrom(conv, ctx, kAll, g, data, c.kind, 0, c.exact));
        EXPECT_EQ(conv.Implementation()->mActKind, c.want) << "kind " << c.kind << ", exact " << c.exact;
    }
}

TEST(ArmCNNConv2DFrontEnd, RemapsApproximateKindsOnlyWhenNotExact) {
    CheckRemap<float>();
    CheckRemap<Float16>();
}

template<typename T>
void CheckLifecycle() {
    constexpr int B = Conv2DNCScBPrecision<T>::kBlock;
    uarm::CreationContext ctx = MakeContext(false, uint64_t(4) << 30, 1);
    FrontEnd<T> conv;
    EXPECT_FALSE(conv.IsCreated());
    EXPECT_EQ(conv.ChosenAlgorithm(), Algorithm::None);
    conv.Destroy(); // nothing attached: nothing happens

    const Geometry dw = Conv(B, 16, 16, 6, 6).Kernel(3, 3).Groups(16), pw = Conv(B, 16, 24, 6, 6);
    const Data<T> dwData(dw, 0), pwData(pw, 0);
    ASSERT_TRUE(CreateFrom(conv, ctx, kAll, dw, dwData));
    EXPECT_EQ(conv.ChosenAlgorithm(), Algorithm::Dw2D);
    ASSERT_TRUE(CreateFrom(conv, ctx, kAll, pw, pwData, 10));
    EXPECT_EQ(conv.ChosenAlgorithm(), Algorithm::ImplGEMM1x1);
    ASSERT_NE(conv.Implementation(), nullptr);
    EXPECT_EQ(conv.Implementation()->mOcpg, 24);
    EXPECT_EQ(conv.Implementation()->mActKind, 10);
    conv.Destroy();
    EXPECT_FALSE(conv.IsCreated());
    EXPECT_EQ(conv.Implementation(), nullptr);
    EXPECT_EQ(conv.ChosenAlgorithm(), Algorithm::None);
    conv.Destroy();
    EXPECT_FALSE(conv.IsCreated());
}

TEST(ArmCNNConv2DFrontEnd, CreateTwiceKeepsTheSecondAndDestroyEmpties) {
    CheckLifecycle<float>();
    CheckLifecycle<Float16>();
}

template<typename T>
void ExecuteWithNothing(bool afterRefusal) {
    constexpr int B = Conv2DNCScBPrecision<T>::kBlock;
    FrontEnd<T> conv;
    if (afterRefusal) {
        uarm::CreationContext ctx = MakeContext(false, uint64_t(4) << 30, 1);
        const Geometry g = Conv(B, 8, 8, 6, 6).Kernel(3, 3);
        const Data<T> data(g, 0);
        CreateFrom(conv, ctx, kAll, g, data, 21);
    }
    uarm::ExecutionContext run;
    run.mWsAllocator = KvMemory::MtWorkspaceAllocator(1);
    std::vector<T> src(B), dst(B);
    conv.Execute(run, 1, 1, 1, 1, 1, 0, 0, 0, 0, src.data(), dst.data());
}

TEST(ArmCNNConv2DFrontEndDeathTest, ExecuteWithoutImplementationEndsTheProcess) {
    KV_EXPECT_CHECK_FAILURE(ExecuteWithNothing<float>(false), "mPtr != nullptr");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithNothing<Float16>(false), "mPtr != nullptr");
    KV_EXPECT_CHECK_FAILURE(ExecuteWithNothing<float>(true), "mPtr != nullptr");
}

// ---- Every rule against the reference ---------------------------------------

// The front end in the tester's frame: the tester fills the fields as for an
// implementation, Initialize becomes Create (exact 1: the tester gives the
// kind after the remap) and Execute forwards.
template<typename T>
class FrontEndAsImpl : public uarm::ImplArmCNNConv2D_NCScB<T, Conv2DNCScBPrecision<T>::kBlock> {
public:
    explicit FrontEndAsImpl(uint32_t flags) : mFlags(flags) {}
    bool Initialize(uarm::CreationContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                    int padL, int padR) override {
        return mFront.Create(ctx, Flags(mFlags), N, inH, inW, this->mIcpg * this->mGroups, this->mIb, outH, outW,
                             this->mOcpg * this->mGroups, this->mOb, this->mKh, this->mKw, padT, padB, padL, padR,
                             this->mSh, this->mSw, this->mDh, this->mDw, this->mGroups, this->mpWeights,
                             this->mHasBias, this->mpBias, this->mActKind, this->mAlpha, this->mBeta,
                             this->mActWeightCount, this->mpActWeights, 1);
    }
    bool Execute(uarm::ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB,
                 int padL, int padR, const T* src, T* dst) const override {
        return mFront.Execute(ctx, N, inH, inW, outH, outW, padT, padB, padL, padR, src, dst);
    }
    const FrontEnd<T>& Front() const { return mFront; }

private:
    uint32_t mFlags;
    FrontEnd<T> mFront;
};

struct RuleCase {
    const char* name;
    Conv2DNCScBShape shape; // the run's: N, inC, outC, groups, H, W, kh, kw, sh, sw, dh, dw, pads t b l r
    int typicalN, typicalH, typicalW; // what Create sees: smaller
    int ib;                           // 0: full blocks
    bool amx;
    uint32_t flags;
    int kind;
    Algorithm want;
};

// Relative to sum |w * x| per output: Winograd's rounding is not a sum of
// products (the bounds of its own tests), and the other activation kinds go
// through RefCnnActivation; kinds 0 and 10 of the other paths keep the
// tester's summation bound.
template<typename T>
double RelativeBoundFor(const RuleCase& c) {
    const bool fp32 = Conv2DNCScBPrecision<T>::kBlock == 4;
    if (c.want == Algorithm::Winograd) return fp32 ? 1e-4 : 6e-2;
    if (c.kind != 0 && c.kind != 10) return fp32 ? 1e-5 : 2e-2;
    return 0.0;
}

template<typename T>
void RunRuleCases(const std::vector<RuleCase>& cases) {
    constexpr int B = Conv2DNCScBPrecision<T>::kBlock;
    uint32_t seed = 1;
    for (const RuleCase& c : cases)
        for (int threads : {1, 3}) {
            SCOPED_TRACE(c.name);
            Conv2DNCScBTester<T> tester(std::string("front end, ") + uarm::ArmCNNConv2DAlgorithmName(c.want),
                                        [flags = c.flags] { return std::make_unique<FrontEndAsImpl<T>>(flags); });
            tester.Shape(c.shape).TypicalSize(c.typicalN, c.typicalH, c.typicalW).Threads(threads).Seed(seed++);
            tester.Features(Conv2DNCScBPrecision<T>::kFeatures | (c.amx ? uint32_t(uarm::CPUFeatureAMX) : 0u));
            const int icpg = c.shape.inC / c.shape.groups;
            if (c.shape.groups == c.shape.inC && c.shape.inC == c.shape.outC && c.ib == 0 && icpg == 1)
                tester.Depthwise(c.shape.inC, [](int, bool, bool) { return true; });
            if (c.ib > 0) tester.InputBlock(c.ib);
            tester.Activation(c.kind, 0.5f, 0.25f, c.kind == 9 ? c.shape.outC : 0);
            if (RelativeBoundFor<T>(c) > 0) tester.RelativeTolerance(RelativeBoundFor<T>(c));
            tester.Inspecting([&c](const uarm::ImplArmCNNConv2D_NCScB<T, B>& impl) {
                const auto& front = static_cast<const FrontEndAsImpl<T>&>(impl).Front();
                EXPECT_EQ(front.ChosenAlgorithm(), c.want)
                    << uarm::ArmCNNConv2DAlgorithmName(front.ChosenAlgorithm());
            });
            tester.Test();
        }
}

Conv2DNCScBShape Shape(int N, int inC, int outC, int groups, int H, int W, int kh, int kw, int sh, int sw, int pad) {
    Conv2DNCScBShape s;
    s.N = N, s.inC = inC, s.outC = outC, s.groups = groups, s.H = H, s.W = W;
    s.kh = kh, s.kw = kw, s.sh = sh, s.sw = sw;
    s.padT = s.padB = s.padL = s.padR = pad;
    return s;
}

TEST(ArmCNNConv2DFrontEnd, Fp32EveryRuleMatchesReference) {
    Conv2DNCScBShape dw1d = Shape(2, 10, 10, 10, 3, 17, 1, 5, 1, 2, 0);
    dw1d.padL = dw1d.padR = 2;
    RunRuleCases<float>({
        {"depthwise 1x5 stride 2", dw1d, 1, 3, 9, 0, false, kAll, 10, Algorithm::Dw1D},
        {"depthwise 3x3, Sigmoid", Shape(2, 12, 12, 12, 9, 11, 3, 3, 1, 1, 1), 1, 5, 6, 0, false, kAll, 13,
         Algorithm::Dw2D},
        {"pointwise 16->24", Shape(2, 16, 24, 1, 6, 7, 1, 1, 1, 1, 0), 1, 3, 3, 0, false, kAll, 0,
         Algorithm::ImplGEMM1x1},
        {"pointwise 32->32 on AMX", Shape(2, 32, 32, 1, 5, 6, 1, 1, 1, 1, 0), 1, 4, 4, 0, true, kAll, 10,
         Algorithm::ExplGEMMCBlas},
        {"3x3 4->32 on AMX, PReLU", Shape(2, 4, 32, 1, 7, 9, 3, 3, 1, 1, 1), 1, 5, 5, 0, true, kAll, 9,
         Algorithm::ExplGEMMCBlas},
        {"Winograd 16->16 (4x4 tiles)", Shape(2, 16, 16, 1, 10, 11, 3, 3, 1, 1, 1), 1, 5, 5, 0, false, kAll, 10,
         Algorithm::Winograd},
        {"Winograd 12->20 (6x6 tiles), Tanh", Shape(2, 12, 20, 1, 37, 38, 3, 3, 1, 1, 1), 1, 36, 36, 0, false, kAll,
         17, Algorithm::Winograd},
        {"narrow ib 3, 3x3 s2", Shape(2, 3, 16, 1, 11, 13, 3, 3, 2, 2, 1), 1, 7, 7, 3, false, kAll, 10,
         Algorithm::ImplGEMMKxK},
        {"explicit 3x3 8->36", Shape(2, 8, 36, 1, 6, 9, 3, 3, 1, 1, 1), 1, 4, 5, 0, false, kAll, 0,
         Algorithm::ExplGEMMKxK},
        {"implicit 5x5 s2, two groups", Shape(2, 16, 16, 2, 9, 10, 5, 5, 2, 2, 2), 1, 5, 5, 0, false, kAll, 10,
         Algorithm::ImplGEMMKxK},
        {"1x1 stride 2 (implicit)", Shape(2, 8, 12, 1, 7, 9, 1, 1, 2, 2, 0), 1, 5, 5, 0, false, kAll, 0,
         Algorithm::ImplGEMMKxK},
    });
}

TEST(ArmCNNConv2DFrontEnd, Fp16EveryRuleMatchesReference) {
    Conv2DNCScBShape dw1d = Shape(2, 12, 12, 12, 2, 20, 1, 3, 1, 1, 0);
    dw1d.padL = dw1d.padR = 1;
    RunRuleCases<Float16>({
        {"depthwise 1x3", dw1d, 1, 2, 10, 0, false, kAll, 10, Algorithm::Dw1D},
        {"depthwise 3x3 s2, Sigmoid", Shape(2, 16, 16, 16, 9, 9, 3, 3, 2, 2, 1), 1, 5, 5, 0, false, kAll, 13,
         Algorithm::Dw2D},
        {"pointwise 16->24", Shape(2, 16, 24, 1, 5, 6, 1, 1, 1, 1, 0), 1, 3, 3, 0, false, kAll, 0,
         Algorithm::ImplGEMM1x1},
        {"pointwise 32->64 on AMX", Shape(2, 32, 64, 1, 5, 5, 1, 1, 1, 1, 0), 1, 4, 4, 0, true, kAll, 10,
         Algorithm::ExplGEMMCBlas},
        {"3x3 8->32 on AMX, PReLU", Shape(2, 8, 32, 1, 7, 9, 3, 3, 1, 1, 1), 1, 5, 5, 0, true, kAll, 9,
         Algorithm::ExplGEMMCBlas},
        {"Winograd 16->16 (4x4 tiles)", Shape(2, 16, 16, 1, 9, 10, 3, 3, 1, 1, 1), 1, 5, 5, 0, false, kAll, 10,
         Algorithm::Winograd},
        {"narrow ib 5, 3x3", Shape(2, 5, 16, 1, 8, 9, 3, 3, 1, 1, 1), 1, 5, 5, 5, false, kAll, 10,
         Algorithm::ImplGEMMKxK},
        {"explicit 1x1 stride 2, ocpg 40", Shape(2, 8, 40, 1, 7, 9, 1, 1, 2, 2, 0), 1, 5, 5, 0, false, kAll, 0,
         Algorithm::ExplGEMMKxK},
        {"implicit 3x3 s2", Shape(2, 8, 16, 1, 9, 11, 3, 3, 2, 2, 1), 1, 5, 5, 0, false, kAll, 10,
         Algorithm::ImplGEMMKxK},
    });
}

} // namespace arm_cnn_conv2d_front_end_test
} // namespace kova
