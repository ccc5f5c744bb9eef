// The fp32 channel-blocked convolution front end.

#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScBf.h"

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv1DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DDw.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMM_CBLAS.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMM1x1.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DImplGEMMKxK.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DWinograd.h"

namespace kova {
namespace uarm {

// Tells the shared driver, included below, which fp32 class to build for each algorithm. The
// specialization must be visible before that header is included.
template<>
struct Conv2DFrontEndFamily_NCScB<float> {
    using Dw1D = fp32::ImplArmCNNConv1D_Dw_NCScB;
    using Dw2D = fp32::ImplArmCNNConv2D_Dw_NCScB;
    using ImplGEMM1x1 = fp32::ImplArmCNNConv2D_ImplGEMM_1x1_NCScB;
    using ExplGEMMCBlas = fp32::ImplArmCNNConv2D_ExplGEMM_NCScB_CBlas;
    using Winograd = fp32::ImplArmCNNConv2D_Winograd_NCScB;
    using ImplGEMMKxK = fp32::ImplArmCNNConv2D_ImplGEMM_KxK_NCScB;
    using ExplGEMMKxK = fp32::ImplArmCNNConv2D_ExplGEMM_KxK_NCScB;
};

} // namespace uarm
} // namespace kova

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Conv2DFrontEndDriver.h"

namespace kova {
namespace uarm {

// Maps each of the seven algorithms to a fixed name equal to its enumerator. Any other value, for
// example a default-constructed or out-of-range one, yields "None".
const char* ArmCNNConv2DAlgorithmName(ArmCNNConv2DAlgorithm_NCScB algorithm) {
    switch (algorithm) {
    case ArmCNNConv2DAlgorithm_NCScB::Dw1D:
        return "Dw1D";
    case ArmCNNConv2DAlgorithm_NCScB::Dw2D:
        return "Dw2D";
    case ArmCNNConv2DAlgorithm_NCScB::ImplGEMM1x1:
        return "ImplGEMM1x1";
    case ArmCNNConv2DAlgorithm_NCScB::ExplGEMMCBlas:
        return "ExplGEMMCBlas";
    case ArmCNNConv2DAlgorithm_NCScB::Winograd:
        return "Winograd";
    case ArmCNNConv2DAlgorithm_NCScB::ImplGEMMKxK:
        return "ImplGEMMKxK";
    case ArmCNNConv2DAlgorithm_NCScB::ExplGEMMKxK:
        return "ExplGEMMKxK";
    default:
        return "None";
    }
}

// Explicit instantiation that pairs with the extern template declaration in
// UArmCNNConv2D_NCScBf.h, so that units including that header link against the members emitted
// here.
template class ArmCNNConv2D<float, 4>;

} // namespace uarm
} // namespace kova
