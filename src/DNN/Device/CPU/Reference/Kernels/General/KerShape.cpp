/*
 * Writes an input tensor's sizes into a rank-1 integer output. Compile only admits an s32 or s64
 * target kind. Execute checks the output has exactly one slot per input axis, then copies the
 * sizes in the output's own data kind.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerShape.h"

#include <cstdint>

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerShape::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    KV_CHECK(op.inputs.size() == 1 && op.outputs.size() == 1);
    const int kind = op.params.ShapeParams.dstDataKind;
    // Any other target kind fails compilation here, so Execute only ever sees these two kinds.
    return kind == StorageDataKindInt32 || kind == StorageDataKindInt64;
}

bool KerShape::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    const int rank = in.Rank();
    // The output length must equal the input rank: an input of shape 2x3x4 needs an output of
    // shape {3}, which receives {2, 3, 4}.
    if (out.Rank() != 1 || out.Shape()[0] != rank) return false;
    // A rank-0 input has an output of shape {0}, so there is nothing to write and its data pointer
    // may be null.
    if (rank == 0) return true;
    if (out.Data() == nullptr) return false;
    if (out.DataKind() == StorageDataKindInt64) {
        int64_t* dst = out.DataAs<int64_t>();
        for (int i = 0; i < rank; ++i) dst[i] = in.Shape()[i];
        return true;
    }
    if (out.DataKind() == StorageDataKindInt32) {
        int32_t* dst = out.DataAs<int32_t>();
        // Each size is an int, so it fits s32 without loss.
        for (int i = 0; i < rank; ++i) dst[i] = in.Shape()[i];
        return true;
    }
    return false;
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
