#pragma once

// The activation of int8 NHWCc4 and NWCc4 tensors: the any-layout int8
// activation kernel with its rows made from the last two axes (the channel
// groups and their four lanes), so per-channel PReLU slopes line up with
// them.

#include "DNN/Device/CPU/ARM/DnnKernelArm.h"
#include "DNN/Device/CPU/ARM/Kernels/S8/KerActivation.h"

namespace kova {
namespace dnn {
namespace ArmNSCc4s8 {

class KerActivation : public ArmBs8::KerActivation {
public:
    KerActivation() : ArmBs8::KerActivation(TensorLayoutKindNHWCc4) {}
};

KOVA_ARM_S8_REGISTERER(OperatorKindActivation, KerActivation)

} // namespace ArmNSCc4s8
} // namespace dnn
} // namespace kova
