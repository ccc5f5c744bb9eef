#pragma once

// The fp32 channel-blocked column-to-image (blocks of 4).

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2D.h"
