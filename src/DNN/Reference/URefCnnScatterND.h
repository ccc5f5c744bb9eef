#pragma once

// Reference ScatterND: the output starts as a copy of the data, then slices
// of the updates are written at the positions that index tuples name, either
// replacing what is there or combined with it by multiplication or addition.
//
// With data of rank r and s64 indices of rank q whose last size is k, every
// index tuple (i_0 .. i_k-1) addresses the data slice over axes k .. r-1;
// tuple t goes with updates elements t·slice .. (t+1)·slice - 1. A negative
// index counts from the end of its axis. Duplicate tuples are applied in
// order: with replacement the last one wins, with Prod and Sum every one is
// combined into the output.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvTensor.h"

#include <cstdint>

namespace kova {
namespace uref {

// out = out op update for the reductions ScatterND serves (Prod, Sum).
// Integers wrap on overflow; half-precision values are combined in single
// precision and rounded back after every step.
template<dnn::EReduceKind K>
struct ReduceOp;

class RefCnnScatterND {
public:
    RefCnnScatterND() = default;
    explicit RefCnnScatterND(int reductionKind) : mReductionKind(reductionKind) {}

    void SetReductionKind(int kind) { mReductionKind = kind; }
    int GetReductionKind() const { return mReductionKind; }

    // Before anything is written, false for: a tensor not created or not
    // dense; differing data, output and updates kinds or a kind without
    // element size; indices not s64 or of rank 0; a tuple longer than the data
    // rank; an output not of the data's shape; updates whose shape is not
    // [index sizes but the last, data sizes from k on]; any index outside
    // [-size, size) of its axis. After the data has been copied into the
    // output: false for a reduction kind other than 255, 7 and 8, and for
    // Prod or Sum on a kind other than s32, s64, fp16 and fp32.
    bool Execute(CPUTensor& out, const CPUTensor& data, const CPUTensor& indices, const CPUTensor& updates) const;

private:
    int mReductionKind = dnn::ReduceKindNone; // replace
};

// Combines the updates into `out` at the tuples' offsets. `dataShape` and
// `dataStrides` describe the output (it has the data's shape); k is the
// tuple length, n the number of tuples, slice the elements per tuple. The
// indices must already lie in [-size, size) of their axes. Tuples whose
// slices follow each other form one run, combined in one sweep.
template<typename T, typename Op>
void ScatterNDReductionImpl(T* out, const T* updates, const int64_t* indices, const TensorShape& dataShape,
                            const TensorStride<ResourceKindBuffer>& dataStrides, int k, int n, int slice);

} // namespace uref
} // namespace kova
