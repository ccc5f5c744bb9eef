/*
 * Builds the constant operand of the channel-blocked Binary kernel. The stored weight is loaded in
 * the input's data kind, shaped so that it lines up with the input's logical axes, and then
 * re-laid from channel-first into NCScB in the kernel's own buffer.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerBinary.h"

#include "Foundation/KvDevice.h"
#include "Foundation/TensorOp/ToBlockedTensor.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

bool KerBinary::MakeConstant(const DnnReadWriteOperand& input) {
    CPUTensor weight;
    // Weight 0 is loaded as the input's data kind, so both operands share one element type.
    if (!LoadWeightTo(weight, 0, static_cast<EStorageDataKind>(input.tensorParams.dataKind))) return false;
    if (weight.Rank() == 0 || weight.ElementCount() == 1) {
        // One value: every axis of the (logical, channel-first) input broadcasts.
        TensorShape ones;
        for (int i = 0; i < input.tensorParams.logicShape.Size(); ++i) ones.PushBack(1);
        // For a logical rank of 4, the single value becomes a 1x1x1x1 tensor.
        weight.SetShape(ones);
        if (!weight.UpdateStrides()) return false;
    } else if (weight.Rank() < 3) {
        // A weight of rank 1 or 2 holding more than one value is rejected, since the re-layout
        // needs at least the channel-first axes.
        return false;
    }
    return NCS2NCScBHelper<CPUTensor, CPUTensor>::Apply(input.B, mConstant, weight,
                                                        KvDevice::CPUDevice::DefaultDevice(), PackingInfo());
}

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova
