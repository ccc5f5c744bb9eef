#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerBinary.h"

#include "Foundation/KvDevice.h"
#include "Foundation/TensorOp/ToBlockedTensor.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

bool KerBinary::Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) {
    const DnnOperator& op = Operator();
    const size_t numInputs = op.inputs.size();
    KV_CHECK((numInputs == 1 || numInputs == 2) && op.outputs.size() == 1);
    const DnnReadWriteOperand& input = operands.RWOperand(op.inputs[0]);
    if (numInputs == 1) {
        CPUTensor weight;
        if (!LoadWeightTo(weight, 0, static_cast<EStorageDataKind>(input.tensorParams.dataKind))) return false;
        if (weight.Rank() == 0 || weight.ElementCount() == 1) {
            // One value: every axis of the (logical, channel-first) input broadcasts.
            TensorShape ones;
            for (int i = 0; i < input.tensorParams.logicShape.Size(); ++i) ones.PushBack(1);
            weight.SetShape(ones);
            if (!weight.UpdateStrides()) return false;
        } else if (weight.Rank() < 3) {
            return false;
        }
        if (!NCS2NCScBHelper<CPUTensor, CPUTensor>::Apply(input.B, mConstant, weight,
                                                          KvDevice::CPUDevice::DefaultDevice(), PackingInfo())) {
            return false;
        }
    }
    return mBinary.Create(uref::RefCnnBinary<7>::Params(op.params.BinaryParams));
}

bool KerBinary::Execute(DnnWorkspace& workspace) const {
    const DnnOperator& op = Operator();
    const CPUTensor& in0 = workspace.CpuTensorB(op.inputs[0]);
    const CPUTensor& in1 = op.inputs.size() == 1 ? mConstant : workspace.CpuTensorB(op.inputs[1]);
    CPUTensor& out = workspace.CpuTensorB(op.outputs[0]);
    KV_CHECK(in0.IsFullyPacked() && in1.IsFullyPacked() && out.IsFullyPacked());
    return mBinary.Execute(out, in0, in1);
}

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova
