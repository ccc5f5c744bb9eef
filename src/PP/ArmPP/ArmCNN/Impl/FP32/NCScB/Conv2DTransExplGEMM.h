#pragma once

// The fp32 channel-blocked explicit-GEMM 2-D transposed convolution (blocks of
// 4).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransExplGEMM.h"
