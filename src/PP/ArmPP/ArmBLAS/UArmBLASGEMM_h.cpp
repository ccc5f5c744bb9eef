// fp16 matrix products, the baseline part: the epilogue table, the panel
// packers, the macro kernel's set-up and the native driver (from its inline
// file). Only function addresses and data movement here: the products and
// the epilogue blocks are in UArmBLASGEMM_h_fp16.cpp.

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"

#include "PP/ArmPP/ArmBLAS/Impl/FP16/GEMM.h"

namespace kova {
namespace uarm {
namespace fp16 {

GEMMEpilogue_h SelectGEMMEpilogue_h(int actKind) {
    GEMMEpilogue_h epilogue;
    switch (actKind) {
    case 0: break;
    case 10: epilogue.reluFusedInAccumulation = true; break;
#define KOVA_EPILOGUE_BLOCK(kind)                                                                                      \
    case kind: epilogue.block = &ImplArmCNNActivationKernel_Block<kind>::Invoke; break;
        KOVA_EPILOGUE_BLOCK(1)
        KOVA_EPILOGUE_BLOCK(2)
        KOVA_EPILOGUE_BLOCK(3)
        KOVA_EPILOGUE_BLOCK(4)
        KOVA_EPILOGUE_BLOCK(5)
        KOVA_EPILOGUE_BLOCK(6)
        KOVA_EPILOGUE_BLOCK(7)
        KOVA_EPILOGUE_BLOCK(8)
        KOVA_EPILOGUE_BLOCK(9)
        KOVA_EPILOGUE_BLOCK(11)
        KOVA_EPILOGUE_BLOCK(12)
        KOVA_EPILOGUE_BLOCK(13)
        KOVA_EPILOGUE_BLOCK(14)
        KOVA_EPILOGUE_BLOCK(15)
        KOVA_EPILOGUE_BLOCK(16)
        KOVA_EPILOGUE_BLOCK(17)
        KOVA_EPILOGUE_BLOCK(18)
        KOVA_EPILOGUE_BLOCK(19)
        KOVA_EPILOGUE_BLOCK(20)
        KOVA_EPILOGUE_BLOCK(44)
        KOVA_EPILOGUE_BLOCK(45)
        KOVA_EPILOGUE_BLOCK(46)
        KOVA_EPILOGUE_BLOCK(48)
        KOVA_EPILOGUE_BLOCK(49)
        KOVA_EPILOGUE_BLOCK(52)
#undef KOVA_EPILOGUE_BLOCK
    default: KV_CHECK(false); break;
    }
    return epilogue;
}

} // namespace fp16
} // namespace uarm
} // namespace kova
