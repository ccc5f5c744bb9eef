#pragma once

// Epilogue activation of the fp16 matrix multiplication: right after the last
// K chunk of a tile, the tile of C is rewritten in place by the block of its
// activation kind (ReLU is fused into the accumulation instead, None has no
// epilogue). The blocks are half-precision arithmetic, built for the FP16
// extension; the multiplication reaches them only with CPUFeatureFP16.

#include "Foundation/KvFloat.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace uarm {
namespace fp16 {

// Rewrites `rows` x `cols` halves, rows `ldc` apart, with the kind's fp16
// forms: rows in groups of four take the vector form on each full group of
// eight columns and the scalar form on the columns left over; the rows left
// over (rows mod 4) take the scalar form throughout. PReLU (kind 9) reads
// weights[j] as the slope of column j when perColumn is non-zero, else
// weights[0] for every element. An empty tile (rows or cols <= 0) is left
// alone. Instantiated for the kinds 1 to 9, 11 to 20, 44, 45, 46, 48, 49, 52.
template<int Kind>
struct ImplArmCNNActivationKernel_Block {
    static void Invoke(int rows, int cols, KvFloat::Float16* c, int ldc, KvFloat::Float16 alpha, KvFloat::Float16 beta,
                       const KvFloat::Float16* weights, int perColumn);
};

using ActivationBlockFunction = void (*)(int rows, int cols, KvFloat::Float16* c, int ldc, KvFloat::Float16 alpha,
                                         KvFloat::Float16 beta, const KvFloat::Float16* weights, int perColumn);

// The epilogue of a multiplication created with `actKind` (after the remap):
// the block to call on each finished tile (null for None and ReLU), and
// whether the last chunk's accumulation applies ReLU itself.
struct GEMMEpilogue_h {
    ActivationBlockFunction block = nullptr;
    bool reluFusedInAccumulation = false;
};

// A kind outside the activation kinds is a fatal check.
GEMMEpilogue_h SelectGEMMEpilogue_h(int actKind);

} // namespace fp16
} // namespace uarm
} // namespace kova
