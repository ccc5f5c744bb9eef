#pragma once

// ResizeTester: runs one resize member (fp32 or fp16 channel blocks, fp32
// channel-last, int8 channel groups of four) on guarded buffers and compares
// every output element, bit for bit, with a scalar model: coordinate tables
// computed per axis in double precision and the member's blends, written
// lane by lane (std::fma for the float forms, half arithmetic rounded once
// from double for fp16, the 12-bit fixed-point forms for int8):
//
//   ResizeTester().Member(ResizeMember::F32Blocked).Bilinear().AlignCorners()
//       .Shape(1, 5, 7, 6).Out(9, 13).Threads(2).Test();
//
// Every layout is seen as planes of H x W pixels of `lanes` elements: one
// plane per (image, block) for the blocked members (the padding lanes hold
// random values and are resampled like the others), one per image with C
// (fp32) or C4 (int8) lanes for the channel-last members.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNResize2D.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace test {

enum class ResizeMember { F32Blocked, F16Blocked, F32ChannelLast, I8Grouped };

inline const char* ResizeMemberName(ResizeMember m) {
    switch (m) {
    case ResizeMember::F32Blocked: return "fp32 NCScB";
    case ResizeMember::F16Blocked: return "fp16 NCScB";
    case ResizeMember::F32ChannelLast: return "fp32 NSC";
    case ResizeMember::I8Grouped: return "int8 NSCc4";
    }
    return "?";
}

inline int ResizeElementSize(ResizeMember m) {
    return m == ResizeMember::F16Blocked ? 2 : m == ResizeMember::I8Grouped ? 1 : 4;
}

// Planes and lanes of an N x C tensor in the member's layout.
struct ResizeGeometry {
    int planes, lanes;
};
inline ResizeGeometry ResizeGeometryOf(ResizeMember m, int N, int C) {
    switch (m) {
    case ResizeMember::F32Blocked: return {N * ((C + 3) / 4), 4};
    case ResizeMember::F16Blocked: return {N * ((C + 7) / 8), 8};
    case ResizeMember::F32ChannelLast: return {N, C};
    case ResizeMember::I8Grouped: return {N, (C + 3) / 4 * 4};
    }
    return {0, 0};
}

// The model's coordinate tables of one axis, written from the rules:
// scale = (in - a) / (out - a), a = 1 only with aligned corners and out > 1.
struct ResizeAxisModel {
    std::vector<int> nearest, index;
    std::vector<double> weight; // bilinear, in double: the member converts once
    double scale = 0;

    ResizeAxisModel(int in, int out, bool alignCorners, bool halfPixel) {
        const int a = alignCorners && out > 1 ? 1 : 0;
        scale = double(in - a) / double(out - a);
        for (int i = 0; i < out; ++i) {
            const double p = halfPixel ? (i + 0.5) * scale : i * scale;
            long long k = (long long)(alignCorners ? std::round(p) : std::floor(p));
            k = std::min<long long>(k, in - 1);
            if (halfPixel) k = std::max<long long>(k, 0);
            nearest.push_back(int(k));
            const double x = halfPixel ? std::fma(i + 0.5, scale, -0.5) : i * scale;
            const double lo = std::floor(x);
            if (in == 1 || lo < 0) {
                index.push_back(0);
                weight.push_back(0);
            } else if (lo + 1 < in) {
                index.push_back(int(lo));
                weight.push_back(x - lo);
            } else {
                index.push_back(in - 2);
                weight.push_back(1);
            }
        }
    }
};

// Half arithmetic of the model: each operation rounded once to half from its
// double result (exact for a difference, one rounding of the fused form).
inline uint16_t HalfSub(uint16_t c, uint16_t a) {
    return KvFloat::DoubleToHalfBits(double(KvFloat::HalfBitsToFloat(c)) - double(KvFloat::HalfBitsToFloat(a)));
}
inline uint16_t HalfFma(uint16_t a, uint16_t d, uint16_t w) {
    return KvFloat::DoubleToHalfBits(std::fma(double(KvFloat::HalfBitsToFloat(d)), double(KvFloat::HalfBitsToFloat(w)),
                                              double(KvFloat::HalfBitsToFloat(a))));
}

// The int8 fixed-point steps: weights in 1/4096, horizontal values with 8
// fractional bits, and the two vertical forms.
inline int16_t ResizeFixedWeight(double w) {
    return int16_t(std::trunc(std::fma(float(w), 4096.0f, 0.5f)));
}
inline int ResizeFixedHorizontal(int a, int c, int w) {
    return (a * 4096 + (c - a) * w + 8) >> 4;
}
inline int ResizeFormA(int t, int u, int wy) {
    const int p = (t * (4096 - wy) + (1 << 14)) >> 15;
    const int q = (u * wy + (1 << 14)) >> 15;
    return (p + q + 16) >> 5;
}
inline int ResizeFormB(int t, int u, int wy) {
    return (t * 4096 + (u - t) * wy + (1 << 19)) >> 20;
}

class ResizeTester : public ArmPPTester<ResizeTester> {
public:
    struct Result {
        std::vector<uint8_t> src, got;
        bool executed = false;
        size_t scratchPeak = 0;  // bytes allocator 0 held at most
        size_t scratchInUse = 0; // bytes it still holds after Execute
    };

    ResizeTester() { Range(-4.f, 4.f); }

    ResizeTester& Member(ResizeMember m) {
        mMember = m;
        if (m == ResizeMember::F16Blocked) Features(uarm::CPUFeatureNeon | uarm::CPUFeatureFP16);
        return *this;
    }
    ResizeTester& Nearest() {
        mKind = 0;
        return *this;
    }
    ResizeTester& Bilinear() {
        mKind = 1;
        return *this;
    }
    ResizeTester& AlignCorners(bool on = true) {
        mAlignCorners = on;
        return *this;
    }
    ResizeTester& HalfPixel(bool on = true) {
        mHalfPixel = on;
        return *this;
    }
    ResizeTester& Shape(int N, int inH, int inW, int C) {
        mN = N;
        mInH = inH;
        mInW = inW;
        mC = C;
        return *this;
    }
    ResizeTester& Out(int outH, int outW) {
        mOutH = outH;
        mOutW = outW;
        return *this;
    }
    // Runs on this source instead of random data (bytes of the layout).
    ResizeTester& Source(const std::vector<uint8_t>& src) {
        mSource = src;
        return *this;
    }

    std::string What() const {
        std::ostringstream os;
        os << ResizeMemberName(mMember) << (mKind == 0 ? " nearest" : " bilinear")
           << (mAlignCorners ? " alignCorners" : "") << (mHalfPixel ? " halfPixel" : "") << ", N " << mN << ", " << mInH
           << "x" << mInW << " -> " << mOutH << "x" << mOutW << ", C " << mC;
        return os.str();
    }

    // The source bytes of the case: random values of the member's type.
    std::vector<uint8_t> Data() const {
        if (!mSource.empty()) return mSource;
        const ResizeGeometry g = ResizeGeometryOf(mMember, mN, mC);
        const size_t count = size_t(g.planes) * mInH * mInW * g.lanes;
        std::mt19937 rng = Rng();
        std::vector<uint8_t> bytes(count * size_t(ResizeElementSize(mMember)));
        if (bytes.empty()) return bytes;
        if (mMember == ResizeMember::I8Grouped) {
            for (auto& b : bytes) b = uint8_t(rng());
        } else if (mMember == ResizeMember::F16Blocked) {
            const auto v = RandomValues<KvFloat::Float16>(count, rng);
            std::memcpy(bytes.data(), v.data(), bytes.size());
        } else {
            const auto v = RandomValues<float>(count, rng);
            std::memcpy(bytes.data(), v.data(), bytes.size());
        }
        return bytes;
    }

    // Creates the member and runs it on Data() into a guarded, pre-filled
    // output; Create must succeed.
    Result Run() const {
        Result r;
        r.src = Data();
        const ResizeGeometry g = ResizeGeometryOf(mMember, mN, mC);
        const int e = ResizeElementSize(mMember);
        GuardedBuffer<uint8_t> out(size_t(g.planes) * mOutH * mOutW * g.lanes * e, kPrefill);
        ArmPPContexts contexts = Contexts();
        const void* src = r.src.data();
        void* dst = out.data();
        switch (mMember) {
        case ResizeMember::F32Blocked: {
            uarm::ArmCNNResize2D<float, 4> resize;
            EXPECT_TRUE(resize.Create(contexts.creation, mKind, mAlignCorners, mHalfPixel, mN, mInH, mInW, mC, 4, mOutH,
                                      mOutW));
            r.executed = resize.Execute(contexts.execution, mN, mInH, mInW, mOutH, mOutW,
                                        static_cast<const float*>(src), static_cast<float*>(dst));
            break;
        }
        case ResizeMember::F16Blocked: {
            uarm::ArmCNNResize2D<KvFloat::Float16, 4> resize;
            EXPECT_TRUE(resize.Create(contexts.creation, mKind, mAlignCorners, mHalfPixel, mN, mInH, mInW, mC, 8, mOutH,
                                      mOutW));
            r.executed = resize.Execute(contexts.execution, mN, mInH, mInW, mOutH, mOutW,
                                        static_cast<const KvFloat::Float16*>(src), static_cast<KvFloat::Float16*>(dst));
            break;
        }
        case ResizeMember::F32ChannelLast: {
            uarm::ArmCNNResize2D<float, 1> resize;
            EXPECT_TRUE(
                resize.Create(contexts.creation, mKind, mAlignCorners, mHalfPixel, mN, mInH, mInW, mC, mOutH, mOutW));
            r.executed = resize.Execute(contexts.execution, mN, mInH, mInW, mOutH, mOutW,
                                        static_cast<const float*>(src), static_cast<float*>(dst));
            break;
        }
        case ResizeMember::I8Grouped: {
            uarm::ArmCNNResize2D<signed char, 2> resize;
            EXPECT_TRUE(
                resize.Create(contexts.creation, mKind, mAlignCorners, mHalfPixel, mN, mInH, mInW, mC, mOutH, mOutW));
            r.executed = resize.Execute(contexts.execution, mN, mInH, mInW, mOutH, mOutW,
                                        static_cast<const signed char*>(src), static_cast<signed char*>(dst));
            break;
        }
        }
        EXPECT_TRUE(out.GuardsIntact("output"));
        const auto& arena = contexts.execution.mWsAllocator[0].GeneralArena();
        r.scratchPeak = arena.GetPeakUsedSize();
        r.scratchInUse = arena.GetTotalUsedSize();
        r.got = out.values();
        return r;
    }

    // The model's output bytes for `src`.
    std::vector<uint8_t> Model(const std::vector<uint8_t>& src) const {
        const ResizeGeometry g = ResizeGeometryOf(mMember, mN, mC);
        const int e = ResizeElementSize(mMember);
        std::vector<uint8_t> out(size_t(g.planes) * mOutH * mOutW * g.lanes * e);
        const ResizeAxisModel xs(mInW, mOutW, mAlignCorners, mHalfPixel), ys(mInH, mOutH, mAlignCorners, mHalfPixel);
        auto at = [&](int plane, int y, int x, int l, int H, int W) {
            return ((size_t(plane) * H + y) * W + x) * g.lanes + l;
        };
        for (int p = 0; p < g.planes; ++p)
            for (int y = 0; y < mOutH; ++y)
                for (int x = 0; x < mOutW; ++x)
                    for (int l = 0; l < g.lanes; ++l) {
                        const size_t o = at(p, y, x, l, mOutH, mOutW) * e;
                        if (mKind == 0) {
                            std::memcpy(&out[o], &src[at(p, ys.nearest[y], xs.nearest[x], l, mInH, mInW) * e], e);
                            continue;
                        }
                        const int r = ys.index[y], r1 = std::min(r + 1, mInH - 1);
                        const int i = xs.index[x], i1 = std::min(i + 1, mInW - 1);
                        const size_t ia = at(p, r, i, l, mInH, mInW), ie = at(p, r, i1, l, mInH, mInW);
                        const size_t id = at(p, r1, i, l, mInH, mInW), ig = at(p, r1, i1, l, mInH, mInW);
                        BlendModel(src, ia, ie, id, ig, xs.weight[x], ys.weight[y], ys.scale, x, l, g.lanes, &out[o]);
                    }
        return out;
    }

    // Runs the case and checks every element against the model.
    Result Test() const {
        SCOPED_TRACE(CaseName(What()));
        Result r = Run();
        EXPECT_TRUE(r.executed);
        EXPECT_EQ(r.scratchInUse, 0u) << "scratch not given back";
        const std::vector<uint8_t> want = Model(r.src);
        const ResizeGeometry g = ResizeGeometryOf(mMember, mN, mC);
        const int e = ResizeElementSize(mMember);
        for (size_t k = 0; k < want.size(); k += e) {
            if (std::memcmp(&want[k], &r.got[k], e) != 0) {
                const size_t idx = k / e;
                const int l = int(idx % g.lanes), x = int(idx / g.lanes % mOutW),
                          y = int(idx / g.lanes / mOutW % mOutH);
                const int p = int(idx / g.lanes / mOutW / mOutH);
                ADD_FAILURE() << "plane " << p << ", y " << y << ", x " << x << ", lane " << l << ": want "
                              << Show(&want[k]) << ", got " << Show(&r.got[k]);
                break;
            }
        }
        return r;
    }

    ResizeMember GetMember() const { return mMember; }

    static constexpr uint8_t kPrefill = 0xAB;

private:
    std::string Show(const uint8_t* p) const {
        std::ostringstream os;
        if (mMember == ResizeMember::I8Grouped) {
            os << int(int8_t(*p));
        } else if (mMember == ResizeMember::F16Blocked) {
            uint16_t h;
            std::memcpy(&h, p, 2);
            os << KvFloat::HalfBitsToFloat(h) << " (0x" << std::hex << h << ")";
        } else {
            float f;
            std::memcpy(&f, p, 4);
            os.precision(9);
            os << f;
        }
        return os.str();
    }

    void BlendModel(const std::vector<uint8_t>& src, size_t ia, size_t ie, size_t id, size_t ig, double wx, double wy,
                    double scaleH, int x, int lane, int lanes, uint8_t* out) const {
        if (mMember == ResizeMember::I8Grouped) {
            const auto v = [&](size_t k) { return int(int8_t(src[k])); };
            const int wxq = ResizeFixedWeight(wx), wyq = ResizeFixedWeight(wy);
            const int t = ResizeFixedHorizontal(v(ia), v(ie), wxq), u = ResizeFixedHorizontal(v(id), v(ig), wxq);
            // Form A for whole groups of 8: pixels along the row when a pixel
            // is 4 channels, channels within the pixel otherwise.
            const bool formA = lanes == 4 ? x < mOutW / 8 * 8 : lane < lanes / 8 * 8;
            *out = uint8_t(formA ? ResizeFormA(t, u, wyq) : ResizeFormB(t, u, wyq));
            return;
        }
        if (mMember == ResizeMember::F16Blocked) {
            const auto h = [&](size_t k) {
                uint16_t b;
                std::memcpy(&b, &src[k * 2], 2);
                return b;
            };
            const uint16_t hx = KvFloat::DoubleToHalfBits(wx), hy = KvFloat::DoubleToHalfBits(wy);
            const uint16_t top = HalfFma(h(ia), HalfSub(h(ie), h(ia)), hx);
            const uint16_t bottom = HalfFma(h(id), HalfSub(h(ig), h(id)), hx);
            const uint16_t o = HalfFma(top, HalfSub(bottom, top), hy);
            std::memcpy(out, &o, 2);
            return;
        }
        const auto f = [&](size_t k) {
            float v;
            std::memcpy(&v, &src[k * 4], 4);
            return v;
        };
        const float fx = float(wx), fy = float(wy);
        const float a = f(ia), c = f(ie), d = f(id), g = f(ig);
        const float top = std::fma(c - a, fx, a);
        float o;
        // The channel-last unbuffered variant (vertical scale above 1.5)
        // folds the bottom blend of its C mod 4 last channels into the
        // vertical step.
        const bool tail = mMember == ResizeMember::F32ChannelLast && scaleH > 1.5 && lane >= lanes / 4 * 4;
        if (tail) {
            o = std::fma(std::fma(g - d, fx, d - top), fy, top);
        } else {
            const float bottom = std::fma(g - d, fx, d);
            o = std::fma(bottom - top, fy, top);
        }
        std::memcpy(out, &o, 4);
    }

    ResizeMember mMember = ResizeMember::F32Blocked;
    int mKind = 0;
    bool mAlignCorners = false, mHalfPixel = false;
    int mN = 1, mInH = 1, mInW = 1, mC = 4, mOutH = 1, mOutW = 1;
    std::vector<uint8_t> mSource;
};

} // namespace test
} // namespace kova
