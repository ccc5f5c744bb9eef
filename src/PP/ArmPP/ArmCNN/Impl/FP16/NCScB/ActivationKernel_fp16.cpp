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

template<int Kind>
struct FormOf {
    using Type = ActivationForm<Kind>;
};
template<>
struct FormOf<0> {
    using Type = void;
};
template<>
struct FormOf<ArmCNNActivationKindPReLU> {
    using Type = void;
};
} // namespace

template<int Kind>
void ImplArmCNNActivationKernel_Block_NCScB<Kind>::Invoke(int rowStride, int rows, int cols, KvFloat::Float16 alpha,
                                                          KvFloat::Float16 beta, const KvFloat::Float16* weights,
                                                          int weightStride, KvFloat::Float16* dst,
                                                          const KvFloat::Float16* src) {
    // Halves are worked on as their bits.
    RunActivationBlockNCScB<Lanes, Kind, typename FormOf<Kind>::Type>(
        rowStride, rows, cols, alpha.Bits(), beta.Bits(), reinterpret_cast<const uint16_t*>(weights), weightStride,
        reinterpret_cast<uint16_t*>(dst), reinterpret_cast<const uint16_t*>(src));
}

// clang-format off
#define KV_NCSCB_KINDS(X) \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) \
    X(20) X(44) X(45) X(46) X(48) X(49) X(52)
// clang-format on

#define KV_INSTANTIATE(kind) template struct ImplArmCNNActivationKernel_Block_NCScB<kind>;
KV_NCSCB_KINDS(KV_INSTANTIATE)
#undef KV_INSTANTIATE

ActivationBlockFunction_NCScB SelectActivationBlockFunction_NCScB(int actKind) {
    switch (actKind) {
#define KV_CASE(kind)                                                                                                  \
    case kind: return &ImplArmCNNActivationKernel_Block_NCScB<kind>::Invoke;
        KV_NCSCB_KINDS(KV_CASE)
#undef KV_CASE
    default: break;
    }
    KV_CHECK(false);
    return nullptr;
}

#undef KV_NCSCB_KINDS

} // namespace fp16
} // namespace uarm
} // namespace kova
