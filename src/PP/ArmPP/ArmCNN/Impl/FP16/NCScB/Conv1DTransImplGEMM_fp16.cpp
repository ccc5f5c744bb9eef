// The fp16 1-D transposed-convolution row kernel (FP16 extension): every
// multiply-add rounds to half.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMMKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv1DTransImplGEMM.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/DwLanes.h"

namespace kova {
namespace uarm {

// FMLA by element: through the intrinsic g++ (arm64) broadcasts each input
// lane into a register of its own and multiplies by that, one extra
// instruction per multiply-add; the statement keeps the input vector whole
// in V0-V15 (the by-element operand's range for halves) and the one
// instruction. clang forms it from the intrinsic.
template<>
struct Conv1DTransLanes<KvFloat::Float16> : DwLanes<KvFloat::Float16> {
    template<int Lane>
    static Vector FmaLane(Vector acc, Vector w, Vector x) {
#if KOVA_NEON_NATIVE && !defined(__clang__)
        __asm__("fmla %0.8h, %1.8h, %2.h[%3]" : "+w"(acc) : "w"(w), "x"(x), "i"(Lane));
        return acc;
#else
        return vfmaq_laneq_f16(acc, w, x, Lane);
#endif
    }
};

template struct ImplArmCNNConv1DTransKernel_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
