#pragma once

// The row kernel of ImplArmCNNConv1DTrans_ImplGEMM_NCScB over a lane type
// (DwLanes<T> for loads, stores and multiply-adds; Dup broadcasts one
// element), included only by the precision's kernel source, which
// specialises the lanes first (the fp16 one is built for the FP16
// extension).

#include <cstdint>

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMM.h"

namespace kova {
namespace uarm {

template<typename T>
struct DwLanes;

namespace conv1d_trans {

// A tile of P input pixels from ix: their B lanes broadcast once, then for
// every tap and output block one panel vector per lane feeds P multiply-adds
// into the P output vectors. Tested: a pixel-tap outside [0, ow) adds into
// the sink instead.
template<typename T, int B, int P, bool Tested>
inline void Tile(int k, int s, int d, int padL, int ow, int ocBlocks, int ix, const T* panels, const T* in, T* out,
                 T* sink) {
    using L = DwLanes<T>;
    using V = typename L::Vector;
    V x[P][B];
    for (int p = 0; p < P; ++p)
        for (int c = 0; c < B; ++c) x[p][c] = L::Dup(in + int64_t(ix + p) * B + c);
    const int64_t outPlane = int64_t(ow) * B;
    const int64_t panelRow = int64_t(ocBlocks) * B;
    for (int kx = 0; kx < k; ++kx) {
        const T* panel = panels + int64_t(kx) * B * panelRow;
        T* at[P];
        for (int p = 0; p < P; ++p) {
            const int ox = (ix + p) * s - padL + kx * d;
            at[p] = !Tested || unsigned(ox) < unsigned(ow) ? out + int64_t(ox) * B : sink;
        }
        for (int j = 0; j < ocBlocks; ++j) {
            V acc[P];
            for (int p = 0; p < P; ++p) acc[p] = L::Load(at[p] + j * outPlane);
            const T* w = panel + int64_t(j) * B;
            for (int c = 0; c < B; ++c) {
                const V wv = L::Load(w + c * panelRow);
                for (int p = 0; p < P; ++p) acc[p] = L::Fma(acc[p], wv, x[p][c]);
            }
            // Out-of-range pixels of a tested tile may share the sink
            // address: their sums are discarded, so the order does not matter.
            for (int p = 0; p < P; ++p) L::Store(at[p] + j * outPlane, acc[p]);
        }
    }
}

} // namespace conv1d_trans

template<typename T, int B>
void ImplArmCNNConv1DTransKernel_NCScB<T, B>::Invoke(int k, int s, int d, int padL, int iw, int ow, int ocBlocks,
                                                     int xFirst, int xLast, const T* panels, const T* in, T* out,
                                                     T* sink) {
    using namespace conv1d_trans;
    int ix = 0;
    // Tested tiles until one reaches the interior (none for narrow rows or
    // an interior that starts at column 0).
    if (iw >= 4 && xFirst > 0) {
        while (ix + 4 <= iw) {
            Tile<T, B, 4, true>(k, s, d, padL, ow, ocBlocks, ix, panels, in, out, sink);
            ix += 4;
            if (ix >= xFirst) break;
        }
    }
    // Columns left before the interior: one at a time, tested.
    for (; ix < xFirst && ix < iw; ++ix) Tile<T, B, 1, true>(k, s, d, padL, ow, ocBlocks, ix, panels, in, out, sink);
    // The interior, untested.
    if (B == 4) {
        for (; ix + 4 <= xLast; ix += 4) Tile<T, B, 4, false>(k, s, d, padL, ow, ocBlocks, ix, panels, in, out, sink);
        for (; ix + 2 <= xLast; ix += 2) Tile<T, B, 2, false>(k, s, d, padL, ow, ocBlocks, ix, panels, in, out, sink);
    } else {
        for (; ix + 8 <= xLast; ix += 8) Tile<T, B, 8, false>(k, s, d, padL, ow, ocBlocks, ix, panels, in, out, sink);
        for (; ix < xLast; ++ix) Tile<T, B, 1, false>(k, s, d, padL, ow, ocBlocks, ix, panels, in, out, sink);
    }
    // The rest of the row, one at a time, tested.
    for (; ix < iw; ++ix) Tile<T, B, 1, true>(k, s, d, padL, ow, ocBlocks, ix, panels, in, out, sink);
}

} // namespace uarm
} // namespace kova
