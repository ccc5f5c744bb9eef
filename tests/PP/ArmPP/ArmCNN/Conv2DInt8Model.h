#pragma once

// The int8 NSCc4 convolutions' test model, shared by the explicit- and
// implicit-GEMM tests: shapes, data drawn from the kernels' ranges, the base
// fields as the front fills them, and two independent results.
//
// The scalar integer model: the int32 sum (wrapping) of input code x weight
// code over the whole kernel window, a tap outside the image counting as the
// input zero point; then float(sum) * mult, + off (two roundings), to
// nearest with ties to even, saturated to [-128, 127] (7 bits: [-64, 63]);
// mult and off are the int8 GEMM's per-column requantisation constants of the
// channel's weights. Output padding channels hold the output zero point.
//
// The real-valued check: sIn * sW * sum (x - zIn) * w + bias in double,
// divided by sOut, rounded half to even, plus zOut, saturated. The design
// goes through float constants, so one code of difference is allowed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"
#include "PP/ArmPP/UArmPPQuant.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace test {
namespace conv_int8 {

using uarm::ArmPPAsymmQuantParam;
using uarm::ArmPPQuantRange;
using uarm::ArmPPSymmQuantParam;

inline int Ru4(int x) {
    return (x + 3) / 4 * 4;
}

struct ConvShape {
    int N, ih, iw, ic, oc, kh, kw;
    int sh = 1, sw = 1, dh = 1, dw = 1;
    int padT = 0, padB = 0, padL = 0, padR = 0;
    int g = 1;
    int OutH() const { return (ih + padT + padB - dh * (kh - 1) - 1) / sh + 1; }
    int OutW() const { return (iw + padL + padR - dw * (kw - 1) - 1) / sw + 1; }
    // Pixel sizes: with groups, channels per group are multiples of 4.
    int InPixel() const { return g == 1 ? Ru4(ic) : ic; }
    int OutPixel() const { return g == 1 ? Ru4(oc) : oc; }
};

inline std::string Describe(const ConvShape& s) {
    std::ostringstream os;
    os << "N " << s.N << ", in " << s.ih << "x" << s.iw << "x" << s.ic << ", oc " << s.oc << ", kernel " << s.kh << "x"
       << s.kw << ", stride " << s.sh << "x" << s.sw << ", dilation " << s.dh << "x" << s.dw << ", pads " << s.padT
       << "," << s.padB << "," << s.padL << "," << s.padR << ", g " << s.g;
    return os.str();
}

// The ranges of bit depth 8 or 7 that the kernels accept: full input, narrow
// weights, full output.
struct Ranges {
    ArmPPQuantRange in, w, out;
};
inline Ranges RangesOf(int bits) {
    return {{bits, false}, {bits, true}, {bits, false}};
}

// One operator's data, drawn from the ranges.
struct ConvData {
    std::vector<int8_t> src;
    std::vector<int8_t> weights;
    std::vector<float> bias;
    std::vector<ArmPPSymmQuantParam> wScales;
    ArmPPAsymmQuantParam inParam, outParam;
    bool hasBias = true;
};

inline ConvData MakeData(const ConvShape& s, const Ranges& r, int zIn, int zOut, bool hasBias, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> inDist(uarm::GetQuantMinValue(r.in), uarm::GetQuantMaxValue(r.in));
    std::uniform_int_distribution<int> wDist(uarm::GetQuantMinValue(r.w), uarm::GetQuantMaxValue(r.w));
    std::uniform_int_distribution<int> junk(-128, 127);
    kova::test::UniformFloat scaleDist(0.002f, 0.02f), biasDist(-2.0f, 2.0f);
    ConvData d;
    const int icpg = s.ic / s.g;
    d.src.resize(static_cast<size_t>(s.N) * s.ih * s.iw * s.InPixel());
    for (size_t i = 0; i < d.src.size(); ++i) {
        // Padding channels of a pixel may hold anything.
        const bool real = static_cast<int>(i % s.InPixel()) < s.ic;
        d.src[i] = static_cast<int8_t>(real ? inDist(rng) : junk(rng));
    }
    d.weights.resize(static_cast<size_t>(s.kh) * s.kw * icpg * s.oc);
    for (auto& v : d.weights) v = static_cast<int8_t>(wDist(rng));
    d.bias.resize(s.oc);
    for (auto& v : d.bias) v = biasDist(rng);
    d.wScales.resize(s.oc);
    for (auto& v : d.wScales) v.Scale = scaleDist(rng);
    d.inParam = {0.05f, static_cast<int8_t>(zIn)};
    // An output scale that spreads the sums over the output range.
    const double spread = std::sqrt(double(s.kh) * s.kw * icpg) * 0.05 * 0.011 * 40.0;
    d.outParam = {static_cast<float>(spread / (r.out.BitDepth == 7 ? 32.0 : 64.0)), static_cast<int8_t>(zOut)};
    d.hasBias = hasBias;
    return d;
}

// std::fmaf(mult, float(sum), off), to nearest with ties to even, saturated
// to int16, then to [-128, 127] (7 bits: [-64, 63]).
inline int8_t FusedRequantize(int32_t sum, float mult, float off, int bits) {
    const double v = std::nearbyint(double(std::fmaf(mult, float(sum), off)));
    const double lo = bits == 7 ? -64 : -128, hi = bits == 7 ? 63 : 127;
    return static_cast<int8_t>(std::min(std::max(std::min(std::max(v, -32768.0), 32767.0), lo), hi));
}

// The exact sums, requantised by the int8 GEMM's rule (see the top); with
// fusedEpilogue, as the depthwise path does: std::fmaf(mult, float(sum),
// off) in one rounding, then the same rounding and saturation.
inline std::vector<int8_t> ModelOutput(const ConvShape& s, const ConvData& d, int bits, bool fusedEpilogue = false) {
    const int oh = s.OutH(), ow = s.OutW(), icpg = s.ic / s.g, ocpg = s.oc / s.g;
    const int inPix = s.InPixel(), outPix = s.OutPixel();
    std::vector<float> mult(s.oc), off(s.oc);
    for (int gi = 0; gi < s.g; ++gi) {
        uarm::s8::ComputeRequantization(ocpg, s.kh * s.kw * icpg, d.weights.data() + gi * ocpg, s.oc, d.hasBias,
                                        d.bias.data() + gi * ocpg, d.inParam, d.wScales.data() + gi * ocpg, d.outParam,
                                        mult.data() + gi * ocpg, off.data() + gi * ocpg);
    }
    std::vector<int8_t> out(static_cast<size_t>(s.N) * oh * ow * outPix, d.outParam.ZeroPoint);
    for (int n = 0; n < s.N; ++n)
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int oc = 0; oc < s.oc; ++oc) {
                    const int gi = oc / ocpg;
                    uint32_t acc = 0; // wraps as the kernels' int32 sums do
                    for (int r = 0; r < s.kh; ++r)
                        for (int c = 0; c < s.kw; ++c) {
                            const int iy = y * s.sh - s.padT + r * s.dh, ix = x * s.sw - s.padL + c * s.dw;
                            const bool inside = iy >= 0 && iy < s.ih && ix >= 0 && ix < s.iw;
                            for (int ic = 0; ic < icpg; ++ic) {
                                const int v =
                                    inside ? d.src[((size_t(n) * s.ih + iy) * s.iw + ix) * inPix + gi * icpg + ic]
                                           : d.inParam.ZeroPoint;
                                acc += static_cast<uint32_t>(
                                    v * d.weights[((size_t(r) * s.kw + c) * icpg + ic) * s.oc + oc]);
                            }
                        }
                    const int32_t sum = static_cast<int32_t>(acc);
                    out[((size_t(n) * oh + y) * ow + x) * outPix + oc] =
                        fusedEpilogue ? FusedRequantize(sum, mult[oc], off[oc], bits)
                                      : uarm::s8::RequantizeValue(sum, mult[oc], off[oc], bits);
                }
    return out;
}

// The real-valued convolution of the dequantised data, quantised once.
inline int RealValued(const ConvShape& s, const ConvData& d, int bits, int n, int y, int x, int oc) {
    const int icpg = s.ic / s.g, ocpg = s.oc / s.g, gi = oc / ocpg;
    double sum = 0.0;
    for (int r = 0; r < s.kh; ++r)
        for (int c = 0; c < s.kw; ++c) {
            const int iy = y * s.sh - s.padT + r * s.dh, ix = x * s.sw - s.padL + c * s.dw;
            if (iy < 0 || iy >= s.ih || ix < 0 || ix >= s.iw) continue; // zero padding
            for (int ic = 0; ic < icpg; ++ic) {
                const int v = d.src[((size_t(n) * s.ih + iy) * s.iw + ix) * s.InPixel() + gi * icpg + ic];
                sum += double(v - d.inParam.ZeroPoint) * d.weights[((size_t(r) * s.kw + c) * icpg + ic) * s.oc + oc];
            }
        }
    double real = sum * d.inParam.Scale * d.wScales[oc].Scale + (d.hasBias ? d.bias[oc] : 0.0);
    const double q = std::nearbyint(real / d.outParam.Scale) + d.outParam.ZeroPoint;
    const double lo = bits == 7 ? -64 : -128, hi = bits == 7 ? 63 : 127;
    return static_cast<int>(std::min(std::max(q, lo), hi));
}

template<typename Impl>
void FillFields(Impl& impl, const ConvShape& s, const ConvData& d, const Ranges& r) {
    impl.mIcpg = s.ic / s.g;
    impl.mOcpg = s.oc / s.g;
    impl.mKh = s.kh;
    impl.mKw = s.kw;
    impl.mSh = s.sh;
    impl.mSw = s.sw;
    impl.mDh = s.dh;
    impl.mDw = s.dw;
    impl.mGroups = s.g;
    impl.mpWeights = d.weights.data();
    impl.mHasBias = d.hasBias;
    impl.mpBias = d.bias.data();
    impl.mInRange = r.in;
    impl.mOutRange = r.out;
    impl.mWRange = r.w;
    impl.mInParam = d.inParam;
    impl.mOutParam = d.outParam;
    impl.mpWParams = d.wScales.data();
}

} // namespace conv_int8
} // namespace test
} // namespace kova
