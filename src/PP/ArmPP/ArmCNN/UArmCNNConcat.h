#pragma once

// Concatenation of dense tensors along one axis, as bytes: every tensor is
// outer x extent x inner elements of elemBytes bytes; output row r is, for
// each input in order, its slice r (extent[i] x inner elements). Two or three
// inputs of one unit of 1, 2, 4 or 8 bytes per row are interleaved with
// vector structure stores; everything else goes through a row copy that can
// run on several threads in chunks of about 1 MiB of output.

#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

// Inputs with an empty slice are skipped and their addresses never read.
// Always returns true; the caller keeps inputCount >= 0, threads >= 1 and
// non-overlapping buffers.
bool ArmCNNConcat(ExecutionContext& context, int inputCount, const int* axisSizes, int outer, int inner,
                  const void** inputs, void* output, int elemBytes, int threads);

// Rows per claim of the threaded row copy: about 1 MiB of output, at least
// one row (rowBytes > 0).
int ArmCNNConcatChunkRows(long long rowBytes);

template<int InputCount>
struct ImplArmCNNConcat {
    static bool Invoke(ExecutionContext& context, int inputCount, const int* axisSizes, int outer, int inner,
                       const void** inputs, void* output, int elemBytes, int threads);
};

namespace any {
struct ImplArmCNNConcatKernel_Generic {
    static bool Invoke(ExecutionContext& context, int inputCount, const int* axisSizes, int outer, int inner,
                       const void** inputs, void* output, int elemBytes, int threads);
};
} // namespace any

} // namespace uarm
} // namespace kova
