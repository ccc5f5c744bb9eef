/*
 * Checks the tensor copy, channel-block and transpose helpers against hand-worked arrays and
 * against reference .npy files. Each group drives the typed overloads and the type-erased void*
 * overloads, which take an element size in bytes. Each group also drives the argument checks that
 * make a call return false and leave the output unwritten. Reference data comes through Load,
 * which records an unreadable file as a failure but lets the test go on. Sizes narrows a stored
 * shape to the int sizes the helpers take.
 */
#include "Foundation/KvFloat.h"
#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "Foundation/TensorOp/ToCopy.h"
#include "Foundation/TensorOp/ToTranspose.h"

#include "Support/KvTestNpy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kova {
namespace tensor_op_test {

using KvFloat::Float16;
using test::LoadNpy;
using test::NpyArray;
using test::TestDataPath;

// EXPECT_TRUE is non-fatal, so on a failed read the caller still gets whatever LoadNpy left in the
// array and later comparisons fail against it.
NpyArray Load(const std::string& name) {
    NpyArray a;
    EXPECT_TRUE(LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, name), a));
    return a;
}

// Copies the stored shape element by element into int, the type of every sizes argument the
// helpers take.
std::vector<int> Sizes(const NpyArray& a) {
    return std::vector<int>(a.shape.begin(), a.shape.end());
}

// ---- CopyTensor ----------------------------------------------------------

TEST(CopyTensor, RankZeroCopiesOneElementInBothForms) {
    // With rank 0 there are no sizes and exactly one element moves; dst[1] keeping -1 shows
    // nothing past the first element is written.
    const float src[2] = {3.5f, 9.0f};
    float dst[2] = {0, -1};
    EXPECT_TRUE(CopyTensor(dst, src, 0, nullptr));
    EXPECT_EQ(dst[0], 3.5f);
    EXPECT_EQ(dst[1], -1.0f);
    // A rank-0 tensor has no axes, so the stride value 7 is never read; only the pointer itself
    // has to be non-null.
    const int stride = 7;
    dst[0] = 0;
    EXPECT_TRUE(CopyTensor(dst, src, 0, nullptr, &stride));
    EXPECT_EQ(dst[0], 3.5f);
    EXPECT_FALSE(CopyTensor(dst, src, 0, nullptr, static_cast<const int*>(nullptr))) << "strides are required";
}

TEST(CopyTensor, RefusedArguments) {
    float src[4] = {1, 2, 3, 4}, dst[4] = {};
    // 65536 * 32768 = 2^16 * 2^15 = 2^31 elements.
    const int zero[] = {0}, big[] = {65536, 32768};
    EXPECT_FALSE(CopyTensor(dst, src, 1, zero));
    EXPECT_FALSE(CopyTensor(dst, src, 2, big)) << "2^31 elements overflow int32";
    EXPECT_FALSE(CopyTensor(dst, src, -1, zero));
    EXPECT_FALSE(CopyTensor(static_cast<float*>(nullptr), src, 0, nullptr));
    EXPECT_FALSE(CopyTensor(dst, src, 1, static_cast<const int*>(nullptr)));
}

TEST(CopyTensor, StridedViewsBecomeDense) {
    // sizes {2, 3} with strides {1, 2} over a 3 x 2 source is its transpose.
    const float src[6] = {1, 2, 3, 4, 5, 6};
    float dst[6] = {};
    const int sizes[] = {2, 3}, strides[] = {1, 2};
    ASSERT_TRUE(CopyTensor(dst, src, 2, sizes, strides));
    // In row-major destination order, element (i, j) reads src[i*1 + j*2]: row 0 takes src[0],
    // src[2], src[4] = 1, 3, 5 and row 1 takes src[1], src[3], src[5] = 2, 4, 6.
    EXPECT_EQ(std::vector<float>(dst, dst + 6), (std::vector<float>{1, 3, 5, 2, 4, 6}));

    // Negative stride from the last element reverses a vector.
    const int n[] = {3}, back[] = {-1};
    float rev[3] = {};
    // The base pointer is the element of index 0, not the lowest address: from src + 2 with stride
    // -1 the reads are src[2], src[1], src[0].
    ASSERT_TRUE(CopyTensor(rev, src + 2, 1, n, back));
    EXPECT_EQ(std::vector<float>(rev, rev + 3), (std::vector<float>{3, 2, 1}));
}

TEST(CopyTensor, ZeroStrides) {
    const float src[4] = {1, 2, 3, 4};
    float dst[4] = {-1, -1, -1, -1};
    const int one[] = {1}, zeroStride[] = {0};
    EXPECT_FALSE(CopyTensor(dst, src, 1, one, zeroStride)) << "innermost stride 0 is refused even for size 1";
    EXPECT_EQ(dst[0], -1.0f) << "nothing written";

    // Two rows with outer stride 0 would read one row twice and are refused; with a single row
    // (sizes1) the outer stride is never applied, so src[0], src[1] are copied.
    const int sizes2[] = {2, 2}, outerZero[] = {0, 1};
    EXPECT_FALSE(CopyTensor(dst, src, 2, sizes2, outerZero));
    const int sizes1[] = {1, 2};
    EXPECT_TRUE(CopyTensor(dst, src, 2, sizes1, outerZero)) << "an axis of size 1 never advances";
    EXPECT_EQ(dst[1], 2.0f);
}

TEST(CopyTensor, ElementConversions) {
    // The inputs cover a fraction, a negative value, values above 255, NaN and a huge value, so
    // the expected bytes pin down the float-to-uint8 rule for out-of-range input too.
    const float f[] = {255.7f, -1.5f, 300.0f, std::nanf(""), 1e20f, 0.0f};
    uint8_t u[6];
    const int n6[] = {6};
    ASSERT_TRUE(CopyTensor(u, f, 1, n6));
    EXPECT_EQ(std::vector<int>(u, u + 6), (std::vector<int>{255, 255, 44, 0, 255, 0}));

    // 1 + 2^-11 lies exactly halfway between 1 and the next half 1 + 2^-10; 65520 lies halfway
    // between the largest finite half 65504 and 65536.
    const float toHalf[] = {1.0f + 1.0f / 2048, 65520.0f, 65519.0f};
    Float16 h[3];
    const int n3[] = {3};
    ASSERT_TRUE(CopyTensor(h, toHalf, 1, n3));
    EXPECT_EQ(h[0].Bits(), 0x3C00) << "1 + 2^-11 ties to even: 1";
    EXPECT_EQ(h[1].Bits(), 0x7C00) << "65520 rounds to infinity";
    // 65519 is just under the 65520 midpoint, so it rounds down to 65504, the largest finite half.
    EXPECT_EQ(h[2].Bits(), 0x7BFF);

    // 0x0001 is the smallest subnormal half (2^-24), 0xFBFF is -65504 and 0x7C00 is +infinity;
    // widening each to float is exact.
    const Float16 halves[] = {Float16::FromBits(0x0001), Float16::FromBits(0xFBFF), Float16::FromBits(0x7C00)};
    float back[3];
    ASSERT_TRUE(CopyTensor(back, halves, 1, n3));
    EXPECT_EQ(back[0], std::ldexp(1.0f, -24));
    EXPECT_EQ(back[1], -65504.0f);
    EXPECT_EQ(back[2], std::numeric_limits<float>::infinity());
}

TEST(CopyTensor, TypeErasedForms) {
    const uint8_t src[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t dst[12] = {};
    const int four[] = {4};
    EXPECT_TRUE(CopyTensor(static_cast<void*>(dst), src, 1, four, 3)) << "dense accepts any element size";
    EXPECT_EQ(dst[11], 12);
    // A zero element size is refused even where the dense form accepts an odd size such as 3.
    const size_t noBytes = 0;
    EXPECT_FALSE(CopyTensor(static_cast<void*>(dst), src, 1, four, noBytes));
    const int stride[] = {1};
    EXPECT_FALSE(CopyTensor(static_cast<void*>(dst), src, 1, four, stride, 3)) << "strided needs 1, 2, 4 or 8 bytes";
    const int two[] = {2}, every2[] = {2};
    // Stride counts elements, not bytes: with element size 4 and stride 2 the second element
    // starts at byte 2 * 4 = 8, so bytes 0-3 and 8-11 are read.
    uint32_t out[2] = {};
    ASSERT_TRUE(CopyTensor(static_cast<void*>(out), src, 1, two, every2, 4));
    // Expectations are built with memcpy so they match whatever the host byte order is.
    uint32_t expected[2];
    std::memcpy(&expected[0], src, 4);
    std::memcpy(&expected[1], src + 8, 4);
    EXPECT_EQ(out[0], expected[0]);
    EXPECT_EQ(out[1], expected[1]);
}

// ---- Channel blocks ------------------------------------------------------

TEST(ChannelBlocks, NCSRoundTripWithZeroPadding) {
    // channels a, b, c at positions 0 and 1
    const float ncs[6] = {10, 11, 20, 21, 30, 31};
    // NaN filling makes any slot the conversion skipped, padding included, fail the comparison.
    float blocked[8];
    std::fill(blocked, blocked + 8, std::nanf(""));
    // Block 4, batch 1, 3 channels, 2 positions: the channels pad to one block, giving 1 * 1 * 2 *
    // 4 = 8 values laid out per position as [c0 c1 c2 pad].
    ASSERT_TRUE(NCS2NCScB(4, blocked, ncs, 1, 3, 2));
    EXPECT_EQ(std::vector<float>(blocked, blocked + 8), (std::vector<float>{10, 20, 30, 0, 11, 21, 31, 0}));
    EXPECT_FALSE(std::signbit(blocked[3])) << "padding is +0";
    float back[6];
    // The reverse conversion drops the padded channel and restores the six original values.
    ASSERT_TRUE(NCScB2NCS(4, back, blocked, 1, 3, 2));
    EXPECT_EQ(std::vector<float>(back, back + 6), std::vector<float>(ncs, ncs + 6));
}

TEST(ChannelBlocks, MatchNumPyReshapeTranspose) {
    const NpyArray ncs = Load("blocks_ncs.npy"), ncscb = Load("blocks_ncscb.npy");
    const NpyArray nsc = Load("blocks_nsc.npy"), nsccb = Load("blocks_nsccb.npy");
    const auto x = ncs.As<float>();
    // The -1 fill makes any unwritten slot differ from the reference.
    std::vector<float> blocked(ncscb.ElementCount(), -1.0f);
    // Batch 2, channels 5, spatial 6; with block 4 the 5 channels need ceil(5/4) = 2 blocks, so
    // the blocked tensor holds 2 * 2 * 6 * 4 = 96 values.
    ASSERT_TRUE(NCS2NCScB(4, blocked.data(), x.data(), 2, 5, 6));
    EXPECT_EQ(blocked, ncscb.As<float>());

    // The same through the untyped form, and in half precision.
    std::vector<float> untyped(ncscb.ElementCount(), -1.0f);
    // The untyped form takes the element size as its last argument.
    ASSERT_TRUE(NCS2NCScB(4, static_cast<void*>(untyped.data()), x.data(), 2, 5, 6, sizeof(float)));
    EXPECT_EQ(untyped, blocked);
    std::vector<Float16> halfBlocked(ncscb.ElementCount());
    // Float source with Float16 destination converts each element as it moves, so the result must
    // equal converting the float result one value at a time.
    ASSERT_TRUE(NCS2NCScB(4, halfBlocked.data(), x.data(), 2, 5, 6));
    for (size_t i = 0; i < blocked.size(); ++i) EXPECT_EQ(halfBlocked[i].Bits(), Float16(blocked[i]).Bits()) << i;

    const auto y = nsc.As<float>();
    std::vector<float> yBlocked(nsccb.ElementCount(), -1.0f);
    // Here the channel axis is last, so the order is batch 2, spatial 6, channels 5.
    ASSERT_TRUE(NSC2NSCcB(4, yBlocked.data(), y.data(), 2, 6, 5));
    EXPECT_EQ(yBlocked, nsccb.As<float>());
    std::vector<float> yBack(y.size());
    ASSERT_TRUE(NSCcB2NSC(4, yBack.data(), yBlocked.data(), 2, 6, 5));
    EXPECT_EQ(yBack, y);
}

TEST(ChannelBlocks, FullBlocksAreAPlainTranspose) {
    std::vector<float> ncs(8 * 3);
    for (size_t i = 0; i < ncs.size(); ++i) ncs[i] = float(i);
    std::vector<float> blocked(ncs.size());
    // With 8 channels and block 8 there is one block and no padding, so blocking is just the 8 x 3
    // channel-by-position matrix turned into 3 x 8.
    ASSERT_TRUE(NCS2NCScB(8, blocked.data(), ncs.data(), 1, 8, 3));
    for (int c = 0; c < 8; ++c)
        for (int s = 0; s < 3; ++s) EXPECT_EQ(blocked[s * 8 + c], ncs[c * 3 + s]);
}

TEST(ChannelBlocks, RefusedArguments) {
    float a[16] = {}, b[16] = {};
    // Refused in turn: block size 0, zero channels, a null source, and element size 3 in the
    // untyped form.
    EXPECT_FALSE(NCS2NCScB(0, a, b, 1, 1, 1));
    EXPECT_FALSE(NCS2NCScB(4, a, b, 1, 0, 1));
    EXPECT_FALSE(NSCcB2NSC(4, a, static_cast<const float*>(nullptr), 1, 1, 1));
    EXPECT_FALSE(NCScB2NCS(4, static_cast<void*>(a), b, 1, 1, 1, 3));
}

// ---- Transposes ----------------------------------------------------------

TEST(TransposeTensor, MatchesNumPyUpToRankEight) {
    for (int i = 0; i < 5; ++i) {
        const std::string prefix = "transpose_" + std::to_string(i);
        const NpyArray src = Load(prefix + "_src.npy"), perm = Load(prefix + "_perm.npy");
        const NpyArray dst = Load(prefix + "_dst.npy"), dst16 = Load(prefix + "_dst_f16.npy");
        const auto sizes = Sizes(src);
        const auto p = perm.As<int32_t>();
        const auto x = src.As<float>();
        const int rank = static_cast<int>(sizes.size());

        std::vector<float> out(x.size());
        // The permutation is stored as int32 and passed straight through as the int array.
        ASSERT_TRUE(TransposeTensor(out.data(), x.data(), rank, sizes.data(), p.data())) << prefix;
        EXPECT_EQ(out, dst.As<float>()) << prefix;

        std::vector<uint32_t> bits(x.size());
        // The type-erased form moves 4-byte elements without reading them as floats, so its bytes
        // must equal the float result byte for byte.
        ASSERT_TRUE(TransposeTensor(static_cast<void*>(bits.data()), x.data(), rank, sizes.data(), p.data(), 4));
        EXPECT_EQ(std::memcmp(bits.data(), out.data(), out.size() * 4), 0) << prefix << " type-erased";

        std::vector<Float16> half(x.size());
        ASSERT_TRUE(TransposeTensor(half.data(), x.data(), rank, sizes.data(), p.data())) << prefix;
        const auto expected16 = dst16.As<uint16_t>();
        // Exact bit patterns are compared, and ASSERT_EQ stops at the first mismatch so one bad
        // case does not flood the log.
        for (size_t k = 0; k < half.size(); ++k) ASSERT_EQ(half[k].Bits(), expected16[k]) << prefix << " at " << k;
    }
}

TEST(TransposeTensor, SmallCasesAndRefusals) {
    const float src[6] = {1, 2, 3, 4, 5, 6};
    float dst[6] = {};
    const int sizes[] = {2, 3}, swap[] = {1, 0};
    ASSERT_TRUE(TransposeTensor(dst, src, 2, sizes, swap));
    // The swap turns 2 x 3 into 3 x 2 with dst[i][j] = src[j][i], so row 0 is 1, 4.
    EXPECT_EQ(std::vector<float>(dst, dst + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    const int identity[] = {0, 1}, strides[] = {1, 2}; // 2 x 3 view of a 3 x 2 matrix
    // With the identity permutation the strides alone reorder, giving the same result as the
    // strided CopyTensor case.
    ASSERT_TRUE(TransposeTensor(dst, src, 2, sizes, strides, identity));
    EXPECT_EQ(std::vector<float>(dst, dst + 6), (std::vector<float>{1, 3, 5, 2, 4, 6}));

    float one = 0;
    // Rank 0 with null sizes and permutation copies the single element at src + 4.
    EXPECT_TRUE(TransposeTensor(&one, src + 4, 0, nullptr, nullptr));
    EXPECT_EQ(one, 5.0f);

    // {2, 0} names axis 2 of a rank-2 tensor, and {0, 3} has an empty axis.
    const int outOfRange[] = {2, 0}, zeroSize[] = {0, 3};
    EXPECT_FALSE(TransposeTensor(dst, src, 2, sizes, outOfRange));
    EXPECT_FALSE(TransposeTensor(dst, src, 2, zeroSize, swap));

    // zeroOnUnit and zeroOnTwo hold the same strides, so only the sizes decide: outer stride 0
    // passes on an axis of size 1 and is refused on an axis of size 2.
    const int unitSizes[] = {1, 3}, zeroOnUnit[] = {0, 1}, zeroOnTwo[] = {0, 1};
    EXPECT_TRUE(TransposeTensor(dst, src, 2, unitSizes, zeroOnUnit, identity)) << "stride 0 on a size-1 axis is fine";
    EXPECT_FALSE(TransposeTensor(dst, src, 2, sizes, zeroOnTwo, identity));
}

// A repeated permutation entry would describe a destination larger than the
// source (here 3 x 3 from six elements) and read past it: refused.
TEST(TransposeTensor, RepeatedPermutationEntryIsRefused) {
    const float src[6] = {1, 2, 3, 4, 5, 6};
    // dst has room for the 3 x 3 result, so the refusal has to come from the permutation check
    // itself.
    float dst[9] = {};
    const int sizes[] = {2, 3}, repeated[] = {1, 1};
    EXPECT_FALSE(TransposeTensor(dst, src, 2, sizes, repeated));
    // The type-erased form checks the permutation as well.
    EXPECT_FALSE(TransposeTensor(static_cast<void*>(dst), src, 2, sizes, repeated, 4));
}

TEST(Transpose2D, PaddedRowsAndRefusals) {
    const float src[6] = {1, 2, 3, 4, 5, 6};
    float dst[12];
    std::fill(dst, dst + 12, -1.0f);
    // The source is 2 rows of 3 with row stride 3; the destination gets 3 rows of 2, and row
    // stride 2 packs them tightly.
    ASSERT_TRUE(Transpose2D(dst, 2, src, 3, 1, 2, 3));
    EXPECT_EQ(std::vector<float>(dst, dst + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    std::fill(dst, dst + 12, -1.0f);
    // Destination row stride 4 leaves the last two slots of each row untouched, so they keep -1.
    ASSERT_TRUE(Transpose2D(dst, 4, src, 3, 1, 2, 3));
    EXPECT_EQ(std::vector<float>(dst, dst + 12), (std::vector<float>{1, 4, -1, -1, 2, 5, -1, -1, 3, 6, -1, -1}));

    EXPECT_FALSE(Transpose2D(dst, 1, src, 3, 1, 2, 3)) << "destination row stride below R";
    EXPECT_FALSE(Transpose2D(dst, 2, src, 2, 1, 2, 3)) << "source row stride below K";
    // Element size 0 is refused in the untyped form.
    EXPECT_FALSE(Transpose2D(static_cast<void*>(dst), 2, src, 3, 1, 2, 3, 0));

    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6}, out[6] = {};
    // Element size 1 moves single bytes into the same layout as the float case.
    ASSERT_TRUE(Transpose2D(static_cast<void*>(out), 2, bytes, 3, 1, 2, 3, 1));
    EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{1, 4, 2, 5, 3, 6}));
}

} // namespace tensor_op_test
} // namespace kova
