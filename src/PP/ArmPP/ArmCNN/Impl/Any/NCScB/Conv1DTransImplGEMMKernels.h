#pragma once

// The row kernel of ImplArmCNNConv1DTrans_ImplGEMM_NCScB over a lane type
// (Conv1DTransLanes<T>: loads, stores and multiply-adds by a vector lane),
// included only by the precision's kernel source, which specialises the
// lanes first (the fp16 one is built for the FP16 extension).

#include <cstdint>

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMM.h"

namespace kova {
namespace uarm {

template<typename T>
struct Conv1DTransLanes;

namespace conv1d_trans {

// acc[j * P + p] += panel row c of output block j x lane c of x[p], for the lanes
// C ... B - 1: every (block, pixel) accumulator is a chain of its own.
template<typename L, int C, int B, int J, int P>
struct LaneSteps {
    using V = typename L::Vector;
    template<typename T>
    static void Run(V (&acc)[J * P], const V (&x)[P], const T* w, int64_t rowStride) {
        if constexpr (C < B) {
            for (int j = 0; j < J; ++j) {
                const V wv = L::Load(w + C * rowStride + j * B);
                for (int p = 0; p < P; ++p) acc[j * P + p] = L::template FmaLane<C>(acc[j * P + p], wv, x[p]);
            }
            LaneSteps<L, C + 1, B, J, P>::Run(acc, x, w, rowStride);
        }
    }
};

// Output blocks [j0, j0 + J) of one tap for a tile of P pixels whose output
// vectors start at at[p]: the J x P accumulators stay in registers while
// every input block of the group adds its B lanes, the pixels' input
// vectors loaded once for all J blocks.
template<typename T, int B, int P, int J>
inline void Blocks(const ImplArmCNNConv1DTransRow_NCScB<T>& r, T* const (&at)[P], const T* tapPanels, int ix, int j0) {
    using L = Conv1DTransLanes<T>;
    using V = typename L::Vector;
    const int64_t outPlane = int64_t(r.ow) * B;
    const int64_t panelRow = int64_t(r.ocBlocks) * B;
    // One flat array: g++ keeps a two-dimensional one in memory.
    V acc[J * P];
    for (int j = 0; j < J; ++j)
        for (int p = 0; p < P; ++p) acc[j * P + p] = L::Load(at[p] + (j0 + j) * outPlane);
    const T* w = tapPanels + int64_t(j0) * B;
    const T* in = r.in + int64_t(ix) * B;
    for (int cb = 0; cb < r.icBlocks; ++cb, w += r.panelStride, in += r.inPlane) {
        V x[P];
        for (int p = 0; p < P; ++p) x[p] = L::Load(in + p * B);
        LaneSteps<L, 0, B, J, P>::Run(acc, x, w, panelRow);
    }
    // Out-of-range pixels of a tested tile may share the sink address: their
    // sums are discarded, so the order does not matter.
    for (int j = 0; j < J; ++j)
        for (int p = 0; p < P; ++p) L::Store(at[p] + (j0 + j) * outPlane, acc[j * P + p]);
}

// The output blocks from j0 on, J at a time, then the rest in halving runs.
template<typename T, int B, int P, int J>
inline void BlockRuns(const ImplArmCNNConv1DTransRow_NCScB<T>& r, T* const (&at)[P], const T* tapPanels, int ix,
                      int j0) {
    for (; j0 + J <= r.ocBlocks; j0 += J) Blocks<T, B, P, J>(r, at, tapPanels, ix, j0);
    if constexpr (J > 1) BlockRuns<T, B, P, J / 2>(r, at, tapPanels, ix, j0);
}

// Output blocks per run of a tile of P pixels: enough independent
// multiply-add chains (J x P, each B lanes deep per input block) to cover
// the vector unit's latency, as many as the registers hold without spills
// (16 accumulators at most). A single pixel uses every panel vector once,
// so it is bound by the loads whatever J.
template<int B, int P>
constexpr int BlocksPerRun() {
    if constexpr (P >= 8) return 1;
    if constexpr (P == 4) return B == 8 ? 4 : 2;
    return 4;
}

// A tile of P input pixels from ix, tap by tap, each tap's output blocks
// BlocksPerRun at a time. Tested: a pixel-tap outside [0, ow) adds into the
// sink instead.
template<typename T, int B, int P, bool Tested>
inline void Tile(const ImplArmCNNConv1DTransRow_NCScB<T>& r, int ix) {
    constexpr int J = BlocksPerRun<B, P>();
    const int64_t panelRow = int64_t(r.ocBlocks) * B;
    for (int kx = 0; kx < r.k; ++kx) {
        T* at[P];
        for (int p = 0; p < P; ++p) {
            const int ox = (ix + p) * r.s - r.padL + kx * r.d;
            at[p] = !Tested || unsigned(ox) < unsigned(r.ow) ? r.out + int64_t(ox) * B : r.sink;
        }
        BlockRuns<T, B, P, J>(r, at, r.panels + int64_t(kx) * B * panelRow, ix, 0);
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
