// The fp16 channel-blocked activation block kernels (FP16 extension).

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/ActivationBlock.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {
struct Lanes {
    using Element = uint16_t;
    using Vector = float16x8_t;
    static constexpr int kCount = 8;
    static Vector Dup(Element bits) { return HDup(bits); }
    static Vector Load(const Element* p) { return HLoad(p); }
    static void Store(Element* p, Vector v) { HStore(p, v); }
    static Vector PReLUVector(Vector x, Vector slope) { return fp16::PReLUVector(x, slope); }
};
} // namespace

template<int Kind>
void ImplArmCNNActivationKernel_Block_NCScB<Kind>::Invoke(int rowStride, int rows, int cols, KvFloat::Float16 alpha,
                                                          KvFloat::Float16 beta, const KvFloat::Float16* weights,
                                                          int weightStride, KvFloat::Float16* dst,
                                                          const KvFloat::Float16* src) {
    // Halves are worked on as their bits.
    RunActivationBlockNCScB<Lanes, Kind, ActivationForm>(
        rowStride, rows, cols, alpha.Bits(), beta.Bits(), reinterpret_cast<const uint16_t*>(weights), weightStride,
        reinterpret_cast<uint16_t*>(dst), reinterpret_cast<const uint16_t*>(src));
}

ActivationBlockFunction_NCScB SelectActivationBlockFunction_NCScB(int actKind) {
    return SelectActivationBlockNCScB<ImplArmCNNActivationKernel_Block_NCScB, ActivationBlockFunction_NCScB>(actKind);
}

} // namespace fp16
} // namespace uarm
} // namespace kova
