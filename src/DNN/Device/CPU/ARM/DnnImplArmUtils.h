#pragma once

// The matrix-product sizes moved below the graph (DNN/DnnMatMulSizes.h); the
// ARM kernels keep including them from here.

#include "DNN/DnnMatMulSizes.h"
