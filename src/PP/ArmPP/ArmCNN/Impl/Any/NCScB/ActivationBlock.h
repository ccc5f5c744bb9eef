#pragma once

// The channel-blocked activation block kernel's loop, common to every element
// type: `rows` channel blocks, each `cols` vectors (one register: all the
// block's channels at one position), blocks `rowStride` vectors apart. Every
// element lies in a full register, so only the vector forms are used.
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
// and 9): kind 0 copies each vector; kind 9 (PReLU) takes the block's slopes
// at weights + r * weightStride, or weights[0] in every lane when
// weightStride is 0. `dst` may be `src`: each vector is read before it is
// written.
template<typename Lanes, int Kind, template<int> class Form, typename Element = typename Lanes::Element>
void RunActivationBlockNCScB(int rowStride, int rows, int cols, Element alphaScalar, Element betaScalar,
                             const Element* weights, int weightStride, Element* dst, const Element* src) {
    using Vector = typename Lanes::Vector;
    constexpr int kLanes = Lanes::kCount;
    const Vector alpha = Lanes::Dup(alphaScalar);
    const Vector beta = Lanes::Dup(betaScalar);
    for (int r = 0; r < rows; ++r) {
        const ptrdiff_t rowAt = static_cast<ptrdiff_t>(r) * rowStride * kLanes;
        const Element* s = src + rowAt;
        Element* d = dst + rowAt;
        if constexpr (Kind == 0) {
            for (int v = 0; v < cols; ++v) Lanes::Store(d + v * kLanes, Lanes::Load(s + v * kLanes));
        } else if constexpr (Kind == ArmCNNActivationKindPReLU) {
            const Vector slope = weightStride != 0 ? Lanes::Load(weights + static_cast<ptrdiff_t>(r) * weightStride)
                                                   : Lanes::Dup(weights[0]);
            for (int v = 0; v < cols; ++v)
                Lanes::Store(d + v * kLanes, Lanes::PReLUVector(Lanes::Load(s + v * kLanes), slope));
        } else {
            int v = 0;
            // Two registers per step keep two independent chains in flight.
            for (; v + 2 <= cols; v += 2) {
                const Vector x0 = Lanes::Load(s + v * kLanes);
                const Vector x1 = Lanes::Load(s + (v + 1) * kLanes);
                Lanes::Store(d + v * kLanes, Form<Kind>::Vector(x0, alpha, beta));
                Lanes::Store(d + (v + 1) * kLanes, Form<Kind>::Vector(x1, alpha, beta));
            }
            for (; v < cols; ++v)
                Lanes::Store(d + v * kLanes, Form<Kind>::Vector(Lanes::Load(s + v * kLanes), alpha, beta));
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

} // namespace
} // namespace uarm
} // namespace kova
