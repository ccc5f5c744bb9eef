// The fp16 channel-blocked column-to-image: front end.

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2DFrontEnd.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Col2Im2D.h"

namespace kova {
namespace uarm {

template class ArmCNNCol2Im2D<KvFloat::Float16, 4>;

} // namespace uarm
} // namespace kova
