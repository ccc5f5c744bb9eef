#pragma once

// What the int8 convolution benchmarks share: their random operands, the
// quantisation every implementation is given, and the tests' scalar integer
// loop they are set beside.

#include <cstdint>
#include <random>
#include <vector>

#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace bench {

// n int8 values uniform in [lo, 127], the same for the same seed.
inline std::vector<int8_t> ArmCNNRandomBytes(size_t n, uint32_t seed, int lo) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(lo, 127);
    std::vector<int8_t> v(n);
    for (auto& x : v) x = static_cast<int8_t>(dist(rng));
    return v;
}

// An int8 convolution implementation's fields, set as the front would: one
// group of ic -> oc channels, a square kernel k with `stride` and no
// dilation, the weights (per-channel scales) and bias, unsigned 8-bit input
// (scale 0.05, zero point 3) and output (0.5, -2).
template<typename Impl>
void ArmCNNFillInt8Conv(Impl& impl, int ic, int oc, int k, int stride, const std::vector<int8_t>& w,
                        const std::vector<float>& bias, const std::vector<uarm::ArmPPSymmQuantParam>& scales) {
    impl.mIcpg = ic;
    impl.mOcpg = oc;
    impl.mKh = impl.mKw = k;
    impl.mSh = impl.mSw = stride;
    impl.mDh = impl.mDw = 1;
    impl.mGroups = 1;
    impl.mpWeights = w.data();
    impl.mHasBias = true;
    impl.mpBias = bias.data();
    impl.mInRange = {8, false};
    impl.mWRange = {8, true};
    impl.mOutRange = {8, false};
    impl.mInParam = {0.05f, 3};
    impl.mOutParam = {0.5f, -2};
    impl.mpWParams = scales.data();
}

// The tests' scalar integer loop: exact sums of a k x k, stride 1, SAME
// convolution of a square hw x hw x ic channel-last map with weights
// (k, k, ic, oc), the input zero point (3) at the padding; into `acc`
// (hw x hw x oc). Sums wrap as the tests' do.
inline void ArmCNNScalarConvInt8(const std::vector<int8_t>& src, const std::vector<int8_t>& w, int hw, int ic, int oc,
                                 int k, std::vector<int>& acc) {
    const int pad = k / 2, zIn = 3;
    for (int y = 0; y < hw; ++y)
        for (int x = 0; x < hw; ++x)
            for (int o = 0; o < oc; ++o) {
                uint32_t sum = 0;
                for (int r = 0; r < k; ++r)
                    for (int s = 0; s < k; ++s) {
                        const int iy = y - pad + r, ix = x - pad + s;
                        const bool inside = iy >= 0 && iy < hw && ix >= 0 && ix < hw;
                        for (int i = 0; i < ic; ++i) {
                            const int v = inside ? src[(size_t(iy) * hw + ix) * ic + i] : zIn;
                            sum += uint32_t(v * w[((size_t(r) * k + s) * ic + i) * oc + o]);
                        }
                    }
                acc[(size_t(y) * hw + x) * oc + o] = int(sum);
            }
}

} // namespace bench
} // namespace kova
