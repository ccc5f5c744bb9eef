// fp32 layer normalisation (the implementation is Impl/FP32/LayerNorm.h).

#include "PP/ArmPP/ArmCNN/Impl/FP32/LayerNorm.h"

namespace kova {
namespace uarm {

namespace fp32 {
class ImplArmCNNLayerNorm : public LayerNormImpl<float> {
public:
    using LayerNormImpl::LayerNormImpl;
};
} // namespace fp32

template class ArmCNNLayerNormFront<float, fp32::ImplArmCNNLayerNorm>;

} // namespace uarm
} // namespace kova
