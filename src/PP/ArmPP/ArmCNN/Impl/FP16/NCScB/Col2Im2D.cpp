// The fp16 channel-blocked column-to-image: driver (baseline).

#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Col2Im2D.h"

#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Col2Im2DDriver.h"

namespace kova {
namespace uarm {

template class ImplArmCNNCol2Im2D_NCScB<KvFloat::Float16, 8>;

} // namespace uarm
} // namespace kova
