#pragma once

// Reference Permute: a transpose by an axis order. Output axis k takes input
// axis orders[k], so output size k is input size orders[k]; an empty order
// list reverses the axes. Up to rank 4 a four-level loop of its own runs
// (copying whole rows when the innermost axis stays innermost); ranks 5 to 8
// go to the tensor-operation transpose. Raw elements of 1, 2, 4 or 8 bytes.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace uref {

class RefCnnPermute {
public:
    RefCnnPermute() = default;
    explicit RefCnnPermute(const dnn::DnnSizeLimitedArray<int, 8>& orders) : orders(orders) {}

    // False, before any write, for tensors not created or not dense, differing
    // data kinds or ranks, an element size other than 1, 2, 4 or 8, an order
    // list that is not a permutation of the rank's axes, or an output whose
    // sizes are not the input's in that order.
    bool Execute(CPUTensor& out, const CPUTensor& in) const;

    dnn::DnnSizeLimitedArray<int, 8> orders; // empty: reverse all axes
};

// The rank-4 loop for ranks 0 to 4: shapes and orders are padded in front to
// rank 4 (the added axes stay in place). The caller has checked that
// `orders` is a permutation and `dstShape` the permuted `srcShape`. False
// for a rank above 4 or an element size other than 1, 2, 4 or 8.
bool GeneralPermuteImpl4D(void* dst, const void* src, TensorShape dstShape, TensorShape srcShape,
                          dnn::DnnSizeLimitedArray<int, 8> orders, int elemSize);

} // namespace uref
} // namespace kova
