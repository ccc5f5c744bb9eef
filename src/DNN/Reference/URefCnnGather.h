#pragma once

// Reference Gather: takes whole slices of the data tensor along one axis, one
// slice per index, into an output laid out as [data sizes before the axis,
// index shape, data sizes after the axis]. Indices are s32 or s64; a negative
// index counts from the end of the axis. Raw elements move unchanged.

#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {
struct DnnOpGatherParams;
} // namespace dnn

namespace uref {

// (axis + rank) mod rank, the remainder truncating towards zero: axes in
// [-rank, rank) give the usual axis, axes from rank up wrap. False for
// rank 0 and for an axis below -rank.
bool WrapGatherAxis(int axis, int rank, int& wrapped);

template <int L>
class RefCnnGather;

template <>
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
