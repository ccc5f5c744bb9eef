#pragma once

// Reference GatherElements: the index tensor has the output's shape and, for
// every output element, replaces the coordinate along the axis:
// out[i_0 .. i_a .. i_r-1] = data[i_0 .. index[i_0 .. i_r-1] .. i_r-1].
// Indices are s32 or s64; a negative index counts from the end of the axis.
//
// Three paths: the axis is the last one and every other axis agrees (one
// data row per output row), another axis with every other axis agreeing
// (runs of equal indices along the inner row become one block copy), and a
// general walk over the data strides for outputs smaller than the data.

#include "Foundation/KvTensor.h"

#include <cstdint>

namespace kova {
namespace dnn {
struct DnnOpGatherElementsParams;
} // namespace dnn

namespace uref {

template<int L>
class RefCnnGatherElements;

template<>
class RefCnnGatherElements<0> {
public:
    struct Params {
        int axis = 0; // negative counts from the back
        Params() = default;
        explicit Params(const dnn::DnnOpGatherElementsParams& op);
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    void Destroy() {}
    const Params& GetParams() const { return mParams; }

    // False, with `out` untouched, for tensors not created or not dense,
    // differing data and output kinds, a kind without element size, an axis
    // outside the rank, an output of another rank than the data or larger than
    // it on an axis other than the gathered one, indices of another shape than
    // the output or of a kind other than s32/s64, and any index outside
    // [-d, d), d the data size of the axis (all are checked before writing).
    bool Execute(CPUTensor& out, const CPUTensor& data, const CPUTensor& indices) const;

private:
    Params mParams;
};

// The copy routines; each returns false only for a null data pointer.
// Indices must already lie in [-d, d).
//
// Last axis gathered, other axes equal: T the unsigned integer of the element
// width, I the index type.
template<typename T, typename I>
bool GatherElementsCopyValueFast(T* dst, const T* src, const I* indices, int axis, const TensorShape& outShape,
                                 const TensorShape& dataShape);
// Another axis gathered, other axes equal: equal neighbouring indices of an
// inner row are copied as one block of `elemSize`-byte elements.
template<typename I>
bool GatherElementsCopyBlockFast(int elemSize, void* dst, const void* src, const I* indices, int axis,
                                 const TensorShape& outShape, const TensorShape& dataShape);
// Any output no larger than the data on the other axes, through the data's
// element strides.
template<typename T, typename I>
bool GatherElementsCopyValue(T* dst, const T* src, const I* indices, int axis, const TensorShape& outShape,
                             const TensorShape& dataShape, const TensorStride<ResourceKindBuffer>& dataStrides);

} // namespace uref
} // namespace kova
