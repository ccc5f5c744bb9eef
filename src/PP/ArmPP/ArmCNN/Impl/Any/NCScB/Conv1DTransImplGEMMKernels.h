#pragma once

// The row kernel of ImplArmCNNConv1DTrans_ImplGEMM_NCScB over a lane type
// (DwLanes<T>: loads, stores and multiply-adds by a vector lane), included
// only by the precision's kernel source, which specialises the lanes first
// (the fp16 one is built for the FP16 extension).

#include <cstdint>

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMM.h"

namespace kova {
namespace uarm {

template<typename T>
struct DwLanes;

namespace conv1d_trans {

// acc[p] += panel row c x lane c of x[p], for the lanes C ... B - 1.
template<typename L, int C, int B, int P>
struct LaneSteps {
    using V = typename L::Vector;
    template<typename T>
    static void Run(V (&acc)[P], const V (&x)[P], const T* w, int64_t rowStride) {
        if constexpr (C < B) {
            const V wv = L::Load(w + C * rowStride);
            for (int p = 0; p < P; ++p) acc[p] = L::template FmaLane<C>(acc[p], wv, x[p]);
            LaneSteps<L, C + 1, B, P>::Run(acc, x, w, rowStride);
        }
    }
};

// A tile of P input pixels from ix. For each tap and output block the P
// output vectors stay in registers while every input block of the group
// adds its B lanes (one panel row vector each, multiplied by the pixels'
// lane). Tested: a pixel-tap outside [0, ow) adds into the sink instead.
template<typename T, int B, int P, bool Tested>
inline void Tile(const ImplArmCNNConv1DTransRow_NCScB<T>& r, int ix) {
    using L = DwLanes<T>;
    using V = typename L::Vector;
    const int64_t outPlane = int64_t(r.ow) * B;
    const int64_t panelRow = int64_t(r.ocBlocks) * B;
    for (int kx = 0; kx < r.k; ++kx) {
        T* at[P];
        for (int p = 0; p < P; ++p) {
            const int ox = (ix + p) * r.s - r.padL + kx * r.d;
            at[p] = !Tested || unsigned(ox) < unsigned(r.ow) ? r.out + int64_t(ox) * B : r.sink;
        }
        const T* tapPanels = r.panels + int64_t(kx) * B * panelRow;
        for (int j = 0; j < r.ocBlocks; ++j) {
            V acc[P];
            for (int p = 0; p < P; ++p) acc[p] = L::Load(at[p] + j * outPlane);
            const T* w = tapPanels + int64_t(j) * B;
            const T* in = r.in + int64_t(ix) * B;
            for (int cb = 0; cb < r.icBlocks; ++cb, w += r.panelStride, in += r.inPlane) {
                V x[P];
                for (int p = 0; p < P; ++p) x[p] = L::Load(in + p * B);
                LaneSteps<L, 0, B, P>::Run(acc, x, w, panelRow);
            }
            // Out-of-range pixels of a tested tile may share the sink
            // address: their sums are discarded, so the order does not matter.
            for (int p = 0; p < P; ++p) L::Store(at[p] + j * outPlane, acc[p]);
        }
    }
}

} // namespace conv1d_trans

template<typename T, int B>
void ImplArmCNNConv1DTransKernel_NCScB<T, B>::Invoke(const ImplArmCNNConv1DTransRow_NCScB<T>& r) {
    using namespace conv1d_trans;
    const int iw = r.iw, xFirst = r.xFirst, xLast = r.xLast;
    int ix = 0;
    // Tested tiles until one reaches the interior (none for narrow rows or
    // an interior that starts at column 0).
    if (iw >= 4 && xFirst > 0) {
        while (ix + 4 <= iw) {
            Tile<T, B, 4, true>(r, ix);
            ix += 4;
            if (ix >= xFirst) break;
        }
    }
    // Columns left before the interior: one at a time, tested.
    for (; ix < xFirst && ix < iw; ++ix) Tile<T, B, 1, true>(r, ix);
    // The interior, untested.
    if constexpr (B == 4) {
        for (; ix + 4 <= xLast; ix += 4) Tile<T, B, 4, false>(r, ix);
        for (; ix + 2 <= xLast; ix += 2) Tile<T, B, 2, false>(r, ix);
    } else {
        for (; ix + 8 <= xLast; ix += 8) Tile<T, B, 8, false>(r, ix);
        for (; ix < xLast; ++ix) Tile<T, B, 1, false>(r, ix);
    }
    // The rest of the row, one at a time, tested.
    for (; ix < iw; ++ix) Tile<T, B, 1, true>(r, ix);
}

} // namespace uarm
} // namespace kova
