#pragma once

// The fp16 channel-blocked explicit-GEMM 2-D transposed convolution (blocks of
// 8).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransExplGEMM.h"
