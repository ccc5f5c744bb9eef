// fp32 GEMM implementations: panel packing, the 4x16 macro kernel and the
// blocked drivers, compiled as one unit from their inline files.

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMPacking.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMMacroKernel.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMM_ST.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMM_MT.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/GEMV.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/GEVM.h"
