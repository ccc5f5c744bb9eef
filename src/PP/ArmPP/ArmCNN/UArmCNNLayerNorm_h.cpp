// fp16 layer normalisation: half data widened to fp32 for the moments (and,
// without half arithmetic, for everything, baseline instructions only, each
// result rounded to half once at the store). Created with CPUFeatureFP16, the
// outputs of contiguous rows are formed in half arithmetic
// (Impl/FP16/LayerNorm.h).

#include "PP/ArmPP/ArmCNN/Impl/FP32/LayerNorm.h"

namespace kova {
namespace uarm {

static_assert(sizeof(KvFloat::Float16) == sizeof(uint16_t), "halves are read as their bits");

namespace fp16 {
class ImplArmCNNLayerNorm : public fp32::LayerNormImpl<uint16_t> {
public:
    using LayerNormImpl::LayerNormImpl;
    bool Execute(ExecutionContext& ctx, int outer, int N, int inner, const KvFloat::Float16* scale,
                 const KvFloat::Float16* bias, const KvFloat::Float16* src, KvFloat::Float16* dst) const {
        return LayerNormImpl::Execute(ctx, outer, N, inner, Bits(scale), Bits(bias), Bits(src),
                                      reinterpret_cast<uint16_t*>(dst));
    }

private:
    static const uint16_t* Bits(const KvFloat::Float16* p) { return reinterpret_cast<const uint16_t*>(p); }
};
} // namespace fp16

template class ArmCNNLayerNormFront<KvFloat::Float16, fp16::ImplArmCNNLayerNorm>;

} // namespace uarm
} // namespace kova
