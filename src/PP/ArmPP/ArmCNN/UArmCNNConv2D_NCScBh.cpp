// The fp16 channel-blocked convolution front end.

#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScBh.h"

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv1DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DExplGEMM_CBLAS.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMM1x1.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DImplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DWinograd.h"

namespace kova {
namespace uarm {

// The fp16 counterpart of the fp32 family. It binds each algorithm name to its half-precision
// class, and it too must precede the driver header.
template<>
struct Conv2DFrontEndFamily_NCScB<KvFloat::Float16> {
    using Dw1D = fp16::ImplArmCNNConv1D_Dw_NCScB;
    using Dw2D = fp16::ImplArmCNNConv2D_Dw_NCScB;
    using ImplGEMM1x1 = fp16::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB;
    using ExplGEMMCBlas = fp16::ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas;
    using Winograd = fp16::ImplArmCNNConv2D_Winograd_NCScB;
    using ImplGEMMKxK = fp16::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB;
    using ExplGEMMKxK = fp16::ImplArmCNNConv2D_ExplGEMM_KxK_NCScB;
};

} // namespace uarm
} // namespace kova

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DFrontEndDriver.h"

namespace kova {
namespace uarm {

// Explicit instantiation that pairs with the extern template declaration in
// UArmCNNConv2D_NCScBh.h, so that the fp16 front end's members are emitted only here.
template class ArmCNNConv2D<KvFloat::Float16, 4>;

} // namespace uarm
} // namespace kova
