#pragma once

// Matrix product with batch broadcasting (the MatMul operator): the last two
// axes are the matrices, the axes before them batch axes; a rank-1 left
// operand is one row, a rank-1 right operand one column. Sized by
// dnn::CalcMatMulSizes, computed by blas::CpuGemm.

#include "DNN/Reference/URefCnnCommon.h"

namespace kova {
namespace uref {

// Refusals (false, output not written): a tensor not created, not of E's
// kind, not fully packed or of rank 0; a pair CalcMatMulSizes refuses; an
// output whose element count is not batch * M * N (its shape is otherwise
// free). Each output batch pairs the A and B batches that numpy.matmul pairs:
// the batch index is split over the broadcast batch axes, and an operand's
// axis of size 1 stays at 0.
template<typename E>
bool MatMulImpl(CPUTensor& out, const CPUTensor& a, const CPUTensor& b);

template<typename T>
class RefCnnMatMul {
public:
    bool Create() { return true; }
    bool Execute(CPUTensor& out, const CPUTensor& a, const CPUTensor& b) const {
        return MatMulImpl<NativeOf<T>>(out, a, b);
    }
    void Destroy() {}
};

} // namespace uref
} // namespace kova
