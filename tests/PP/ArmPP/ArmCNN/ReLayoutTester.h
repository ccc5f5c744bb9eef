#pragma once

// ReLayoutTester: runs uarm::ArmCNNReLayout2D for one case (N, S, C, element
// size, source and destination layout, thread count) and compares every
// destination byte with the tensor-operation helpers (TensorOp/ToTranspose
// for the planar/channel-last pairs, TensorOp/ToChannelBlocks for the padded
// layouts), which share no code with the primitive:
//
//   ReLayoutTester().Shape(2, 17, 6).ElemSize(4).From(NCS).To(NCScB).Threads(2).Test();
//
// The source's padding lanes hold junk (NaN patterns) that must never reach a
// destination channel; the destination is pre-filled with 0xAB bytes, so the
// padding rules show: NCScB padding must come out as zero bytes, NSCc4
// padding must keep 0xAB, equal layouts copy the source padding as it is.
// The data carry NaN payloads and negative zeros, which must pass unchanged.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "Foundation/TensorOp/ToTranspose.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace test {

constexpr uarm::EArmCNNLayoutKind kNSC = uarm::ArmCNNLayoutKindNSC;
constexpr uarm::EArmCNNLayoutKind kNSCc4 = uarm::ArmCNNLayoutKindNSCc4;
constexpr uarm::EArmCNNLayoutKind kNCS = uarm::ArmCNNLayoutKindNCS;
constexpr uarm::EArmCNNLayoutKind kNCScB = uarm::ArmCNNLayoutKindNCScB;

inline const char* LayoutName(uarm::EArmCNNLayoutKind layout) {
    switch (layout) {
    case uarm::ArmCNNLayoutKindNSC: return "NSC";
    case uarm::ArmCNNLayoutKindNSCc4: return "NSCc4";
    case uarm::ArmCNNLayoutKindNCS: return "NCS";
    case uarm::ArmCNNLayoutKindNCScB: return "NCScB";
    }
    return "?";
}

// Channels a position of `layout` stores, padding included.
inline int StoredChannels(uarm::EArmCNNLayoutKind layout, int C, int e) {
    if (layout == kNSCc4) return (C + 3) / 4 * 4;
    if (layout == kNCScB) {
        const int B = 16 / e;
        return (C + B - 1) / B * B;
    }
    return C;
}

inline size_t LayoutElements(uarm::EArmCNNLayoutKind layout, int N, int S, int C, int e) {
    return size_t(N) * size_t(S) * size_t(StoredChannels(layout, C, e));
}

// The channel stored element i of a padded layout holds (C or more for a
// padding lane); -1 for the dense layouts.
inline int ChannelOfElement(uarm::EArmCNNLayoutKind layout, size_t i, int S, int C, int e) {
    if (layout == kNSCc4) return int(i % size_t(StoredChannels(layout, C, e)));
    if (layout == kNCScB) {
        const int B = 16 / e, Cb = (C + B - 1) / B;
        return int((i / (size_t(B) * S)) % size_t(Cb)) * B + int(i % size_t(B));
    }
    return -1;
}

// Index of element (n, s, c) in a buffer of `layout`.
inline size_t ElementIndex(uarm::EArmCNNLayoutKind layout, int n, int s, int c, int S, int C, int e) {
    switch (layout) {
    case uarm::ArmCNNLayoutKindNCS: return (size_t(n) * C + c) * S + s;
    case uarm::ArmCNNLayoutKindNCScB: {
        const int B = 16 / e, Cb = (C + B - 1) / B;
        return ((size_t(n) * Cb + c / B) * S + s) * B + c % B;
    }
    default: return (size_t(n) * S + s) * StoredChannels(layout, C, e) + c;
    }
}

// The dense N x S x C tensor `nsc` (elements of e bytes) written in `layout`
// by the tensor-operation helpers; padding lanes are zero.
inline std::vector<uint8_t> PlaceInLayout(const std::vector<uint8_t>& nsc, uarm::EArmCNNLayoutKind layout, int N, int S,
                                          int C, int e) {
    std::vector<uint8_t> out(LayoutElements(layout, N, S, C, e) * size_t(e));
    if (out.empty()) return out;
    const int sizes[3] = {N, S, C}, toPlanes[3] = {0, 2, 1};
    switch (layout) {
    case uarm::ArmCNNLayoutKindNSC: out = nsc; break;
    case uarm::ArmCNNLayoutKindNCS:
        EXPECT_TRUE(TransposeTensor(out.data(), nsc.data(), 3, sizes, toPlanes, size_t(e)));
        break;
    case uarm::ArmCNNLayoutKindNCScB: {
        std::vector<uint8_t> ncs(nsc.size());
        EXPECT_TRUE(TransposeTensor(ncs.data(), nsc.data(), 3, sizes, toPlanes, size_t(e)));
        EXPECT_TRUE(NCS2NCScB(16 / e, out.data(), ncs.data(), N, C, S, size_t(e)));
        break;
    }
    case uarm::ArmCNNLayoutKindNSCc4: EXPECT_TRUE(NSC2NSCcB(4, out.data(), nsc.data(), N, S, C, size_t(e))); break;
    }
    return out;
}

// Random element bits with NaN payloads, infinities and negative zeros mixed
// in (for 2- and 4-byte elements).
inline std::vector<uint8_t> RandomElementBytes(size_t count, int e, std::mt19937& rng) {
    std::vector<uint8_t> bytes(count * size_t(e));
    for (auto& b : bytes) b = uint8_t(rng());
    const uint32_t specials32[] = {0x7FC01234u, 0xFF800001u, 0x80000000u, 0x7F800000u, 0x7FBFFFFFu};
    const uint16_t specials16[] = {0x7E01u, 0xFC01u, 0x8000u, 0x7C00u, 0x7D55u};
    for (size_t i = 0; i < count; i += 3) {
        if (e == 4) std::memcpy(&bytes[i * 4], &specials32[(i / 3) % 5], 4);
        if (e == 2) std::memcpy(&bytes[i * 2], &specials16[(i / 3) % 5], 2);
    }
    return bytes;
}

class ReLayoutTester : public ArmPPTester<ReLayoutTester> {
public:
    ReLayoutTester& Shape(int N, int S, int C) {
        mN = N;
        mS = S;
        mC = C;
        return *this;
    }
    ReLayoutTester& ElemSize(int e) {
        mE = e;
        return *this;
    }
    ReLayoutTester& From(uarm::EArmCNNLayoutKind layout) {
        mFrom = layout;
        return *this;
    }
    ReLayoutTester& To(uarm::EArmCNNLayoutKind layout) {
        mTo = layout;
        return *this;
    }
    // Scratch allocators of the execution context (default: one per thread).
    ReLayoutTester& Allocators(int count) {
        mAllocators = count;
        return *this;
    }

    std::string Describe() const {
        std::ostringstream os;
        os << LayoutName(mTo) << " from " << LayoutName(mFrom) << ", N " << mN << ", S " << mS << ", C " << mC << ", "
           << mE << "-byte elements";
        return CaseName(os.str());
    }

    // Runs the case and checks it; returns the destination bytes.
    std::vector<uint8_t> Test() const {
        SCOPED_TRACE(Describe());
        std::mt19937 rng = Rng();
        const std::vector<uint8_t> nsc = RandomElementBytes(size_t(mN) * mS * mC, mE, rng);
        // The source in its layout, padding lanes filled with junk.
        std::vector<uint8_t> src = PlaceInLayout(nsc, mFrom, mN, mS, mC, mE);
        for (size_t i = 0; i < src.size() / size_t(mE); ++i) {
            if (ChannelOfElement(mFrom, i, mS, mC, mE) >= mC) std::memset(&src[i * mE], 0x7F, size_t(mE));
        }
        std::vector<uint8_t> want;
        if (mFrom == mTo) {
            want = src;
        } else {
            want = PlaceInLayout(nsc, mTo, mN, mS, mC, mE);
            for (size_t i = 0; i < want.size() / size_t(mE); ++i) {
                if (mTo == kNSCc4 && ChannelOfElement(mTo, i, mS, mC, mE) >= mC)
                    std::memset(&want[i * mE], kPrefill, size_t(mE));
            }
        }
        GuardedBuffer<uint8_t> got(LayoutElements(mTo, mN, mS, mC, mE) * size_t(mE), kPrefill);
        ArmPPContexts contexts = Contexts();
        if (mAllocators > 0) contexts.execution.mWsAllocator = KvMemory::MtWorkspaceAllocator(mAllocators);
        const int threads = static_cast<int>(contexts.creation.mDeviceConfig.mThreadCount);
        uarm::ArmCNNReLayout2D(contexts.execution, got.data(), mTo, src.empty() ? nullptr : src.data(), mFrom, mN, mS,
                               mC, mE, threads);
        EXPECT_TRUE(got.GuardsIntact("destination"));
        std::vector<uint8_t> bytes = got.values();
        for (size_t i = 0; i < want.size(); ++i) {
            if (bytes[i] != want[i]) {
                ADD_FAILURE() << "element " << i / size_t(mE) << " (byte " << i % size_t(mE) << "), channel slot "
                              << ChannelOfElement(mTo, i / size_t(mE), mS, mC, mE) << ": want 0x" << std::hex
                              << int(want[i]) << ", got 0x" << int(bytes[i]);
                break;
            }
        }
        return bytes;
    }

    static constexpr uint8_t kPrefill = 0xAB;

private:
    int mN = 1, mS = 1, mC = 1, mE = 4;
    uarm::EArmCNNLayoutKind mFrom = kNCS, mTo = kNSC;
    int mAllocators = 0;
};

} // namespace test
} // namespace kova
