#pragma once

// The fp16 channel-blocked depthwise convolution with a kernel of one row
// (blocks of 8). The driver is plain code; its kernels need the FP16
// extension (Conv1DDw_fp16.cpp), so the convolution runs only after
// CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DDw.h"
