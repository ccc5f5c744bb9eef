#pragma once

// Reference Gather: takes whole slices of the data tensor along one axis, one
// slice per index, into an output laid out as [data sizes before the axis,
// index shape, data sizes after the axis]. Indices are s32 or s64; a negative
// index counts from the end of the axis. Raw elements move unchanged.

#include "Foundation/KvTensor.h"

#include <cstdint>

namespace kova {
namespace dnn {
struct DnnOpGatherParams;
} // namespace dnn

namespace uref {

// (axis + rank) mod rank, the remainder truncating towards zero: axes in
// [-rank, rank) give the usual axis, axes from rank up wrap. False for
// rank 0 and for an axis below -rank.
bool WrapGatherAxis(int axis, int rank, int& wrapped);

// The tests both gathers run first: data, output and indices created and
// dense, data and output of one kind with an element size, a data rank of 1
// to 8 and an axis that wraps into it (giving wrappedAxis and elemSize).
bool GatherOperandsFit(const CPUTensor& out, const CPUTensor& data, const CPUTensor& indices, int axis,
                       int& wrappedAxis, int& elemSize);

// True when each of the `count` indices lies in [-n, n), the range of an
// axis of n positions counted from either end.
template<typename I>
bool IndicesWithin(const I* idx, int64_t count, int64_t n) {
    for (int64_t j = 0; j < count; ++j) {
        if (idx[j] < -n || idx[j] >= n) return false;
    }
    return true;
}

template<int L>
class RefCnnGather;

template<>
class RefCnnGather<0> {
public:
    struct Params {
        int axis = 0; // negative counts from the back
        Params() = default;
        explicit Params(const dnn::DnnOpGatherParams& op);
    };

    bool Create(const Params& params) {
        mParams = params;
        return true;
    }
    void Destroy() {}
    const Params& GetParams() const { return mParams; }

    // Every index is checked before the first write: a call refused for an
    // index outside [-n, n) leaves `out` untouched. Also false for tensors not
    // created or not dense, differing data and output kinds, a kind without
    // element size, data rank 0, indices that are not s32/s64, an empty axis,
    // or an output whose element count is not outer × indices × inner.
    bool Execute(CPUTensor& out, const CPUTensor& data, const CPUTensor& indices) const;

private:
    Params mParams;
};

} // namespace uref
} // namespace kova
