#pragma once

// CPU kernel of Bucketize: fp32 values to s32 bucket indices, element by
// element in memory order.

#include <cstdint>

#include "DNN/KvDnnKernel.h"

namespace kova {
namespace dnn {
namespace CpuB {

// out[i] = the number of boundaries below in[i] (`right`) or at or below it
// (otherwise), by binary search over the m ascending boundaries. A NaN
// counts no boundary below it and every boundary at or below it.
void Bucketize(int32_t* out, const float* in, int64_t n, const float* boundaries, int64_t m, bool right);

class KerBucketize : public DnnKernel<OperatorKindCustom, CustomOpTypeIDBucketize> {
public:
    // One fp32 input and one s32 output of the same element count; false,
    // without a message, otherwise.
    bool Execute(DnnWorkspace& workspace) const override;
};

} // namespace CpuB
} // namespace dnn
} // namespace kova
