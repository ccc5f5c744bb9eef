#pragma once

// The fp32 channel-blocked depthwise 2-D transposed convolution (blocks of 4).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransDw.h"
