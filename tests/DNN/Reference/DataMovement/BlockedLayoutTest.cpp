// The tensor-level channel-block relayouts that the blocked paths of Pad and
// the kernels use: blocked shapes, zeroed padding lanes, round trips over
// every element width, and refusals.

#include "DataMovementTestUtil.h"

#include "Foundation/TensorOp/ToBlockedTensor.h"

#include <gtest/gtest.h>

#include <random>

namespace kova {
namespace test {
namespace blocked_layout_test {

// The default CPU device, which each helper call is given.
KvDevice::CPUDevice& Cpu() {
    return KvDevice::CPUDevice::DefaultDevice();
}

using ToNCScB = NCS2NCScBHelper<CPUTensor, CPUTensor>;
using ToNSCcB = NSC2NSCcBHelper<CPUTensor, CPUTensor>;
using FromNCScB = NCScB2NCSHelper<CPUTensor, CPUTensor>;
using FromNSCcB = NSCcB2NSCHelper<CPUTensor, CPUTensor>;

// Channels are split into ceil(channels / block) blocks. For example, {1, 9, 3} with block 8 has 9
// channels on axis 1, giving 2 blocks and {1, 2, 3, 8}. Channel-last has 3 channels at the end,
// giving 1 block and {1, 9, 1, 8}.
TEST(DataMoveBlocked, BlockedShapes) {
    const struct {
        TensorShape plane;
        int block;
        TensorShape ncscb;
        TensorShape nsccb;
    } cases[] = {
        {{1, 8, 3}, 8, {1, 1, 3, 8}, {1, 8, 1, 8}},
        {{1, 9, 3}, 8, {1, 2, 3, 8}, {1, 9, 1, 8}},
        {{1, 5, 7}, 4, {1, 2, 7, 4}, {1, 5, 2, 4}},
        {{2, 10, 7, 9}, 4, {2, 3, 7, 9, 4}, {2, 10, 7, 3, 4}},
    };
    for (const auto& c : cases) {
        TensorShape first;
        TensorShape last;
        SetShapeNCS2NCScB(first, c.plane, c.block);
        SetShapeNSC2NSCcB(last, c.plane, c.block);
        EXPECT_EQ(first, c.ncscb);
        EXPECT_EQ(last, c.nsccb);
    }
}

// Plain → blocked → plain over every element width gives the input back,
// and the blocked form's padding lanes are zero bytes.
TEST(DataMoveBlocked, TensorHelpersRoundTrip) {
    // A fixed seed makes the random bytes the same on every run.
    std::mt19937 rng(7);
    for (EStorageDataKind kind :
         {StorageDataKindInt8, StorageDataKindFloat16, StorageDataKindFloat32, StorageDataKindInt64}) {
        CPUTensor plane = FilledTensor({2, 5, 3, 2}, kind);
        auto* bytes = static_cast<uint8_t*>(plane.Data());
        const size_t size = BytesOf(plane).size();
        // The whole buffer is overwritten with random bytes of every element kind, and the round
        // trip is compared as bytes rather than values.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(rng());
        const int es = StorageDataKindInfo::GetElementSize(kind);

        CPUTensor blocked;
        // 5 channels in blocks of 4 give 2 blocks, with the 3 lanes after channel 4 left as
        // padding.
        ASSERT_TRUE(ToNCScB::Apply(4, blocked, plane, Cpu(), {}));
        EXPECT_EQ(blocked.Shape(), (TensorShape{2, 2, 3, 2, 4}));
        EXPECT_EQ(blocked.Packing().channels, 5);
        const std::vector<uint8_t> b = BytesOf(blocked);
        for (int n = 0; n < 2; ++n) {
            for (int s = 0; s < 6; ++s) {
                for (int lane = 1; lane < 4; ++lane) { // channels 5..7 of block 1
                    // Block 1 of image n is block n*2 + 1 of the 6 spatial positions (3 x 2) of 4
                    // lanes each. For example, n = 1, s = 0, lane 1 is element 73, at byte 73*es.
                    const size_t at = ((static_cast<size_t>(n * 2 + 1) * 6 + s) * 4 + lane) * es;
                    EXPECT_EQ(std::vector<uint8_t>(b.begin() + at, b.begin() + at + es), std::vector<uint8_t>(es, 0));
                }
            }
        }
        CPUTensor back;
        ASSERT_TRUE(FromNCScB::Apply(back, blocked, 5, Cpu(), {}));
        EXPECT_EQ(back.Shape(), plane.Shape());
        EXPECT_EQ(BytesOf(back), BytesOf(plane));

        CPUTensor last;
        // Blocking the last axis (2 channels) by 8 gives one block of 8 lanes.
        ASSERT_TRUE(ToNSCcB::Apply(8, last, plane, Cpu(), {}));
        EXPECT_EQ(last.Shape(), (TensorShape{2, 5, 3, 1, 8}));
        EXPECT_EQ(last.Packing().channels, 2);
        CPUTensor lastBack;
        ASSERT_TRUE(FromNSCcB::Apply(lastBack, last, 2, Cpu(), {}));
        EXPECT_EQ(BytesOf(lastBack), BytesOf(plane));
    }
}

TEST(DataMoveBlocked, TensorHelpersRefuse) {
    const CPUTensor rank2 = TensorOf<float>({2, 3}, {1, 2, 3, 4, 5, 6});
    CPUTensor dst = TensorOf<float>({1}, {42});
    EXPECT_FALSE(ToNCScB::Apply(4, dst, rank2, Cpu(), {}));
    EXPECT_FALSE(ToNSCcB::Apply(4, dst, rank2, Cpu(), {}));
    // The refused calls leave dst with its shape and value.
    EXPECT_EQ(dst.Shape(), (TensorShape{1})) << "left as it was";
    EXPECT_EQ(ValuesOf<float>(dst), std::vector<float>{42});

    // A rank-8 source would need a rank-9 blocked shape.
    const CPUTensor rank8 = FilledTensor({1, 2, 1, 1, 1, 1, 1, 2}, StorageDataKindFloat32);
    EXPECT_FALSE(ToNCScB::Apply(4, dst, rank8, Cpu(), {}));
    EXPECT_FALSE(ToNSCcB::Apply(4, dst, rank8, Cpu(), {}));

    const CPUTensor plane = FilledTensor({1, 3, 2}, StorageDataKindFloat32);
    PackingInfo texture;
    texture.method = PackingMethodTexNCHW;
    EXPECT_FALSE(ToNCScB::Apply(4, dst, plane, Cpu(), texture));
    // A block size of 0 is refused.
    EXPECT_FALSE(ToNCScB::Apply(0, dst, plane, Cpu(), {}));
    EXPECT_FALSE(ToNCScB::Apply(4, dst, CPUTensor(), Cpu(), {}));

    const CPUTensor blocked = FilledTensor({1, 2, 2, 4}, StorageDataKindFloat32, 0, 5);
    // A blocked {1, 2, 2, 4} tensor has two blocks of 4, so only 5 to 8 channels can fit it.
    EXPECT_FALSE(FromNCScB::Apply(dst, blocked, 9, Cpu(), {})) << "two blocks cannot hold 9 channels";
    EXPECT_FALSE(FromNCScB::Apply(dst, blocked, 4, Cpu(), {})) << "4 channels fill one block, not two";
    EXPECT_FALSE(FromNSCcB::Apply(dst, blocked, 9, Cpu(), {}));
    // A rank-3 source is refused as a blocked input.
    EXPECT_FALSE(FromNCScB::Apply(dst, plane, 3, Cpu(), {})) << "rank 3";
    // After all the refusals dst still holds its one value.
    EXPECT_EQ(ValuesOf<float>(dst), std::vector<float>{42});
}

} // namespace blocked_layout_test
} // namespace test
} // namespace kova
