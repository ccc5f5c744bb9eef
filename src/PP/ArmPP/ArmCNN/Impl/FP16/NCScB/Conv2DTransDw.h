#pragma once

// The fp16 channel-blocked depthwise 2-D transposed convolution (blocks of 8).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DTransDw.h"
