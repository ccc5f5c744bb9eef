#include "CustomOps/Kernels/CPU/KerOneHot.h"

#include <algorithm>

#include "CustomOps/GraphOps/OpOneHot.h"
#include "DNN/KvDnnWorkspace.h"

namespace kova {
namespace dnn {
namespace CpuB {

template<typename I, typename V>
bool OneHot(V* out, const I* indices, const V* values, int depth, int64_t outCount, const int* strides,
            const int* shape, int rank, int axis) {
    const V off = values[0], on = values[1];
    std::fill(out, out + outCount, off);

    int64_t steps = 1;
    for (int d = 0; d < rank; ++d) {
        if (d != axis) steps *= shape[d];
    }
    // The walk's coordinates, the axis itself held at 0.
    int64_t coord[TensorShape::MaxSize] = {};
    int64_t base = 0; // sum of coord[d] × strides[d]
    for (int64_t k = 0; k < steps; ++k) {
        int64_t v = indices[k];
        if (v < 0) v += depth;
        if (v < 0 || v >= depth) return false;
        out[base + v * strides[axis]] = on;
        for (int d = rank - 1; d >= 0; --d) {
            if (d == axis) continue;
            if (++coord[d] < shape[d]) {
                base += strides[d];
                break;
            }
            base -= (coord[d] - 1) * strides[d];
            coord[d] = 0;
        }
    }
    return true;
}

template bool OneHot<int, float>(float*, const int*, const float*, int, int64_t, const int*, const int*, int, int);

bool KerOneHot::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    if (op.inputs.size() != 3 || op.outputs.size() != 1) return false;
    const CPUTensor& indices = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& depthTensor = workspace.CpuTensorB(op.inputs[1]);
    const CPUTensor& values = workspace.CpuTensorB(op.inputs[2]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    if (indices.DataKind() != depthTensor.DataKind() || out.DataKind() != values.DataKind()) return false;
    if (indices.DataKind() != StorageDataKindInt32 || values.DataKind() != StorageDataKindFloat32) return false;
    const auto* oneHot = dynamic_cast<const OpOneHot*>(op.customOp.Get());
    if (!oneHot) return false;

    const int rank = out.Rank();
    int64_t axis = oneHot->axis;
    if (axis < 0) axis += rank;
    if (axis < 0 || axis >= rank) return false;

    // off and on are the values' elements 0 and 1.
    if (values.ElementCount() < 2 || !values.Data()) return false;
    if (depthTensor.ElementCount() < 1 || !depthTensor.Data()) return false;
    const int32_t depth = depthTensor.DataAs<const int32_t>()[0];
    // The output was shaped for the depth of the shape calculation; a depth
    // that changed since would address elements outside it.
    const TensorShape& shape = out.Shape();
    if (depth != shape[static_cast<int>(axis)]) return false;
    // One index per output position off the axis, both tensors dense.
    const int64_t outCount = out.ElementCount();
    const int64_t steps = depth > 0 ? outCount / depth : -1;
    if (depth > 0 && indices.ElementCount() != steps) return false;
    if (!out.IsFullyPacked() || !indices.IsFullyPacked()) return false;
    if ((outCount > 0 && !out.Data()) || (indices.ElementCount() > 0 && !indices.Data())) return false;
    if (depth == 0) {
        // Nothing to write; any index is out of range.
        return indices.ElementCount() == 0;
    }
    return OneHot<int, float>(out.DataAs<float>(), indices.DataAs<const int>(), values.DataAs<const float>(), depth,
                              outCount, out.Strides().Data(), shape.Data(), rank, static_cast<int>(axis));
}

} // namespace CpuB
} // namespace dnn
} // namespace kova
