#include "DNN/Reference/URefCnnGroupNorm.h"

#include <algorithm>

#include "DNN/Reference/URefCnnChannelNorm.h"
#include "DNN/Reference/URefCnnNormStats.h"
#include "DNN/Reference/URefCnnTensorChecks.h"

namespace kova {
namespace uref {

namespace {

// Channel c lies in group c / cpg, cpg = ceil(C / G). Only the first `used`
// groups hold channels; the last of them may hold fewer than cpg. Formed in
// 64 bits, so no group count overflows, and the scratch follows `used`
// (at most C), not a group count the model may set to anything.
struct GroupMap {
    int64_t cpg = 1;
    int64_t used = 0;
    float invFull = 0; // 1 / (cpg * S)
    float invLast = 0; // 1 / (channels of the last used group * S)

    GroupMap(int64_t channels, int64_t groups, int64_t spatial) {
        cpg = (channels + groups - 1) / groups;
        used = (channels + cpg - 1) / cpg;
        invFull = 1.0f / float(cpg * spatial);
        invLast = 1.0f / float(Channels(used - 1, channels) * spatial);
    }
    int64_t Channels(int64_t g, int64_t channels) const { return std::min(cpg, channels - g * cpg); }
    float Inv(int64_t g) const { return g == used - 1 ? invLast : invFull; }
};

// The output coefficients of channel c in a group of statistics s: with
// scale and bias, or plain when there are none.
template<typename E>
struct ChannelAffine {
    const E* scale = nullptr; // null: plain normalisation
    const E* bias = nullptr;

    NormCoeffs Coeffs(int64_t c, const NormStats& s) const {
        return scale != nullptr ? AffineCoeffs(s, float(scale[c]), float(bias[c])) : PlainCoeffs(s);
    }
};

template<typename E>
ChannelAffine<E> AffineOf(const ChannelNormView& v, const CPUTensor& scale, const CPUTensor& bias) {
    ChannelAffine<E> a;
    if (v.affine) {
        a.scale = scale.DataAs<E>();
        a.bias = bias.DataAs<E>();
    }
    return a;
}

// The checks of every layout: false when one refuses. Otherwise `go` says
// whether there is anything to normalise (G < 1 or no elements: nothing, the
// call succeeds without touching the output).
template<typename E>
bool Prepare(int layout, CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int groups,
             ChannelNormView& v, bool& go) {
    go = false;
    if (!MakeChannelNormView(layout, out, in, scale, bias, NativeKind<E>(), v)) return false;
    // G < 1 has no group to normalise: the output stays as it is.
    go = groups >= 1 && in.ElementCount() > 0;
    return true;
}

// Scratch of 2 x `used` floats: sums, then means; sums of squares, then rstd.
using Scratch = StorageManager<DeviceKindCPU>::ScopedBuffer;
Scratch AcquireGroupScratch(StorageManager<DeviceKindCPU>& manager, int64_t used) {
    StorageManager<DeviceKindCPU>::RequirementType need;
    need.size = 2 * sizeof(float) * size_t(used);
    need.alignment = 64;
    return manager.AcquireBuffer(need);
}

// Sums of the groups turned into mean and rstd in place.
void FormGroupStats(float* sum, float* sumsq, const GroupMap& map, float eps) {
    for (int64_t g = 0; g < map.used; ++g) {
        Moments m;
        m.sum = sum[g];
        m.sumsq = sumsq[g];
        const NormStats s = StatsOf(m, map.Inv(g), eps);
        sum[g] = s.mean;
        sumsq[g] = s.rstd;
    }
}

// Channel-last and channel-blocked forms: per sample, gather(v, map, x, sum,
// sumsq) adds every real channel's values into its group's sums in one pass;
// the sums become mean and rstd in place; write(v, map, affine, x, y, mean,
// rstd) then writes the whole sample. Every input of a sample is read before
// any of its outputs is written, so the output may be the input.
template<typename E, typename Gather, typename Write>
bool GroupNormGathered(int layout, CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias,
                       int groups, float eps, StorageManager<DeviceKindCPU>& storageManager, Gather gather,
                       Write write) {
    ChannelNormView v;
    bool go = false;
    if (!Prepare<E>(layout, out, in, scale, bias, groups, v, go)) return false;
    if (!go) return true;
    const GroupMap map(v.channels, groups, v.spatial);
    Scratch scratch = AcquireGroupScratch(storageManager, map.used);
    if (scratch.Empty()) return false;
    float* sum = scratch.DataAs<float>();
    float* sumsq = sum + map.used;
    const ChannelAffine<E> affine = AffineOf<E>(v, scale, bias);
    const int64_t sampleSize = in.ElementCount() / v.batch;
    for (int64_t n = 0; n < v.batch; ++n) {
        const E* x = in.DataAs<E>() + n * sampleSize;
        E* y = out.DataAs<E>() + n * sampleSize;
        std::fill(sum, sum + 2 * map.used, 0.0f);
        gather(v, map, x, sum, sumsq);
        FormGroupStats(sum, sumsq, map, eps);
        write(v, map, affine, x, y, sum, sumsq);
    }
    return true;
}

} // namespace

template<typename E, typename A>
bool GroupNormImplNCS(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int groups,
                      float eps) {
    ChannelNormView v;
    bool go = false;
    if (!Prepare<E>(ChannelNormNCS, out, in, scale, bias, groups, v, go)) return false;
    if (!go) return true;
    const GroupMap map(v.channels, groups, v.spatial);
    const ChannelAffine<E> affine = AffineOf<E>(v, scale, bias);
    const E* x = in.DataAs<E>();
    E* y = out.DataAs<E>();
    for (int64_t n = 0; n < v.batch; ++n) {
        for (int64_t g = 0; g < map.used; ++g) {
            const int64_t c0 = g * map.cpg;
            const int64_t count = map.Channels(g, v.channels);
            // A group is one run of count x S elements; all of it is read before
            // any of it is written, so the output may be the input.
            const int64_t base = (n * v.channels + c0) * v.spatial;
            Moments m;
            AddMoments(x + base, count * v.spatial, 1, m);
            const NormStats s = StatsOf(m, map.Inv(g), eps);
            for (int64_t ci = 0; ci < count; ++ci) {
                const int64_t row = base + ci * v.spatial;
                WriteNormalized(y + row, x + row, v.spatial, 1, affine.Coeffs(c0 + ci, s));
            }
        }
    }
    return true;
}

template<typename E, typename A>
bool GroupNormImplNSC(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int groups,
                      float eps, StorageManager<DeviceKindCPU>& storageManager) {
    auto gather = [](const ChannelNormView& v, const GroupMap& map, const E* x, float* sum, float* sumsq) {
        // Positions, then groups, then the channels of the group.
        for (int64_t s = 0; s < v.spatial; ++s) {
            for (int64_t g = 0; g < map.used; ++g) {
                Moments m{sum[g], sumsq[g]};
                AddMoments(x + s * v.channels + g * map.cpg, map.Channels(g, v.channels), 1, m);
                sum[g] = m.sum;
                sumsq[g] = m.sumsq;
            }
        }
    };
    auto write = [](const ChannelNormView& v, const GroupMap& map, const ChannelAffine<E>& affine, const E* x, E* y,
                    const float* mean, const float* rstd) {
        for (int64_t s = 0; s < v.spatial; ++s) {
            for (int64_t g = 0; g < map.used; ++g) {
                const NormStats st{mean[g], rstd[g]};
                const int64_t c0 = g * map.cpg;
                for (int64_t c = c0; c < c0 + map.Channels(g, v.channels); ++c) {
                    const int64_t at = s * v.channels + c;
                    y[at] = static_cast<E>(affine.Coeffs(c, st).Apply(float(x[at])));
                }
            }
        }
    };
    return GroupNormGathered<E>(ChannelNormNSC, out, in, scale, bias, groups, eps, storageManager, gather, write);
}

template<typename E, typename A>
bool GroupNormImplNCScB(CPUTensor& out, const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias, int groups,
                        float eps, StorageManager<DeviceKindCPU>& storageManager) {
    // Lane by lane: a lane is one channel, its S values B apart.
    auto gather = [](const ChannelNormView& v, const GroupMap& map, const E* x, float* sum, float* sumsq) {
        const int64_t B = v.lanes;
        for (int64_t cb = 0; cb < v.blocks; ++cb) {
            // Padding lanes (channel >= C) never enter a statistic.
            const int64_t realLanes = std::min(B, v.channels - cb * B);
            for (int64_t lane = 0; lane < realLanes; ++lane) {
                Moments m;
                AddMoments(x + cb * v.spatial * B + lane, v.spatial, B, m);
                const int64_t g = (cb * B + lane) / map.cpg;
                sum[g] += m.sum;
                sumsq[g] += m.sumsq;
            }
        }
    };
    auto write = [](const ChannelNormView& v, const GroupMap& map, const ChannelAffine<E>& affine, const E* x, E* y,
                    const float* mean, const float* rstd) {
        const int64_t B = v.lanes;
        for (int64_t cb = 0; cb < v.blocks; ++cb) {
            for (int64_t lane = 0; lane < B; ++lane) {
                const int64_t c = cb * B + lane;
                const int64_t at = cb * v.spatial * B + lane;
                if (c >= v.channels) {
                    // Padding, whatever the input holds there.
                    for (int64_t s = 0; s < v.spatial; ++s) y[at + s * B] = E(0);
                    continue;
                }
                const int64_t g = c / map.cpg;
                WriteNormalized(y + at, x + at, v.spatial, B, affine.Coeffs(c, NormStats{mean[g], rstd[g]}));
            }
        }
    };
    return GroupNormGathered<E>(ChannelNormNCScB, out, in, scale, bias, groups, eps, storageManager, gather, write);
}

template<int L, typename T>
bool RefCnnGroupNorm<L, T>::Create(const Params& params, const CPUTensor& scale, const CPUTensor& bias,
                                   bool forceCopy) {
    if (!mWeights.Load(params.affine, scale, bias, forceCopy)) return false;
    mParams = params;
    return true;
}

template<int L, typename T>
bool RefCnnGroupNorm<L, T>::Execute(CPUTensor& out, const CPUTensor& in,
                                    StorageManager<DeviceKindCPU>& storageManager) const {
    using E = typename RefElement<T>::Native;
    if constexpr (L == ChannelNormNCS) {
        return GroupNormImplNCS<E, float>(out, in, mWeights.Scale(), mWeights.Bias(), mParams.groups, mParams.eps);
    } else if constexpr (L == ChannelNormNSC) {
        return GroupNormImplNSC<E, float>(out, in, mWeights.Scale(), mWeights.Bias(), mParams.groups, mParams.eps,
                                          storageManager);
    } else {
        static_assert(L == ChannelNormNCScB, "group normalisation serves NCS, NSC and NCScB");
        return GroupNormImplNCScB<E, float>(out, in, mWeights.Scale(), mWeights.Bias(), mParams.groups, mParams.eps,
                                            storageManager);
    }
}

#define KOVA_GROUP_NORM_IMPL(E)                                                                                        \
    template bool GroupNormImplNCS<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int,    \
                                             float);                                                                   \
    template bool GroupNormImplNSC<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int,    \
                                             float, StorageManager<DeviceKindCPU>&);                                   \
    template bool GroupNormImplNCScB<E, float>(CPUTensor&, const CPUTensor&, const CPUTensor&, const CPUTensor&, int,  \
                                               float, StorageManager<DeviceKindCPU>&);
KOVA_GROUP_NORM_IMPL(float)
KOVA_GROUP_NORM_IMPL(KvFloat::NativeFloat16)
#undef KOVA_GROUP_NORM_IMPL

template class RefCnnGroupNorm<1, float>;
template class RefCnnGroupNorm<2, float>;
template class RefCnnGroupNorm<7, float>;
template class RefCnnGroupNorm<1, KvFloat::Float16>;
template class RefCnnGroupNorm<2, KvFloat::Float16>;
template class RefCnnGroupNorm<7, KvFloat::Float16>;

} // namespace uref
} // namespace kova
