#pragma once

// The fp16 channel-blocked 1-D transposed convolution as an implicit GEMM
// (blocks of 8).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMM.h"
