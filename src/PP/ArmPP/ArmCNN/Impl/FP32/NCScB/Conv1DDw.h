#pragma once

// The fp32 channel-blocked depthwise convolution with a kernel of one row
// (blocks of 4).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DDw.h"
