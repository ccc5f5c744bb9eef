/*
 * Holds the CPU Bucketize kernel. Execute checks the tensors' kinds and sizes, fetches the
 * boundaries and the `right` flag from the graph operator, and passes dense buffers to Bucketize.
 * Bucketize runs one binary search per element over the boundary list.
 */
#include "CustomOps/Kernels/CPU/KerBucketize.h"

#include <algorithm>

#include "CustomOps/GraphOps/OpBucketize.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace CpuB {

void Bucketize(int32_t* out, const float* in, int64_t n, const float* boundaries, int64_t m, bool right) {
    const float* end = boundaries + m;
    if (right) {
        for (int64_t i = 0; i < n; ++i) {
            // For boundaries {1, 3, 5} and x = 3, lower_bound gives 1 in this branch, while
            // upper_bound in the other branch gives 2.
            out[i] = static_cast<int32_t>(std::lower_bound(boundaries, end, in[i]) - boundaries);
        }
    } else {
        for (int64_t i = 0; i < n; ++i) {
            out[i] = static_cast<int32_t>(std::upper_bound(boundaries, end, in[i]) - boundaries);
        }
    }
}

bool KerBucketize::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    if (op.inputs.size() != 1 || op.outputs.size() != 1) return false;
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    if (out.DataKind() != StorageDataKindInt32 || in.DataKind() != StorageDataKindFloat32) return false;
    const int64_t n = in.ElementCount();
    // An empty input succeeds before the output is checked at all.
    if (n <= 0) return true;
    // Element i of the output belongs to element i of the input: both must
    // hold n dense elements.
    if (out.ElementCount() != n || !out.Data() || !in.Data() || !out.IsFullyPacked() || !in.IsFullyPacked()) {
        return false;
    }
    // The boundaries live on the graph operator; the kernel needs it to be an OpBucketize.
    const auto* bucketize = dynamic_cast<const OpBucketize*>(op.customOp.Get());
    if (!bucketize) return false;
    const OpBucketize::Params& params = bucketize->GetParams();
    Bucketize(out.DataAs<int32_t>(), in.DataAs<const float>(), n, params.boundaries.data(),
              static_cast<int64_t>(params.boundaries.size()), params.right == 1);
    return true;
}

} // namespace CpuB
} // namespace dnn
} // namespace kova
