// The fp32 channel-blocked column-to-image: front end.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2DFrontEnd.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Col2Im2D.h"

namespace kova {
namespace uarm {

template class ArmCNNCol2Im2D<float, 4>;

} // namespace uarm
} // namespace kova
