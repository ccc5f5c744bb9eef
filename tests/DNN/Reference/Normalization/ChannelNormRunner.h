#pragma once

// Group and instance normalisation through their algorithm classes or their
// computing bodies, for a layout chosen at run time.

#include "ChannelLayouts.h"
#include "DNN/Reference/URefCnnGroupNorm.h"
#include "DNN/Reference/URefCnnInstNorm.h"
#include "Foundation/KvStorageManager.h"

namespace kova {
namespace test {

struct ChannelNormCall {
    bool group = true; // group normalisation, else instance normalisation
    int groups = 1;
    float eps = 1e-5f;
    bool affine = false;
};

namespace detail {

template<int L, typename T>
bool RunChannelNormClass(const ChannelNormCall& call, CPUTensor& out, const CPUTensor& in, const CPUTensor& scale,
                         const CPUTensor& bias, StorageManager<DeviceKindCPU>& scratch) {
    if (call.group) {
        typename uref::RefCnnGroupNorm<L, T>::Params p;
        p.eps = call.eps;
        p.groups = call.groups;
        p.affine = call.affine;
        uref::RefCnnGroupNorm<L, T> norm;
        if (!norm.Create(p, scale, bias, false)) return false;
        return norm.Execute(out, in, scratch);
    }
    typename uref::RefCnnInstNorm<L, T>::Params p;
    p.eps = call.eps;
    p.affine = call.affine;
    uref::RefCnnInstNorm<L, T> norm;
    if (!norm.Create(p, scale, bias, false)) return false;
    return norm.Execute(out, in);
}

} // namespace detail

// Creates the algorithm object of `layout` and element type T with `call`
// (scale and bias handed to Create) and executes it once.
template<typename T>
bool RunChannelNorm(ChannelLayout layout, const ChannelNormCall& call, CPUTensor& out, const CPUTensor& in,
                    const CPUTensor& scale, const CPUTensor& bias, StorageManager<DeviceKindCPU>& scratch) {
    switch (layout) {
    case ChannelLayout::NSC: return detail::RunChannelNormClass<2, T>(call, out, in, scale, bias, scratch);
    case ChannelLayout::NCScB: return detail::RunChannelNormClass<7, T>(call, out, in, scale, bias, scratch);
    default: return detail::RunChannelNormClass<1, T>(call, out, in, scale, bias, scratch);
    }
}

// The computing body of `layout` over native type E, scale and bias given
// as they are (the affine step applies when both are created).
template<typename E>
bool RunChannelNormBody(ChannelLayout layout, const ChannelNormCall& call, CPUTensor& out, const CPUTensor& in,
                        const CPUTensor& scale, const CPUTensor& bias, StorageManager<DeviceKindCPU>& scratch) {
    using namespace uref;
    if (call.group) {
        switch (layout) {
        case ChannelLayout::NSC:
            return GroupNormImplNSC<E, float>(out, in, scale, bias, call.groups, call.eps, scratch);
        case ChannelLayout::NCScB:
            return GroupNormImplNCScB<E, float>(out, in, scale, bias, call.groups, call.eps, scratch);
        default: return GroupNormImplNCS<E, float>(out, in, scale, bias, call.groups, call.eps);
        }
    }
    switch (layout) {
    case ChannelLayout::NSC: return InstNormImplNSC<E, float>(out, in, scale, bias, call.eps);
    case ChannelLayout::NCScB: return InstNormImplNCScB<E, float>(out, in, scale, bias, call.eps);
    default: return InstNormImplNCS<E, float>(out, in, scale, bias, call.eps);
    }
}

} // namespace test
} // namespace kova
