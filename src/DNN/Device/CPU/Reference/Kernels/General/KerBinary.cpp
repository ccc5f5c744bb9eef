/*
 * Makes the second operand of a one-input Binary operator from weight 0, in input 0's data kind.
 */
#include "DNN/Device/CPU/Reference/Kernels/General/KerBinary.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

bool KerBinary::MakeConstant(const DnnReadWriteOperand& input) {
    return LoadWeightTo(mConstant, 0, static_cast<EStorageDataKind>(input.tensorParams.dataKind));
}

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
