/*
 * Normalises each channel of each sample with its own mean and variance, in NCS, NSC and NCScB
 * layouts. RunInstNorm runs the shared checks, returns early on empty input and hands a layout
 * body 1/S together with the scale and bias pointers. Each body computes where a channel starts
 * and how far apart its values lie, then calls NormalizeChannel, which accumulates moments, forms
 * mean and rstd and writes the channel. Execute picks the body for L at compile time.
 */
#include "DNN/Reference/URefCnnInstNorm.h"

#include <algorithm>

#include "DNN/Reference/URefCnnChannelNorm.h"
#include "DNN/Reference/URefCnnNormStats.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// Normalises the S elements of one channel lying `stride` apart. All of them
// are read for the statistics before any is written, and the channel's
// outputs touch no other channel's inputs, so the output may be the input.
template<typename E>
void NormalizeChannel(E* y, const E* x, int64_t count, int64_t stride, float inv, float eps, const E* scale,
                      const E* bias, int64_t c) {
    Moments m;
    AddMoments(x, count, stride, m);
    const NormStats s = StatsOf(m, inv, eps);
    // scale and bias are either both set or both null (see RunInstNorm), so checking scale alone
    // suffices.
    const NormCoeffs k = scale != nullptr ? AffineCoeffs(s, float(scale[c]), float(bias[c])) : PlainCoeffs(s);
    WriteNormalized(y, x, count, stride, k);
}

// Runs the checks and, when there is something to normalise, calls
// body(v, inv, scale, bias) with the affine operands (null when absent).
template<typename E, typename Body>
bool RunInstNorm(int layout, CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias,
                 Body body) {
    ChannelNormView v;
    if (!MakeChannelNormView(layout, out, in, scale, bias, NativeKind<E>(), v)) return false;
    // A zero element count, such as S = 0, succeeds before 1/S is formed.
    if (in.ElementCount() == 0) return true;
    // Every channel holds S values, so one reciprocal serves all of them; S=4 gives inv = 0.25.
    const float inv = 1.0f / float(v.spatial);
    body(v, inv, v.affine ? scale.DataAs<E>() : nullptr, v.affine ? bias.DataAs<E>() : nullptr);
    return true;
}

} // namespace

template<typename E, typename A>
bool InstNormImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, float eps) {
    // The pointers are taken before the checks but are dereferenced only inside the body, which
    // runs after the checks pass.
    E* y = out.DataAs<E>();
    const E* x = in.DataAs<E>();
    return RunInstNorm<E>(ChannelNormNCS, out, in, scale, bias,
                          [&](const ChannelNormView& v, float inv, const E* sc, const E* bi) {
                              for (int64_t n = 0; n < v.batch; ++n) {
                                  for (int64_t c = 0; c < v.channels; ++c) {
                                      // In NCS a channel is a contiguous run of S values. Example:
                                      // C=3, S=4, n=1, c=2 gives (3+2)*4 = 20.
                                      const int64_t at = (n * v.channels + c) * v.spatial;
                                      NormalizeChannel(y + at, x + at, v.spatial, 1, inv, eps, sc, bi, c);
                                  }
                              }
                          });
}

template<typename E, typename A>
bool InstNormImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, float eps) {
    E* y = out.DataAs<E>();
    const E* x = in.DataAs<E>();
    return RunInstNorm<E>(ChannelNormNSC, out, in, scale, bias,
                          [&](const ChannelNormView& v, float inv, const E* sc, const E* bi) {
                              for (int64_t n = 0; n < v.batch; ++n) {
                                  for (int64_t c = 0; c < v.channels; ++c) {
                                      // In NSC a channel's values lie C apart. Example: C=3, S=4,
                                      // n=1, c=2 gives 12+2 = 14, then 17, 20 and 23.
                                      const int64_t at = n * v.spatial * v.channels + c;
                                      NormalizeChannel(y + at, x + at, v.spatial, v.channels, inv, eps, sc, bi, c);
                                  }
                              }
                          });
}

template<typename E, typename A>
bool InstNormImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, float eps) {
    E* y = out.DataAs<E>();
    const E* x = in.DataAs<E>();
    return RunInstNorm<E>(
        ChannelNormNCScB, out, in, scale, bias, [&](const ChannelNormView& v, float inv, const E* sc, const E* bi) {
            const int64_t B = v.lanes;
            for (int64_t n = 0; n < v.batch; ++n) {
                for (int64_t cb = 0; cb < v.blocks; ++cb) {
                    // Each block of B lanes spans S*B values, and value s of a lane sits at block
                    // + s*B + lane. Example: B=8, S=2, two blocks, n=1, cb=1 gives 3*16 = 48.
                    const int64_t block = (n * v.blocks + cb) * v.spatial * B;
                    for (int64_t lane = 0; lane < B; ++lane) {
                        const int64_t c = cb * B + lane;
                        // Only the last block can hold padding lanes: with C=10 and B=8, lanes
                        // 2..7 of block 1.
                        if (c < v.channels) {
                            NormalizeChannel(y + block + lane, x + block + lane, v.spatial, B, inv, eps, sc, bi, c);
                        } else {
                            // Padding lanes get no statistics and are written +0.
                            for (int64_t s = 0; s < v.spatial; ++s) y[block + s * B + lane] = E(0);
                        }
                    }
                }
            }
        });
}

template<int L, typename T>
bool RefCnnInstNorm<L, T>::Create(const Params& params, const CPUTensor& scale, const CPUTensor& bias, bool forceCopy) {
    if (!mWeights.Load(params.affine, scale, bias, forceCopy)) return false;
    mParams = params;
    return true;
}

template<int L, typename T>
bool RefCnnInstNorm<L, T>::Execute(CPUTensor& out, const CPUTensor& in) const {
    using E = typename RefElement<T>::Native;
    // if constexpr instantiates only the implementation for this L, and the static_assert rejects
    // any other L at compile time.
    if constexpr (L == ChannelNormNCS) {
        return InstNormImplNCS<E, float>(out, in, mWeights.Scale(), mWeights.Bias(), mParams.eps);
    } else if constexpr (L == ChannelNormNSC) {
        return InstNormImplNSC<E, float>(out, in, mWeights.Scale(), mWeights.Bias(), mParams.eps);
    } else {
        static_assert(L == ChannelNormNCScB, "instance normalisation serves NCS, NSC and NCScB");
        return InstNormImplNCScB<E, float>(out, in, mWeights.Scale(), mWeights.Bias(), mParams.eps);
    }
}

// Instantiates all three layouts for float and for the native half type.
#define KOVA_INST_NORM_IMPL(E)                                                                                         \
    template bool InstNormImplNCS<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, float);  \
    template bool InstNormImplNSC<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, float);  \
    template bool InstNormImplNCScB<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, float);
KOVA_INST_NORM_IMPL(float)
KOVA_INST_NORM_IMPL(KvFloat::NativeFloat16)
#undef KOVA_INST_NORM_IMPL

template class RefCnnInstNorm<1, float>;
// The class instances cover L = 1, 2 and 7 for both float and Float16.
template class RefCnnInstNorm<2, float>;
template class RefCnnInstNorm<7, float>;
template class RefCnnInstNorm<1, KvFloat::Float16>;
template class RefCnnInstNorm<2, KvFloat::Float16>;
template class RefCnnInstNorm<7, KvFloat::Float16>;

} // namespace uref
} // namespace kova
