#pragma once

// The fp32 channel-blocked convolution front end (blocks of 4):
// ArmCNNConv2D<float, 4> (Impl/Any/NCScB/Conv2DFrontEnd.h).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DFrontEnd.h"

namespace kova {
namespace uarm {

extern template class ArmCNNConv2D<float, 4>;

} // namespace uarm
} // namespace kova
