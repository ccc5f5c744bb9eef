#pragma once

// The fp16 channel-blocked column-to-image (blocks of 8): the driver is
// baseline code, the tap kernels are half-precision additions built for the
// FP16 extension (Col2Im2D_fp16.cpp).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2D.h"
