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
//
// With Types(to, from) the case converts too (fp32 <-> fp16, float <-> int8
// with the Quant range and parameter):
//
//   ReLayoutTester().Shape(1, 9, 6).Types(kF16, kF32).From(NCScB).To(NCScB).Test();
//
// The reference is the dense tensor converted by uarm::ArmCNNConvert (itself
// checked against the quantisation rule and NumPy) and placed by the same
// helpers; equal layouts convert every stored value, padding included. Float
// source padding holds NaNs, int8 source padding 0x7F; an NCScB destination
// must hold +0.0 there (the zero point for int8 next to a float type), an
// NSCc4 destination its 0xAB unless PaddedBytesWritten() says the path
// defines them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/TensorOp/ToChannelBlocks.h"
#include "Foundation/TensorOp/ToTranspose.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"
#include "PP/ArmPP/ArmCNN/UArmCNNReLayout.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"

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

// The channel block width of NCScB for e-byte elements, unless `B` gives it
// (int8 data next to fp32 or fp16 takes the float type's width).
inline int BlockWidth(int e, int B) {
    return B > 0 ? B : 16 / e;
}

// Channels a position of `layout` stores, padding included.
inline int StoredChannels(uarm::EArmCNNLayoutKind layout, int C, int e, int B = 0) {
    if (layout == kNSCc4) return (C + 3) / 4 * 4;
    if (layout == kNCScB) {
        const int b = BlockWidth(e, B);
        return (C + b - 1) / b * b;
    }
    return C;
}

inline size_t LayoutElements(uarm::EArmCNNLayoutKind layout, int N, int S, int C, int e, int B = 0) {
    return size_t(N) * size_t(S) * size_t(StoredChannels(layout, C, e, B));
}

// The channel stored element i of a padded layout holds (C or more for a
// padding lane); -1 for the dense layouts.
inline int ChannelOfElement(uarm::EArmCNNLayoutKind layout, size_t i, int S, int C, int e, int blockWidth = 0) {
    if (layout == kNSCc4) return int(i % size_t(StoredChannels(layout, C, e)));
    if (layout == kNCScB) {
        const int B = BlockWidth(e, blockWidth), Cb = (C + B - 1) / B;
        return int((i / (size_t(B) * S)) % size_t(Cb)) * B + int(i % size_t(B));
    }
    return -1;
}

// Index of element (n, s, c) in a buffer of `layout`.
inline size_t ElementIndex(uarm::EArmCNNLayoutKind layout, int n, int s, int c, int S, int C, int e,
                           int blockWidth = 0) {
    switch (layout) {
    case uarm::ArmCNNLayoutKindNCS: return (size_t(n) * C + c) * S + s;
    case uarm::ArmCNNLayoutKindNCScB: {
        const int B = BlockWidth(e, blockWidth), Cb = (C + B - 1) / B;
        return ((size_t(n) * Cb + c / B) * S + s) * B + c % B;
    }
    default: return (size_t(n) * S + s) * StoredChannels(layout, C, e) + c;
    }
}

// The dense N x S x C tensor `nsc` (elements of e bytes) written in `layout`
// by the tensor-operation helpers; padding lanes are zero.
inline std::vector<uint8_t> PlaceInLayout(const std::vector<uint8_t>& nsc, uarm::EArmCNNLayoutKind layout, int N, int S,
                                          int C, int e, int blockWidth = 0) {
    std::vector<uint8_t> out(LayoutElements(layout, N, S, C, e, blockWidth) * size_t(e));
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
        EXPECT_TRUE(NCS2NCScB(BlockWidth(e, blockWidth), out.data(), ncs.data(), N, C, S, size_t(e)));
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

// Element types of a converting relayout; kRaw: the same-type relayout of
// ElemSize bytes.
enum class ReLayoutElem { kRaw, kF32, kF16, kI8 };
constexpr ReLayoutElem kF32 = ReLayoutElem::kF32;
constexpr ReLayoutElem kF16 = ReLayoutElem::kF16;
constexpr ReLayoutElem kI8 = ReLayoutElem::kI8;

inline int ElemBytes(ReLayoutElem t) {
    return t == kF32 ? 4 : t == kF16 ? 2 : 1;
}
inline const char* ElemName(ReLayoutElem t) {
    return t == kF32 ? "fp32" : t == kF16 ? "fp16" : t == kI8 ? "int8" : "raw";
}

// count converted values from `from` to `to` by the element conversions.
inline std::vector<uint8_t> ConvertElements(ReLayoutElem to, ReLayoutElem from, const std::vector<uint8_t>& src,
                                            size_t count, const uarm::ArmPPQuantRange& range,
                                            const uarm::ArmPPAsymmQuantParam& param) {
    std::vector<uint8_t> out(count * size_t(ElemBytes(to)));
    if (count == 0) return out;
    uarm::ExecutionContext ctx;
    const int n = int(count);
    using Half = KvFloat::Float16;
    void* d = out.data();
    const void* s = src.data();
    if (to == kF16 && from == kF32) uarm::ArmCNNConvert(ctx, static_cast<Half*>(d), static_cast<const float*>(s), n, 1);
    if (to == kF32 && from == kF16) uarm::ArmCNNConvert(ctx, static_cast<float*>(d), static_cast<const Half*>(s), n, 1);
    if (to == kI8 && from == kF32)
        uarm::ArmCNNConvert(ctx, static_cast<signed char*>(d), static_cast<const float*>(s), n, range, param, 1);
    if (to == kI8 && from == kF16)
        uarm::ArmCNNConvert(ctx, static_cast<signed char*>(d), static_cast<const Half*>(s), n, range, param, 1);
    if (to == kF32 && from == kI8)
        uarm::ArmCNNConvert(ctx, static_cast<float*>(d), static_cast<const signed char*>(s), n, range, param, 1);
    if (to == kF16 && from == kI8)
        uarm::ArmCNNConvert(ctx, static_cast<Half*>(d), static_cast<const signed char*>(s), n, range, param, 1);
    return out;
}

// Random values of a type: floats in [-80, 80] with infinities, a NaN,
// negative zero, fp16 overflow and underflow (70000, 1e-8, 6e-8) mixed in;
// fp16 values the same through the half conversion; int8 random bytes.
inline std::vector<uint8_t> RandomTypedValues(ReLayoutElem t, size_t count, std::mt19937& rng) {
    std::vector<uint8_t> bytes(count * size_t(ElemBytes(t)));
    kova::test::UniformFloat uniform(-80.0f, 80.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {inf, -inf, std::numeric_limits<float>::quiet_NaN(), -0.0f, 70000.0f, 1e-8f, 6e-8f};
    for (size_t i = 0; i < count; ++i) {
        float v = uniform(rng);
        if (i % 5 == 2) v = specials[(i / 5) % 7];
        if (t == kF32) std::memcpy(&bytes[4 * i], &v, 4);
        if (t == kF16) {
            const uint16_t h = KvFloat::FloatToHalfBits(v);
            std::memcpy(&bytes[2 * i], &h, 2);
        }
        if (t == kI8) bytes[i] = uint8_t(rng());
    }
    return bytes;
}

// Whether the e bytes at p and q are the same element: equal bits, or both
// NaN for floats (a payload may change in a conversion).
inline bool SameElement(ReLayoutElem t, const uint8_t* p, const uint8_t* q) {
    if (std::memcmp(p, q, size_t(ElemBytes(t))) == 0) return true;
    if (t == kF32) {
        float a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, q, 4);
        return std::isnan(a) && std::isnan(b);
    }
    if (t == kF16) {
        uint16_t a, b;
        std::memcpy(&a, p, 2);
        std::memcpy(&b, q, 2);
        return (a & 0x7FFF) > 0x7C00 && (b & 0x7FFF) > 0x7C00;
    }
    return false;
}

// A relayout's destination and source layouts.
struct ReLayoutRoute {
    uarm::EArmCNNLayoutKind to, from;
};

// Expects all-zero bits (+0.0, or a zero byte pattern) in lanes firstLane to
// the last of channel block `block` at each of the S positions of the first
// image of an NCScB buffer of elemBytes-byte elements (16 bytes a block).
inline void ExpectZeroBlockLanes(const std::vector<uint8_t>& got, int elemBytes, int block, int S, int firstLane) {
    const int lanes = 16 / elemBytes;
    for (int s = 0; s < S; ++s)
        for (int lane = firstLane; lane < lanes; ++lane) {
            uint32_t bits = 0;
            std::memcpy(&bits, &got[((size_t(block) * S + s) * lanes + lane) * elemBytes], elemBytes);
            EXPECT_EQ(bits, 0u) << "position " << s << ", lane " << lane;
        }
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

    // A converting relayout from `from` elements to `to` elements.
    ReLayoutTester& Types(ReLayoutElem to, ReLayoutElem from) {
        mToType = to;
        mFromType = from;
        return *this;
    }
    // The range and parameter of the int8 side.
    ReLayoutTester& Quant(uarm::ArmPPQuantRange range, uarm::ArmPPAsymmQuantParam param) {
        mRange = range;
        mParam = param;
        return *this;
    }
    // Every source value is x (given as fp32; converted to the source type).
    ReLayoutTester& Fill(float x) {
        mFill = true;
        mFillValue = x;
        return *this;
    }
    // The source's padding lanes hold +0.0 (or the zero point) instead of NaN.
    ReLayoutTester& ZeroSourcePadding() {
        mZeroSourcePadding = true;
        return *this;
    }
    // The path defines the padding bytes of an NSCc4 destination: they are
    // left to the caller's checks.
    ReLayoutTester& PaddedBytesWritten() {
        mPaddedBytesWritten = true;
        return *this;
    }

    std::string Describe() const {
        std::ostringstream os;
        os << LayoutName(mTo) << " from " << LayoutName(mFrom) << ", N " << mN << ", S " << mS << ", C " << mC << ", ";
        if (mToType == ReLayoutElem::kRaw) {
            os << mE << "-byte elements";
        } else {
            os << ElemName(mToType) << " from " << ElemName(mFromType) << " (bits " << mRange.BitDepth
               << (mRange.NarrowRange ? " narrow" : "") << ", scale " << mParam.Scale << ", zero point "
               << int(mParam.ZeroPoint) << ")";
        }
        return CaseName(os.str());
    }

    // Runs the case and checks it; returns the destination bytes.
    std::vector<uint8_t> Test() const {
        if (mToType != ReLayoutElem::kRaw) return TestConverting();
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
    // The NCScB block width of a side: a float's own, int8 the other side's.
    int SideBlockWidth(ReLayoutElem t, ReLayoutElem other) const { return 16 / ElemBytes(t == kI8 ? other : t); }

    std::vector<uint8_t> SourceValues(std::mt19937& rng, size_t count) const {
        if (!mFill) return RandomTypedValues(mFromType, count, rng);
        std::vector<uint8_t> one(4);
        std::memcpy(one.data(), &mFillValue, 4);
        std::vector<uint8_t> converted = one;
        if (mFromType == kF16) converted = ConvertElements(kF16, kF32, one, 1, mRange, mParam);
        if (mFromType == kI8) converted = ConvertElements(kI8, kF32, one, 1, mRange, mParam);
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), converted.begin(), converted.end());
        return bytes;
    }

    void Run(ArmPPContexts& contexts, uint8_t* dst, const uint8_t* src, int threads) const {
        using Half = KvFloat::Float16;
        uarm::ExecutionContext& ctx = contexts.execution;
        const auto to = mToType, from = mFromType;
        if (to == kF16 && from == kF32)
            uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<Half*>(dst), mTo, reinterpret_cast<const float*>(src), mFrom,
                                   mN, mS, mC, threads);
        if (to == kF32 && from == kF16)
            uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<float*>(dst), mTo, reinterpret_cast<const Half*>(src), mFrom,
                                   mN, mS, mC, threads);
        if (to == kI8 && from == kF32)
            uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<signed char*>(dst), mTo, reinterpret_cast<const float*>(src),
                                   mFrom, mN, mS, mC, mRange, mParam, threads);
        if (to == kI8 && from == kF16)
            uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<signed char*>(dst), mTo, reinterpret_cast<const Half*>(src),
                                   mFrom, mN, mS, mC, mRange, mParam, threads);
        if (to == kF32 && from == kI8)
            uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<float*>(dst), mTo, reinterpret_cast<const signed char*>(src),
                                   mFrom, mN, mS, mC, mRange, mParam, threads);
        if (to == kF16 && from == kI8)
            uarm::ArmCNNReLayout2D(ctx, reinterpret_cast<Half*>(dst), mTo, reinterpret_cast<const signed char*>(src),
                                   mFrom, mN, mS, mC, mRange, mParam, threads);
    }

    std::vector<uint8_t> TestConverting() const {
        SCOPED_TRACE(Describe());
        const int es = ElemBytes(mFromType), ed = ElemBytes(mToType);
        const int Bs = SideBlockWidth(mFromType, mToType), Bd = SideBlockWidth(mToType, mFromType);
        std::mt19937 rng = Rng();
        const size_t count = size_t(mN) * mS * mC;
        const std::vector<uint8_t> nsc = SourceValues(rng, count);
        // The source in its layout, padding lanes NaN (floats), 0x7F (int8)
        // or zero.
        std::vector<uint8_t> src = PlaceInLayout(nsc, mFrom, mN, mS, mC, es, Bs);
        const uint32_t nan32 = 0x7FC01234u;
        const uint16_t nan16 = 0x7E01u;
        const std::vector<uint8_t> zero(4, 0);
        const std::vector<uint8_t> zeroCode = ConvertElements(kI8, kF32, zero, 1, mRange, mParam); // +0.0 quantised
        for (size_t i = 0; i < src.size() / size_t(es); ++i) {
            if (ChannelOfElement(mFrom, i, mS, mC, es, Bs) < mC) continue;
            uint8_t* p = &src[i * es];
            if (mZeroSourcePadding) {
                std::memset(p, 0, size_t(es));
                if (mFromType == kI8) p[0] = zeroCode[0];
            } else if (mFromType == kF32) {
                std::memcpy(p, &nan32, 4);
            } else if (mFromType == kF16) {
                std::memcpy(p, &nan16, 2);
            } else {
                p[0] = 0x7F;
            }
        }
        std::vector<uint8_t> want;
        std::vector<bool> skip;
        const bool blockRepacking = mFrom == kNCScB && mFromType != kI8 && mToType != kI8;
        if (mFrom == mTo && !blockRepacking) {
            want = ConvertElements(mToType, mFromType, src, src.size() / size_t(es), mRange, mParam);
        } else {
            const std::vector<uint8_t> converted = ConvertElements(mToType, mFromType, nsc, count, mRange, mParam);
            want = PlaceInLayout(converted, mTo, mN, mS, mC, ed, Bd);
            for (size_t i = 0; i < want.size() / size_t(ed); ++i) {
                if (ChannelOfElement(mTo, i, mS, mC, ed, Bd) < mC) continue;
                if (mTo == kNSCc4) std::memset(&want[i * ed], kPrefill, size_t(ed));
                if (mTo == kNCScB && mToType == kI8) want[i] = zeroCode[0];
            }
        }
        skip.assign(want.size() / size_t(ed), false);
        if (mTo == kNSCc4 && mPaddedBytesWritten) {
            for (size_t i = 0; i < skip.size(); ++i) skip[i] = ChannelOfElement(mTo, i, mS, mC, ed, Bd) >= mC;
        }
        GuardedBuffer<uint8_t> got(want.size(), kPrefill);
        ArmPPContexts contexts = Contexts();
        if (mAllocators > 0) contexts.execution.mWsAllocator = KvMemory::MtWorkspaceAllocator(mAllocators);
        const int threads = static_cast<int>(contexts.creation.mDeviceConfig.mThreadCount);
        Run(contexts, got.data(), src.empty() ? nullptr : src.data(), threads);
        EXPECT_TRUE(got.GuardsIntact("destination"));
        std::vector<uint8_t> bytes = got.values();
        for (size_t i = 0; i < skip.size(); ++i) {
            if (skip[i] || SameElement(mToType, &bytes[i * ed], &want[i * ed])) continue;
            std::ostringstream wantHex, gotHex;
            for (int k = ed - 1; k >= 0; --k) {
                wantHex << std::hex << (want[i * ed + k] >> 4) << (want[i * ed + k] & 15);
                gotHex << std::hex << (bytes[i * ed + k] >> 4) << (bytes[i * ed + k] & 15);
            }
            ADD_FAILURE() << "element " << i << ", channel slot " << ChannelOfElement(mTo, i, mS, mC, ed, Bd)
                          << ": want 0x" << wantHex.str() << ", got 0x" << gotHex.str();
            break;
        }
        return bytes;
    }

    int mN = 1, mS = 1, mC = 1, mE = 4;
    uarm::EArmCNNLayoutKind mFrom = kNCS, mTo = kNSC;
    int mAllocators = 0;
    ReLayoutElem mToType = ReLayoutElem::kRaw, mFromType = ReLayoutElem::kRaw;
    uarm::ArmPPQuantRange mRange{8, false};
    uarm::ArmPPAsymmQuantParam mParam{0.5f, 3};
    bool mFill = false, mZeroSourcePadding = false, mPaddedBytesWritten = false;
    float mFillValue = 0.0f;
};

} // namespace test
} // namespace kova
