/*
 * Checks a channel-shuffle member by building its expected output the long way round: random
 * channel-last bytes are transposed to planar N x C x S, shuffled by the reference, transposed
 * back, and placed into the member's layout. RunShuffleMember maps each ShuffleMember value to one
 * ArmCNNShuffleCh instantiation and runs it. ShuffleChTester holds the shape set through its
 * builder calls, and Test performs the whole case. The input's padding slots are overwritten
 * before the run, and the check covers every byte of the layout, padding included.
 */
#pragma once

// ShuffleChTester: runs one channel-shuffle member (fp32 or fp16 channel
// blocks, int8 padded channel-last, fp32 channel-last) on N x S x C with G
// groups and compares every output byte with the reference shuffle:
// RefCnnShuffleChannel<1> on the planar tensor, placed into the member's
// layout by the tensor-operation helpers, so the blocked members' padding
// lanes are expected as +0.0 and the int8 member's padding bytes untouched
// (the output is pre-filled with 0xAB, the input's padding holds NaN
// patterns):
//
//   ShuffleChTester().Member(ShuffleMember::F32Blocked).Shape(1, 9, 12).Groups(3).Threads(2).Test();

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnShuffleCh.h"
#include "Foundation/TensorOp/ToTranspose.h"
#include "PP/ArmPP/ArmCNN/ReLayoutTester.h"
#include "PP/ArmPP/ArmCNN/UArmCNNShuffleCh.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {

// Each value fixes both the element type and the layout, and maps to exactly one instantiation in
// RunShuffleMember.
enum class ShuffleMember { F32Blocked, F16Blocked, I8Padded, F32ChannelLast };

inline const char* MemberName(ShuffleMember m) {
    switch (m) {
    case ShuffleMember::F32Blocked: return "fp32 NCScB";
    case ShuffleMember::F16Blocked: return "fp16 NCScB";
    case ShuffleMember::I8Padded: return "int8 NSCc4";
    case ShuffleMember::F32ChannelLast: return "fp32 NSC";
    }
    return "?";
}

// Bytes per element. Every size, offset and memset in Test is scaled by it.
inline int ElementSizeOf(ShuffleMember m) {
    return m == ShuffleMember::F16Blocked ? 2 : m == ShuffleMember::I8Padded ? 1 : 4;
}

// Both blocked members share kNCScB and differ only in block width. The default branch is reached
// only by F32ChannelLast.
inline uarm::EArmCNNLayoutKind LayoutOf(ShuffleMember m) {
    switch (m) {
    case ShuffleMember::F32Blocked:
    case ShuffleMember::F16Blocked: return kNCScB;
    case ShuffleMember::I8Padded: return kNSCc4;
    default: return kNSC;
    }
}

// Runs the member on buffers in its layout; returns what Execute answered.
inline bool RunShuffleMember(ShuffleMember m, const ArmPPContexts& contexts, int N, int S, int C, int G, void* dst,
                             const void* src) {
    // Local copies, so Create and Execute never touch the caller's const contexts.
    uarm::CreationContext creation = contexts.creation;
    uarm::ExecutionContext execution = contexts.execution;
    switch (m) {
    case ShuffleMember::F32Blocked: {
        uarm::ArmCNNShuffleCh<float, 4> shuffle;
        EXPECT_TRUE(shuffle.Create(creation, N, S, C, G));
        // The trailing 4 here, and the 8 for fp16, are the channel block widths. The int8 and
        // channel-last members take no width.
        return shuffle.Execute(execution, N, S, C, 4, static_cast<float*>(dst), static_cast<const float*>(src));
    }
    case ShuffleMember::F16Blocked: {
        uarm::ArmCNNShuffleCh<KvFloat::Float16, 4> shuffle;
        EXPECT_TRUE(shuffle.Create(creation, N, S, C, G));
        return shuffle.Execute(execution, N, S, C, 8, static_cast<KvFloat::Float16*>(dst),
                               static_cast<const KvFloat::Float16*>(src));
    }
    case ShuffleMember::I8Padded: {
        uarm::ArmCNNShuffleCh<signed char, 2> shuffle;
        EXPECT_TRUE(shuffle.Create(creation, N, S, C, G));
        return shuffle.Execute(execution, N, S, C, static_cast<signed char*>(dst),
                               static_cast<const signed char*>(src));
    }
    case ShuffleMember::F32ChannelLast: {
        uarm::ArmCNNShuffleCh<float, 1> shuffle;
        EXPECT_TRUE(shuffle.Create(creation, N, S, C, G));
        return shuffle.Execute(execution, N, S, C, static_cast<float*>(dst), static_cast<const float*>(src));
    }
    }
    // Reached only for a value outside the enum, and reports a failed run.
    return false;
}

// The planar N x C x S tensor `ncs` shuffled by the reference.
inline std::vector<uint8_t> ReferenceShuffleNCS(const std::vector<uint8_t>& ncs, int N, int C, int S, int G, int e) {
    // The kind only sets the element width for the reference. int8 data is passed as UInt8, since
    // the result is compared only as bytes.
    const EStorageDataKind kind = e == 1   ? StorageDataKindUInt8
                                  : e == 2 ? StorageDataKindFloat16
                                           : StorageDataKindFloat32;
    CPUTensor in = MakeTensor({N, C, S}, kind, ncs.data());
    CPUTensor out = MakeTensor({N, C, S}, kind);
    uref::RefCnnShuffleChannel<1> shuffle;
    uref::RefCnnShuffleChannelParams params;
    params.groups = G;
    EXPECT_TRUE(shuffle.Create(params));
    ScratchPool pool;
    EXPECT_TRUE(shuffle.Execute(out, in, pool.manager));
    // The output keeps the N x C x S shape, so the input's byte count is copied back.
    std::vector<uint8_t> bytes(ncs.size());
    std::memcpy(bytes.data(), out.Data(), bytes.size());
    return bytes;
}

class ShuffleChTester : public ArmPPTester<ShuffleChTester> {
public:
    ShuffleChTester& Member(ShuffleMember m) {
        mMember = m;
        return *this;
    }
    ShuffleChTester& Shape(int N, int S, int C) {
        mN = N;
        mS = S;
        mC = C;
        return *this;
    }
    ShuffleChTester& Groups(int G) {
        mG = G;
        return *this;
    }

    // Runs the case and checks it; returns the output bytes.
    std::vector<uint8_t> Test() const {
        std::ostringstream what;
        what << MemberName(mMember) << ", N " << mN << ", S " << mS << ", C " << mC << ", G " << mG;
        SCOPED_TRACE(CaseName(what.str()));
        const int e = ElementSizeOf(mMember);
        const auto layout = LayoutOf(mMember);
        std::mt19937 rng = Rng();
        const std::vector<uint8_t> nsc = RandomElementBytes(size_t(mN) * mS * mC, e, rng);
        // Both permutations swap the last two axes. With sizes N x S x C, element (n, s, c) moves
        // to (n, c, s); the second call, with planeSizes, moves it back.
        const int sizes[3] = {mN, mS, mC}, toPlanes[3] = {0, 2, 1}, toRows[3] = {0, 2, 1};
        std::vector<uint8_t> ncs(nsc.size()), shuffledNsc(nsc.size());
        EXPECT_TRUE(TransposeTensor(ncs.data(), nsc.data(), 3, sizes, toPlanes, size_t(e)));
        const std::vector<uint8_t> shuffledNcs = ReferenceShuffleNCS(ncs, mN, mC, mS, mG, e);
        const int planeSizes[3] = {mN, mC, mS};
        EXPECT_TRUE(TransposeTensor(shuffledNsc.data(), shuffledNcs.data(), 3, planeSizes, toRows, size_t(e)));

        std::vector<uint8_t> src = PlaceInLayout(nsc, layout, mN, mS, mC, e);
        // Padding slots of the input get 0x7F bytes, so a member that copies padding into real
        // channels fails the byte match.
        for (size_t i = 0; i < src.size() / size_t(e); ++i)
            if (ChannelOfElement(layout, i, mS, mC, e) >= mC) std::memset(&src[i * e], 0x7F, size_t(e));
        std::vector<uint8_t> want = PlaceInLayout(shuffledNsc, layout, mN, mS, mC, e);
        // Only the int8 layout expects its padding to keep the prefill. Blocked padding is
        // expected to hold whatever PlaceInLayout wrote there.
        for (size_t i = 0; i < want.size() / size_t(e); ++i)
            if (layout == kNSCc4 && ChannelOfElement(layout, i, mS, mC, e) >= mC)
                std::memset(&want[i * e], kPrefill, size_t(e));

        // Sized by LayoutElements, so padding slots are covered too. GuardsIntact then catches any
        // write past either end.
        GuardedBuffer<uint8_t> got(LayoutElements(layout, mN, mS, mC, e) * size_t(e), kPrefill);
        EXPECT_TRUE(RunShuffleMember(mMember, Contexts(), mN, mS, mC, mG, got.data(), src.data()));
        EXPECT_TRUE(got.GuardsIntact("output"));
        std::vector<uint8_t> bytes = got.values();
        // Stops at the first differing byte, reporting its element index and channel slot, so a
        // bad case yields one message.
        for (size_t i = 0; i < want.size(); ++i) {
            if (bytes[i] != want[i]) {
                ADD_FAILURE() << "element " << i / size_t(e) << ", channel slot "
                              << ChannelOfElement(layout, i / size_t(e), mS, mC, e) << ": want 0x" << std::hex
                              << int(want[i]) << ", got 0x" << int(bytes[i]);
                break;
            }
        }
        return bytes;
    }

    // The output's fill byte, and also the expected value of every int8 padding byte.
    static constexpr uint8_t kPrefill = 0xAB;

private:
    ShuffleMember mMember = ShuffleMember::F32Blocked;
    // The default case is a single pixel of two channels in two groups, so C divides evenly by G.
    int mN = 1, mS = 1, mC = 2, mG = 2;
};

} // namespace test
} // namespace kova
