#pragma once

// The channel-blocked activation block kernels' loops, common to every element
// type: a number of channel blocks, each a run of pixels (1-D) or a window of
// rows of pixels (2-D), one register per pixel (all the block's channels at
// one position). Every element lies in a full register, so only the vector
// forms are used.
//
// Lanes describes the vector form of one element type:
//   using Element; using Vector; static constexpr int kCount;
//   static Vector Dup(Element); static Vector Load(const Element*);
//   static void Store(Element*, Vector);
//   static Vector PReLUVector(Vector x, Vector slope);
//
// Internal linkage: the fp16 kernels are built with the FP16 extension's
// flags, and each file keeps its own copy.

#include <cstddef>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {
namespace {

// Form is the element type's ActivationForm template (not used for kinds 0
// and 9). One run of `count` consecutive vectors of one block: kind 0 copies
// each vector, kind 9 (PReLU) applies the block's `slope`. `d` may be `s`:
// each vector is read before it is written.
template<typename Lanes, int Kind, template<int> class Form, typename Element = typename Lanes::Element>
inline void ActivateRunNCScB(int count, typename Lanes::Vector alpha, typename Lanes::Vector beta,
                             typename Lanes::Vector slope, Element* d, const Element* s) {
    using Vector = typename Lanes::Vector;
    constexpr int kLanes = Lanes::kCount;
    if constexpr (Kind == 0) {
        for (int v = 0; v < count; ++v) Lanes::Store(d + v * kLanes, Lanes::Load(s + v * kLanes));
    } else if constexpr (Kind == ArmCNNActivationKindPReLU) {
        for (int v = 0; v < count; ++v)
            Lanes::Store(d + v * kLanes, Lanes::PReLUVector(Lanes::Load(s + v * kLanes), slope));
    } else {
        int v = 0;
        // Two registers per step keep two independent chains in flight.
        for (; v + 2 <= count; v += 2) {
            const Vector x0 = Lanes::Load(s + v * kLanes);
            const Vector x1 = Lanes::Load(s + (v + 1) * kLanes);
            Lanes::Store(d + v * kLanes, Form<Kind>::Vector(x0, alpha, beta));
            Lanes::Store(d + (v + 1) * kLanes, Form<Kind>::Vector(x1, alpha, beta));
        }
        for (; v < count; ++v) Lanes::Store(d + v * kLanes, Form<Kind>::Vector(Lanes::Load(s + v * kLanes), alpha, beta));
    }
}

// The slope vector of block `block` for kind 9: the B slopes at
// weights + block * weightStride, or weights[0] in every lane when
// weightStride is 0. Other kinds read nothing.
template<typename Lanes, int Kind, typename Element = typename Lanes::Element>
inline typename Lanes::Vector BlockSlopeNCScB(const Element* weights, int weightStride, int block) {
    if constexpr (Kind == ArmCNNActivationKindPReLU) {
        return weightStride != 0 ? Lanes::Load(weights + static_cast<ptrdiff_t>(block) * weightStride)
                                 : Lanes::Dup(weights[0]);
    } else {
        return Lanes::Dup(Element());
    }
}

// `rows` channel blocks of `cols` vectors, block r at vector index
// r * rowStride. Nothing is read or written when either count is below 1.
template<typename Lanes, int Kind, template<int> class Form, typename Element = typename Lanes::Element>
void RunActivationBlockNCScB(int rowStride, int rows, int cols, Element alphaScalar, Element betaScalar,
                             const Element* weights, int weightStride, Element* dst, const Element* src) {
    if (rows < 1 || cols < 1) return;
    constexpr int kLanes = Lanes::kCount;
    const typename Lanes::Vector alpha = Lanes::Dup(alphaScalar);
    const typename Lanes::Vector beta = Lanes::Dup(betaScalar);
    for (int r = 0; r < rows; ++r) {
        const ptrdiff_t rowAt = static_cast<ptrdiff_t>(r) * rowStride * kLanes;
        ActivateRunNCScB<Lanes, Kind, Form>(cols, alpha, beta, BlockSlopeNCScB<Lanes, Kind>(weights, weightStride, r),
                                            dst + rowAt, src + rowAt);
    }
}

// A window of `rowCount` rows of `colCount` vectors in each of `blockCount`
// channel blocks whose planes are planeH rows of planeW vectors; vector
// (b, r, c) at index b * planeH * planeW + r * planeW + c. Nothing is read or
// written, nor any row address formed (the pointers may be null), when any
// count is below 1.
template<typename Lanes, int Kind, template<int> class Form, typename Element = typename Lanes::Element>
void RunActivation2DBlockNCScB(int planeH, int planeW, int blockCount, int rowCount, int colCount, Element alphaScalar,
                               Element betaScalar, const Element* weights, int weightStride, Element* dst,
                               const Element* src) {
    if (blockCount < 1 || rowCount < 1 || colCount < 1) return;
    constexpr int kLanes = Lanes::kCount;
    const typename Lanes::Vector alpha = Lanes::Dup(alphaScalar);
    const typename Lanes::Vector beta = Lanes::Dup(betaScalar);
    const ptrdiff_t plane = static_cast<ptrdiff_t>(planeH) * planeW;
    for (int b = 0; b < blockCount; ++b) {
        const typename Lanes::Vector slope = BlockSlopeNCScB<Lanes, Kind>(weights, weightStride, b);
        for (int r = 0; r < rowCount; ++r) {
            const ptrdiff_t at = (b * plane + static_cast<ptrdiff_t>(r) * planeW) * kLanes;
            ActivateRunNCScB<Lanes, Kind, Form>(colCount, alpha, beta, slope, dst + at, src + at);
        }
    }
}

// The kinds that have a channel-blocked block kernel.
// clang-format off
#define KV_ARMCNN_NCSCB_ACTIVATION_KINDS(X) \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) \
    X(20) X(44) X(45) X(46) X(48) X(49) X(52)
// clang-format on

// Kernel<kind>::Invoke for `actKind`, one of the kinds above; any other kind
// is a fatal check.
template<template<int> class Kernel, typename Function>
Function SelectActivationBlockNCScB(int actKind) {
    switch (actKind) {
#define KV_CASE(kind)                                                                                                  \
    case kind: return &Kernel<kind>::Invoke;
        KV_ARMCNN_NCSCB_ACTIVATION_KINDS(KV_CASE)
#undef KV_CASE
    default: break;
    }
    KV_CHECK(false);
    return nullptr;
}

// Kernel<kind>::Invoke for `actKind`, as above, except that kind 0 selects
// Kernel<0> only when kHasNone is set and no function otherwise.
template<template<int> class Kernel, typename Function, bool kHasNone>
Function SelectActivationMemberNCScB(int actKind) {
    if (actKind == 0) {
        if constexpr (kHasNone) return &Kernel<0>::Invoke;
        return nullptr;
    }
    switch (actKind) {
#define KV_CASE(kind)                                                                                                  \
    case kind:                                                                                                         \
        if constexpr (kind != 0) return &Kernel<kind>::Invoke;                                                         \
        break;
        KV_ARMCNN_NCSCB_ACTIVATION_KINDS(KV_CASE)
#undef KV_CASE
    default: break;
    }
    KV_CHECK(false);
    return nullptr;
}

} // namespace
} // namespace uarm
} // namespace kova
