#pragma once

// The tap kernels of the channel-blocked column-to-image over a lane type
// (Col2ImLanes<T>: Add(dst, src) adds one vector of B values in place),
// included by the sources that instantiate them: the fp32 one and the fp16
// one built for the FP16 extension.

#include <algorithm>
#include <cstdint>

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2D.h"

namespace kova {
namespace uarm {

template<typename T>
struct Col2ImLanes;

template<typename T, int B, int Taps>
void ImplArmCNNCol2Im2DKernel_NCScB<T, B, Taps>::Invoke(int /*ocBlocks*/, int sh, int sw, int dh, int dw, int padT,
                                                        int padL, int ih, int64_t plane, int iw, int oh, int ow,
                                                        int xFirst, int xLast, int ky, int& kx, int kw, const T*& cols,
                                                        T* out) {
    using Lanes = Col2ImLanes<T>;
    const int leftEnd = std::min(xFirst, iw), rightBegin = std::max(xFirst, xLast);
    for (; kx + Taps <= kw; kx += Taps, cols += Taps * plane) {
        for (int iy = 0; iy < ih; ++iy) {
            const int oy = iy * sh - padT + ky * dh;
            if (oy < 0 || oy >= oh) continue;
            const T* colRow = cols + int64_t(iy) * iw * B;
            T* outRow = out + int64_t(oy) * ow * B;
            const auto border = [&](int x0, int x1) {
                for (int ix = x0; ix < x1; ++ix)
                    for (int t = 0; t < Taps; ++t) {
                        const int ox = ix * sw - padL + (kx + t) * dw;
                        if (ox >= 0 && ox < ow) Lanes::Add(outRow + int64_t(ox) * B, colRow + t * plane + ix * B);
                    }
            };
            border(0, leftEnd);
            for (int ix = xFirst; ix < xLast; ++ix) {
                T* dst = outRow + int64_t(ix * sw - padL + kx * dw) * B;
                const T* src = colRow + int64_t(ix) * B;
                Lanes::Add(dst, src);
                if (Taps == 2) Lanes::Add(dst + int64_t(dw) * B, src + plane);
            }
            border(rightBegin, iw);
        }
    }
}

} // namespace uarm
} // namespace kova
