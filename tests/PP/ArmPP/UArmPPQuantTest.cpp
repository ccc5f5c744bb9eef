// The int8 range bounds and the choice between the 8-bit and 7-bit int8
// micro-kernels: which range combinations the kernels can serve without
// overflowing their pair sums, and that every other combination gets "no bit
// depth" as an answer rather than a failure.

#include <gtest/gtest.h>

#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm_ppquant_test {

using uarm::ArmPPNoKernelBitDepth;
using uarm::ArmPPQuantRange;

constexpr ArmPPQuantRange k8Full{8, false};
constexpr ArmPPQuantRange k8Narrow{8, true};
constexpr ArmPPQuantRange k7Full{7, false};
constexpr ArmPPQuantRange k7Narrow{7, true};

TEST(ArmPPQuantTest, BoundsOfEachRange) {
    struct Case {
        ArmPPQuantRange range;
        int lowest;
        int highest;
    };
    const Case cases[] = {
        {k8Full, -128, 127},
        {k8Narrow, -127, 127},
        {k7Full, -64, 63},
        {k7Narrow, -63, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "BitDepth " << c.range.BitDepth << " narrow " << c.range.NarrowRange);
        EXPECT_EQ(uarm::GetQuantMinValue(c.range), c.lowest);
        EXPECT_EQ(uarm::GetQuantMaxValue(c.range), c.highest);
    }
}

// The product of the two lowest values decides: below 2^14 for the 8-bit
// kernels, below 2^12 for the 7-bit ones. The pairs around each boundary
// (16256 passes, 16384 not; 4032 passes, 4096 not) are the cases that matter.
TEST(ArmPPQuantTest, KernelBitDepthWithInt8Output) {
    struct Case {
        ArmPPQuantRange input;
        ArmPPQuantRange weight;
        ArmPPQuantRange output;
        int expected;
    };
    const Case cases[] = {
        {k8Full, k8Narrow, k8Full, 8}, // -128 x -127 = 16256
        {k8Narrow, k8Full, k8Full, 8}, // the same, either side narrow
        {k8Narrow, k8Narrow, k8Full, 8},
        {k7Full, k7Full, k8Full, 8},                     // 4096, well within 8 bits
        {k8Full, k8Full, k8Full, ArmPPNoKernelBitDepth}, // 16384 overflows
        {k7Full, k7Narrow, k7Full, 7},                   // -64 x -63 = 4032
        {k7Narrow, k7Narrow, k7Full, 7},
        {k7Full, k7Full, k7Full, ArmPPNoKernelBitDepth},     // 4096
        {k8Narrow, k7Narrow, k7Full, ArmPPNoKernelBitDepth}, // -127 x -63 = 8001
        {k8Full, k8Full, k7Full, ArmPPNoKernelBitDepth},
        // A narrow output range is never served, however small the inputs.
        {k7Narrow, k7Narrow, k8Narrow, ArmPPNoKernelBitDepth},
        {k8Full, k8Narrow, k8Narrow, ArmPPNoKernelBitDepth},
        {k7Narrow, k7Narrow, k7Narrow, ArmPPNoKernelBitDepth},
        // Bit depths outside 8 and 7 get no kernel either: an answer, not a check.
        {k7Narrow, k7Narrow, ArmPPQuantRange{6, false}, ArmPPNoKernelBitDepth},
        {k7Narrow, k7Narrow, ArmPPQuantRange{16, false}, ArmPPNoKernelBitDepth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input {" << c.input.BitDepth << "," << c.input.NarrowRange << "} weight {"
                                        << c.weight.BitDepth << "," << c.weight.NarrowRange << "} output {"
                                        << c.output.BitDepth << "," << c.output.NarrowRange << "}");
        EXPECT_EQ(uarm::SelectKernelBitDepth(c.input, c.weight, c.output), c.expected);
    }
}

// A 32-bit output has no output range to match: the 8-bit kernels serve
// every pair whose lowest product stays below 2^14.
TEST(ArmPPQuantTest, KernelBitDepthWithInt32Output) {
    struct Case {
        ArmPPQuantRange input;
        ArmPPQuantRange weight;
        int expected;
    };
    const Case cases[] = {
        {k7Full, k7Full, 8},
        {k8Full, k8Narrow, 8},
        {k8Narrow, k8Full, 8},
        {k7Full, k8Full, 8},
        {k8Full, k8Full, ArmPPNoKernelBitDepth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input {" << c.input.BitDepth << "," << c.input.NarrowRange << "} weight {"
                                        << c.weight.BitDepth << "," << c.weight.NarrowRange << "}");
        EXPECT_EQ(uarm::SelectKernelBitDepth(c.input, c.weight), c.expected);
    }
}

} // namespace uarm_ppquant_test
} // namespace kova
