// The packed weight and bias layouts of the channel-blocked convolutions.
//
// The expected position of every weight is computed from the layout's closed
// offset formula (tile start, then block, tap, lane and tile block within the
// tile), not from the packing loop's nesting; every position of the packed
// array must be written exactly once, with zeros past icpg and ocpg. The
// caller's weights are the reference convolution's (outC, icpg, kh, kw)
// tensor permuted to (kh, kw, icpg, outC), both taken from one table.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"

namespace kova {
namespace arm_cnn_conv2d_packing_test {

using KvFloat::Float16;

struct PackCase {
    const char* name;
    int kh, kw, groups, icpg, ocpg, ib, chunkBlocks, tileBlocks;
};

// Value of the reference-layout weight (oc, ic, y, x): distinct and nonzero,
// exact in fp16 for the sizes below (at most 2048).
float RefWeight(size_t refIndex) {
    return static_cast<float>(refIndex % 2000 + 1);
}

template<typename T, int B>
void CheckPackWeight(const PackCase& c) {
    SCOPED_TRACE(c.name);
    using Impl = uarm::ImplArmCNNConv2D_NCScB<T, B>;
    const int outC = c.groups * c.ocpg;
    // One table: ref[oc][ic][y][x], and the caller's permutation of it.
    std::vector<T> caller(static_cast<size_t>(c.kh) * c.kw * c.icpg * outC);
    for (int oc = 0; oc < outC; ++oc)
        for (int ic = 0; ic < c.icpg; ++ic)
            for (int y = 0; y < c.kh; ++y)
                for (int x = 0; x < c.kw; ++x) {
                    const size_t ref = ((static_cast<size_t>(oc) * c.icpg + ic) * c.kh + y) * c.kw + x;
                    caller[(static_cast<size_t>(y * c.kw + x) * c.icpg + ic) * outC + oc] = T(RefWeight(ref));
                }

    const int icb = (c.icpg + c.ib - 1) / c.ib;
    const int ocb = (c.ocpg + B - 1) / B;
    const size_t size = static_cast<size_t>(c.kh) * c.kw * c.groups * c.ib * ocb * icb * B;
    // A vector already holding other data, longer than needed: repacking
    // must size it exactly and rewrite every position.
    typename Impl::PackedVector packed(size + 37, T(-7.f));
    Impl::PackWeight(packed, c.kh, c.kw, c.groups, c.icpg, c.ocpg, c.ib, c.chunkBlocks, c.tileBlocks, caller.data());
    ASSERT_EQ(packed.size(), size);

    std::vector<int> seen(size, 0);
    int failures = 0;
    for (int g = 0; g < c.groups; ++g)
        for (int kb = 0; kb < icb; ++kb) {
            const int kb0 = kb / c.chunkBlocks * c.chunkBlocks;
            const int kbEnd = std::min(kb0 + c.chunkBlocks, icb);
            for (int ob = 0; ob < ocb; ++ob) {
                const int tileStart = ob / c.tileBlocks * c.tileBlocks;
                const bool wholeTile = tileStart + c.tileBlocks <= ocb;
                const int ob0 = wholeTile ? tileStart : ob;
                const int n = wholeTile ? c.tileBlocks : 1;
                const size_t tileAt = static_cast<size_t>(B) * c.ib * c.kh * c.kw *
                                      (static_cast<size_t>(ocb) * (g * icb + kb0) + static_cast<size_t>(ob0) * (kbEnd - kb0));
                for (int y = 0; y < c.kh; ++y)
                    for (int x = 0; x < c.kw; ++x)
                        for (int l = 0; l < c.ib; ++l)
                            for (int j = 0; j < B; ++j) {
                                const size_t at =
                                    tileAt +
                                    ((static_cast<size_t>((kb - kb0) * c.kh * c.kw + y * c.kw + x)) * c.ib + l) * n * B +
                                    static_cast<size_t>(ob - ob0) * B + j;
                                ASSERT_LT(at, size);
                                ++seen[at];
                                const int ic = kb * c.ib + l;
                                const int oc = ob * B + j;
                                float want = 0.f;
                                if (ic < c.icpg && oc < c.ocpg) {
                                    const size_t ref =
                                        ((static_cast<size_t>(g * c.ocpg + oc) * c.icpg + ic) * c.kh + y) * c.kw + x;
                                    want = RefWeight(ref);
                                }
                                if (static_cast<float>(packed[at]) != want && ++failures <= 5)
                                    ADD_FAILURE() << "g " << g << " kb " << kb << " ob " << ob << " tap " << y << ","
                                                  << x << " lane " << l << " j " << j << ": "
                                                  << static_cast<float>(packed[at]) << " != " << want;
                            }
            }
        }
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(seen[i], 1) << "position " << i;
}

const PackCase kPackCases[] = {
    // ocb 2, lanes 5 to 7 zero; icb 1 with the fourth lane's rows zero.
    {"ocpg 5, icpg 3 in blocks of 4", 1, 1, 1, 3, 5, 4, 1, 2},
    // A 3-channel first layer: each input block gives 3 rows per tap.
    {"ib 3 = icpg, 3x3, two groups", 3, 3, 2, 3, 5, 3, 1, 2},
    // Tiles {0,1},{2,3},{4}.
    {"ocb 5 in tiles of 2", 1, 1, 1, 4, 20, 4, 1, 2},
    // Tiles {0,1,2},{3},{4}.
    {"ocb 5 in tiles of 3", 3, 1, 2, 6, 18, 4, 2, 3},
    // Two chunks, every tile of the first before any of the second.
    {"icb 1000 in chunks of 500", 1, 1, 1, 4000, 4, 4, 500, 2},
    {"uneven chunks and a 2x3 kernel", 2, 3, 3, 9, 9, 2, 2, 2},
};

TEST(ArmCNNConv2DPacking, Fp32WeightsFollowTheTileLayout) {
    for (const PackCase& c : kPackCases) CheckPackWeight<float, 4>(c);
}

TEST(ArmCNNConv2DPacking, Fp16WeightsFollowTheTileLayout) {
    for (const PackCase& c : kPackCases) CheckPackWeight<Float16, 8>(c);
}

// The caller's layout of a grouped 3x3 convolution (groups 2, icpg 1,
// ocpg 2): tap (0, 1), input channel 0, output channel 3 sits at index 7.
TEST(ArmCNNConv2DPacking, GroupedCallerWeightLandsInItsGroupsBlock) {
    std::vector<float> w(3 * 3 * 1 * 4, 0.f);
    w[7] = 5.f;
    uarm::fp32::ImplArmCNNConv2D_NCScB::PackedVector packed;
    uarm::fp32::ImplArmCNNConv2D_NCScB::PackWeight(packed, 3, 3, 2, 1, 2, 1, 1, 2, w.data());
    // Per group: 9 taps of 1 lane of one 4-wide block. Group 1, tap 1, lane 1.
    ASSERT_EQ(packed.size(), 2u * 9u * 4u);
    for (size_t i = 0; i < packed.size(); ++i) EXPECT_EQ(packed[i], i == 36 + 4 + 1 ? 5.f : 0.f) << i;
}

TEST(ArmCNNConv2DPacking, BiasFillsWholeBlocksPerGroup) {
    const std::vector<float> bias = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uarm::fp32::ImplArmCNNConv2D_NCScB::PackedVector packed(3, 99.f);
    uarm::fp32::ImplArmCNNConv2D_NCScB::PackBias(packed, 2, 5, true, bias.data());
    const std::vector<float> want = {1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0};
    EXPECT_EQ(std::vector<float>(packed.begin(), packed.end()), want);

    // No bias: all zeros of full size, the (null) pointer never read.
    uarm::fp32::ImplArmCNNConv2D_NCScB::PackedVector none(40, 99.f);
    uarm::fp32::ImplArmCNNConv2D_NCScB::PackBias(none, 2, 5, false, nullptr);
    EXPECT_EQ(std::vector<float>(none.begin(), none.end()), std::vector<float>(16, 0.f));

    std::vector<Float16> halfBias;
    for (int i = 0; i < 9; ++i) halfBias.push_back(Float16(static_cast<float>(i + 1)));
    uarm::fp16::ImplArmCNNConv2D_NCScB::PackedVector half(100, Float16(3.f));
    uarm::fp16::PackBias_NCScB(half, 1, 9, true, halfBias.data());
    ASSERT_EQ(half.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<float>(half[i]), i < 9 ? i + 1.f : 0.f) << i;
    EXPECT_EQ(half[15].Bits(), 0u);
}

} // namespace arm_cnn_conv2d_packing_test
} // namespace kova
