// The fp32 channel-blocked column-to-image: driver and tap kernels.

#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Col2Im2D.h"

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2DDriver.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2DKernels.h"

namespace kova {
namespace uarm {

template<>
struct Col2ImLanes<float> {
    // Accumulates one vector of 4 floats into dst by loading it, adding src lane by lane, and
    // storing the result.
    static void Add(float* dst, const float* src) { vst1q_f32(dst, vaddq_f32(vld1q_f32(dst), vld1q_f32(src))); }
};

// Explicit instantiations compile the float driver in blocks of 4 and both tap kernel variants
// here, so other units can link to them.
template class ImplArmCNNCol2Im2D_NCScB<float, 4>;
template struct ImplArmCNNCol2Im2DKernel_NCScB<float, 4, 1>;
template struct ImplArmCNNCol2Im2DKernel_NCScB<float, 4, 2>;

} // namespace uarm
} // namespace kova
