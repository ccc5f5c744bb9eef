// Physical layout records and lists, logical-layout axis helpers and the
// shape conversion between layout kinds.

#include <gtest/gtest.h>

#include <sstream>

#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnOperand.h"
#include "DnnTestLog.h"

namespace kova {
namespace dnn {
namespace dnn_layout_test {

using test::LogCapture;
using Shape = DnnSizeLimitedArray<int, 8>;
using List = DnnPhyscLayouts::List;

// Each row sets one field out of range while the fields before it stay valid, so each row reaches
// the next check. Rows 2 and 3 show 20 as a valid layout kind and 10 as a valid device kind, while
// 21 and 11 are the first values refused.
TEST(DnnPhyscLayout, ValidatorAndText) {
    const struct {
        DnnPhyscLayout layout;
        const char* message;
    } rows[] = {
        {{21, 0, 0}, "Illegal parameter: layoutKind MUST in [0, TensorLayoutKindCount)"},
        {{-1, 0, 0}, "Illegal parameter: layoutKind MUST in [0, TensorLayoutKindCount)"},
        {{20, 11, 0}, "Illegal parameter: deviceKind MUST in [0, DeviceKindCount)"},
        {{20, 10, 13}, "Illegal parameter: dataKind MUST in [0, StorageDataKindCount)"},
    };
    for (const auto& row : rows) {
        // A fresh capture for each row, so the check below sees only the error logged for that
        // row.
        LogCapture log;
        EXPECT_FALSE(DnnParamsValidator<DnnPhyscLayout>::Validate(row.layout));
        EXPECT_EQ(log.SingleError(), row.message);
    }
    // Kinds 20, 10 and 12 are all in range, so this passes; raising any one of them by one gives a
    // refused row above.
    EXPECT_TRUE(DnnParamsValidator<DnnPhyscLayout>::Validate(DnnPhyscLayout(20, 10, 12)));
    LogCapture log;
    EXPECT_FALSE(DnnParamsValidator<DnnLogicLayout>::Validate(DnnLogicLayout(21)));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: layoutKind MUST in [0, TensorLayoutKindCount)");

    // The text form is "layout (device, data)". A data kind out of range still prints, as
    // "Invalid", instead of failing.
    std::ostringstream a, b, c;
    a << DnnPhyscLayout(TensorLayoutKindNCHWcB, 1, 10);
    b << DnnPhyscLayout(TensorLayoutKindNHWC, 8, 11);
    c << DnnPhyscLayout(TensorLayoutKindNHWC, 8, 13);
    EXPECT_EQ(a.str(), "NCHWcB (CPU, fp16)");
    EXPECT_EQ(b.str(), "NHWC (Metal, fp32)");
    EXPECT_EQ(c.str(), "NHWC (Metal, Invalid)");
}

TEST(DnnPhyscLayouts, ListRules) {
    // An empty list yields the all-zero layout for any index. A one-entry list yields its only
    // entry even at index 5.
    EXPECT_EQ(DnnPhyscLayouts::LayoutAtIndex(7, List{}), DnnPhyscLayout(0, 0, 0));
    EXPECT_EQ(DnnPhyscLayouts::LayoutAtIndex(5, List{{6, 1, 11}}), DnnPhyscLayout(6, 1, 11));
    EXPECT_EQ(DnnPhyscLayouts::LayoutAtIndex(2, List{{1, 0, 0}, {2, 0, 0}, {6, 0, 0}}).layoutKind, 6);

    List empty;
    // On an empty list the replacement appends one entry that carries only the given layout kind.
    DnnPhyscLayouts::ReplaceLayoutKindsWith(7, empty);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], DnnPhyscLayout(7, 0, 0));
    List none;
    // A zero device kind adds nothing to an empty list, but kind 1 appends (0, 1, 0).
    DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(0, none);
    EXPECT_TRUE(none.empty());
    DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(1, none);
    EXPECT_EQ(none[0], DnnPhyscLayout(0, 1, 0));

    // Entries with layout kind 0 are skipped, so an empty list counts as equal. Only the 7 in the
    // second call makes it unequal.
    EXPECT_TRUE(DnnPhyscLayouts::AreNonZeroLayoutKindsEQ(6, List{{0, 1, 11}, {6, 1, 11}}));
    EXPECT_FALSE(DnnPhyscLayouts::AreNonZeroLayoutKindsEQ(6, List{{0, 1, 11}, {7, 1, 11}}));
    EXPECT_TRUE(DnnPhyscLayouts::AreNonZeroLayoutKindsEQ(6, List{}));

    // Adjusting: NCHW family for a 3-D entry is NCW, and the adapted kind
    // stays the working kind.
    List adjust{{0, 0, 0}, {TensorLayoutKindNWC, 0, 0}, {TensorLayoutKindNHWC, 0, 0}};
    // With adjusting on, each non-zero entry takes the member of the NCHW family that matches its
    // own rank. The 3-D NWC therefore becomes NCW, and entries of kind 0 stay 0.
    EXPECT_TRUE(DnnPhyscLayouts::ReplaceNonZeroLayoutKindsWith(TensorLayoutKindNCHW, adjust, true));
    EXPECT_EQ(adjust[0].layoutKind, 0);
    EXPECT_EQ(adjust[1].layoutKind, TensorLayoutKindNCW);
    EXPECT_EQ(adjust[2].layoutKind, TensorLayoutKindNCHW);
    LogCapture log;
    List noFamily{{TensorLayoutKindNCDHW, 0, 0}};
    // NCDHW is 5-D and the NCHWcB family has no 5-D member, so the call fails and logs the rank.
    EXPECT_FALSE(DnnPhyscLayouts::ReplaceNonZeroLayoutKindsWith(TensorLayoutKindNCHWcB, noFamily, true));
    EXPECT_EQ(log.SingleError(), "No layout defined for dimension: 5");
}

TEST(DnnPhyscLayouts, ConvertNonZeroLayoutKindsTo) {
    DnnPhyscLayouts lists;
    lists.inLayouts = {{TensorLayoutKindNCHW, 1, 11}, {0, 1, 11}};
    lists.outLayouts = {{TensorLayoutKindNCHW, 1, 11}};
    // Entries in both the input and output lists that hold the source kind move to the destination
    // kind. Zero entries are left alone.
    EXPECT_TRUE(lists.ConvertNonZeroLayoutKindsTo(TensorLayoutKindNHWC, TensorLayoutKindNCHW));
    EXPECT_EQ(lists.inLayouts[0].layoutKind, TensorLayoutKindNHWC);
    EXPECT_EQ(lists.inLayouts[1].layoutKind, 0);
    EXPECT_EQ(lists.outLayouts[0].layoutKind, TensorLayoutKindNHWC);

    DnnPhyscLayouts other;
    other.inLayouts = {{TensorLayoutKindNCHW, 0, 0}};
    // The conversion fails and leaves the entry unchanged.
    EXPECT_FALSE(other.ConvertNonZeroLayoutKindsTo(TensorLayoutKindNCDHW, TensorLayoutKindNCHW)); // ranks 5 and 4
    EXPECT_EQ(other.inLayouts[0].layoutKind, TensorLayoutKindNCHW);
    // A source kind of 0 and a destination kind out of range are both refused.
    EXPECT_FALSE(other.ConvertNonZeroLayoutKindsTo(TensorLayoutKindNCHW, 0));
    EXPECT_FALSE(other.ConvertNonZeroLayoutKindsTo(21, TensorLayoutKindNCHW));
}

TEST(DnnLogicLayout, AxesAndSizes) {
    // Each axis getter takes the rank and returns -1 when the layout has no such axis. In NWC at
    // rank 3, W is at index 1.
    EXPECT_EQ(DnnLogicLayout(TensorLayoutKindNCHW).GetDIndex(4), -1);
    EXPECT_EQ(DnnLogicLayout(TensorLayoutKindNCW).GetHIndex(3), -1);
    EXPECT_EQ(DnnLogicLayout(TensorLayoutKindNWC).GetWIndex(3), 1);
    EXPECT_EQ(DnnLogicLayout(TensorLayoutKindNDHWC).GetDIndex(5), 1);

    int s = 0;
    // For NSC, S is the product of the dimensions between N and C: 5 * 7 = 35.
    EXPECT_TRUE(DnnLogicLayout(TensorLayoutKindNSC).GetS(s, Shape{2, 5, 7, 3}));
    EXPECT_EQ(s, 35);
    // A rank-2 NCS shape has no spatial dimensions, so S is the empty product, 1.
    EXPECT_TRUE(DnnLogicLayout(TensorLayoutKindNCS).GetS(s, Shape{2, 3}));
    EXPECT_EQ(s, 1);
    // NCHWcB has no S axis, so the call fails.
    EXPECT_FALSE(DnnLogicLayout(TensorLayoutKindNCHWcB).GetS(s, Shape{1, 2, 3, 4, 4}));

    Shape nhwc{1, 5, 7, 3};
    const DnnLogicLayout layout(TensorLayoutKindNHWC);
    int n = 0, c = 0, h = 0, w = 0;
    EXPECT_TRUE(layout.GetN(n, nhwc) && layout.GetC(c, nhwc) && layout.GetH(h, nhwc) && layout.GetW(w, nhwc));
    // The four values are packed into decimal digits so a single compare checks them all. In NHWC
    // {1,5,7,3}, C is at index 3, which gives 1357.
    EXPECT_EQ(n * 1000 + c * 100 + h * 10 + w, 1357);
    EXPECT_TRUE(layout.SetC(8, nhwc));
    EXPECT_EQ(nhwc[3], 8);
    int d = -1;
    // A failed getter leaves its output untouched, so d is still -1.
    EXPECT_FALSE(layout.GetD(d, nhwc));
    EXPECT_EQ(d, -1);
    // A shape whose rank is too small for its layout fails instead of
    // reaching an index check.
    Shape tooShort{4, 5};
    EXPECT_FALSE(layout.GetC(c, tooShort));
    EXPECT_FALSE(layout.SetC(1, tooShort));
}

// The block size is used only by kinds that take one. The expected shape is compared only when the
// conversion is expected to succeed.
struct ConvertRow {
    Shape src;
    int dstKind;
    int srcKind;
    int block;
    bool ok;
    Shape expected;
};

// Worked rows: C = 10 with block 8 gives ceil(10/8) = 2 blocks of 8. NHWCc4 always uses blocks of
// 4, whatever the block value: ceil(10/4) = 3. NHxWCc4 and NSCc4 keep the shape as given. Block 0
// fails for NCHWcB. Rank 7 cannot become NCHWcB, yet an identity conversion copies it.
TEST(DnnTensorParams, ConvertShape) {
    const ConvertRow rows[] = {
        {{1, 3, 5, 7}, TensorLayoutKindNHWC, TensorLayoutKindNCHW, 0, true, {1, 5, 7, 3}},
        {{1, 10, 5, 7}, TensorLayoutKindNCHWcB, TensorLayoutKindNCHW, 8, true, {1, 2, 5, 7, 8}},
        {{1, 10, 5, 7}, TensorLayoutKindNHWCc4, TensorLayoutKindNCHW, 0, true, {1, 5, 7, 3, 4}},
        {{1, 10, 5, 7}, TensorLayoutKindNHWCc4, TensorLayoutKindNCHW, 8, true, {1, 5, 7, 3, 4}},
        {{2, 6, 9}, TensorLayoutKindNWCc4, TensorLayoutKindNCW, 0, true, {2, 9, 2, 4}},
        {{1, 3, 5, 7}, TensorLayoutKindNHxWCc4, TensorLayoutKindNCHW, 0, true, {1, 3, 5, 7}},
        {{1, 100, 3}, TensorLayoutKindNSCc4, TensorLayoutKindNSC, 0, true, {1, 100, 3}},
        {{1, 10, 7}, TensorLayoutKindNSCc4, TensorLayoutKindNSC, 0, true, {1, 10, 7}},
        {{2, 3, 4, 5, 6}, TensorLayoutKindNSC, TensorLayoutKindNCS, 0, true, {2, 4, 5, 6, 3}},
        {{1, 3, 5, 7}, TensorLayoutKindNCHWcB, TensorLayoutKindNCHW, 4, true, {1, 1, 5, 7, 4}},
        {{1, 3, 5, 7}, TensorLayoutKindNCHWcB, TensorLayoutKindNCHW, 0, false, {}},
        {{1, 3, 5, 7}, TensorLayoutKindNHWC, TensorLayoutKindNCHWcB, 4, false, {}}, // source not logical
        {{1, 2, 3, 4, 5, 6, 7}, TensorLayoutKindNCHWcB, TensorLayoutKindNCHW, 4, false, {}},
        {{1, 2, 3, 4, 5, 6, 7}, TensorLayoutKindNCHW, TensorLayoutKindNCHW, 4, true, {1, 2, 3, 4, 5, 6, 7}},
        {{}, TensorLayoutKindNHWC, TensorLayoutKindNCHW, 0, true, {}},
        {{4, 5}, TensorLayoutKindNCHW, TensorLayoutKindNHWC, 0, false, {}}, // rank does not fit NHWC
        {{1, 3, 5, 7}, 21, TensorLayoutKindNCHW, 0, false, {}},
    };
    for (const ConvertRow& row : rows) {
        // dst starts non-empty, so the empty-source row proves that a successful conversion
        // replaces dst entirely.
        Shape dst{9};
        EXPECT_EQ((DnnTensorParams::ConvertShape(dst, row.src, row.dstKind, row.srcKind, row.block)), row.ok)
            << row.dstKind << " from " << row.srcKind;
        if (row.ok) {
            // On failure the contents of dst are not checked.
            EXPECT_EQ(dst, row.expected) << row.dstKind << " from " << row.srcKind;
        }
    }
}

} // namespace dnn_layout_test
} // namespace dnn
} // namespace kova
