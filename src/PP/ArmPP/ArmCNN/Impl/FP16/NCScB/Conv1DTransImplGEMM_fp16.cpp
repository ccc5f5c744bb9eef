// The fp16 1-D transposed-convolution row kernel (FP16 extension): every
// multiply-add rounds to half.

#include "PP/ArmPP/ArmBLAS/Impl/FP16/FmaLane.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv1DTransImplGEMMKernels.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv1DTransImplGEMM.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/DwLanes.h"

namespace kova {
namespace uarm {

// FMLA by element, one instruction with either compiler.
template<>
struct Conv1DTransLanes<KvFloat::Float16> : DwLanes<KvFloat::Float16> {
    template<int Lane>
    static Vector FmaLane(Vector acc, Vector w, Vector x) {
        return fp16::FmaLane<Lane>(acc, w, x);
    }
};

template struct ImplArmCNNConv1DTransKernel_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
