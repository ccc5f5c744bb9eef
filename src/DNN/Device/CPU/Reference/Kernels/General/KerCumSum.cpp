/*
 * CumSum kernel. Compile stores the axis from the record when it is static and builds the
 * algorithm. Execute takes the axis from that stored value or, when the axis is dynamic, from the
 * first element of input 1. It then runs the algorithm from input 0 into the output. The input
 * count depends only on the dynamic-axis flag, so both methods check it against the operator.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerCumSum.h"

#include <cstdint>

namespace kova {
namespace dnn {
namespace CpuRefB {

namespace {

// One input when the axis is static, two when input 1 carries it.
size_t ExpectedCumSumInputs(const DnnOpCumSumParams& p) {
    return p.useDynamicAxis != 0 ? 2 : 1;
}

} // namespace

bool KerCumSum::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    const DnnOpCumSumParams& p = op.params.CumSumParams;
    if (p.useDynamicAxis == 0) mAxis = p.axis;
    const size_t expectedNumInputs = ExpectedCumSumInputs(p);
    KV_CHECK(op.inputs.size() == expectedNumInputs && op.outputs.size() == 1);
    return mCumSum.Create(uref::RefCnnCumSum<0>::Params(p));
}

bool KerCumSum::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const DnnOpCumSumParams& p = op.params.CumSumParams;
    // Rechecked so that the inputs[1] read below stays within the operator's input list.
    if (op.inputs.size() != ExpectedCumSumInputs(p)) return false;
    int axis = mAxis;
    if (p.useDynamicAxis != 0) {
        const CPUTensor& axisTensor = workspace.CpuTensorB(op.inputs[1]);
        if (axisTensor.Data() == nullptr || axisTensor.ElementCount() < 1) return false;
        if (axisTensor.DataKind() == StorageDataKindInt32) {
            axis = axisTensor.DataAs<int32_t>()[0];
        } else if (axisTensor.DataKind() == StorageDataKindInt64) {
            // An axis beyond 32 bits cannot name one of at most 8 axes.
            const int64_t wide = axisTensor.DataAs<int64_t>()[0];
            if (wide < INT32_MIN || wide > INT32_MAX) return false;
            axis = static_cast<int>(wide);
        } else {
            return false;
        }
    }
    const CPUTensor& in = workspace.CpuTensorB(op.inputs[0]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    return mCumSum.Execute(out, in, axis);
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
