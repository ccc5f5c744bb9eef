#pragma once

// The fp16 channel-blocked depthwise 2-D convolution (blocks of 8). The
// driver is plain code; its macro kernels need the FP16 extension
// (Conv2DDw_fp16.cpp), so the convolution runs only after CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DDw.h"
