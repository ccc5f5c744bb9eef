#pragma once

// The fp32 channel-blocked 1-D transposed convolution as an implicit GEMM
// (blocks of 4).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMM.h"
