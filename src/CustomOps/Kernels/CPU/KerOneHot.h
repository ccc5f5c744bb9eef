#pragma once

// CPU kernel of OneHot: s32 indices, fp32 values and output, on the tensors'
// own shapes.

#include <cstdint>

#include "DNN/KvDnnKernel.h"

namespace kova {
namespace dnn {
namespace CpuB {

// Writes values[0] (off) into all `outCount` elements of `out`, then
// values[1] (on) at each index: the k-th index element, v (plus depth when
// negative), marks the output element whose coordinates are those of the
// k-th step of a row-major walk over every output axis except `axis`, with v
// at `axis`. Offsets are coordinates times `strides`. The indices must hold
// as many elements as that walk has steps. False at the first index outside
// [-depth, depth - 1], with the output written so far.
template<typename I, typename V>
bool OneHot(V* out, const I* indices, const V* values, int depth, int64_t outCount, const int* strides,
            const int* shape, int rank, int axis);

class KerOneHot : public DnnKernel<OperatorKindCustom, CustomOpTypeIDOneHot> {
public:
    // Inputs indices (s32), depth (s32) and values (fp32, at least two
    // elements); output fp32 whose size on the axis is the depth given now
    // and whose other sizes are the indices' shape. False, without a
    // message, otherwise.
    bool Execute(DnnWorkspace& workspace) const override;
};

} // namespace CpuB
} // namespace dnn
} // namespace kova
