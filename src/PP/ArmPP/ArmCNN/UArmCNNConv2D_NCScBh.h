#pragma once

// The fp16 channel-blocked convolution front end (blocks of 8):
// ArmCNNConv2D<KvFloat::Float16, 4> (Impl/Any/NCScB/Conv2DFrontEnd.h). It
// only chooses and forwards; the half arithmetic lives in the
// implementations' own sources, so the convolutions run only after
// CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DFrontEnd.h"

namespace kova {
namespace uarm {

extern template class ArmCNNConv2D<KvFloat::Float16, 4>;

} // namespace uarm
} // namespace kova
