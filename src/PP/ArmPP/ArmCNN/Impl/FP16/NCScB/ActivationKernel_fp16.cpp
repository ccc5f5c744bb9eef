// The fp16 channel-blocked activation block kernels (FP16 extension).

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/ActivationBlock.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {
// Unlike the plain-layout Lanes there is no PReLUScalar, so this type works only with runners that
// use the vector form alone.
struct Lanes {
    using Element = uint16_t;
    using Vector = float16x8_t;
    // Matches the eight-channel block, so one vector holds one position's whole channel block.
    static constexpr int kCount = 8;
    static Vector Dup(Element bits) { return HDup(bits); }
    static Vector Load(const Element* p) { return HLoad(p); }
    static void Store(Element* p, Vector v) { HStore(p, v); }
    static Vector PReLUVector(Vector x, Vector slope) { return fp16::PReLUVector(x, slope); }
};
} // namespace

// The kinds whose 1-D member is the 2-D member over a plane of one row.
constexpr bool ForwardsTo2D(int kind) {
    // For example, kind 12 returns true, so its 1-D member runs the 2-D one; kind 9 (PReLU)
    // returns false and takes the direct block runner with its slopes.
    switch (kind) {
    case 12: case 13: case 14: case 16: case 17: case 20: case 44: case 45: case 46: case 48: case 52: return true;
    default: return false;
    }
}

// Float16 pointers are reinterpreted as uint16_t, and alpha and beta are passed as Bits(), to
// match the uint16_t Element of Lanes.
template<int Kind>
void ImplArmCNNActivation2DKernel_Block_NCScB<Kind>::Invoke(int planeH, int planeW, int blockCount, int rowCount,
                                                            int colCount, KvFloat::Float16 alpha,
                                                            KvFloat::Float16 beta, const KvFloat::Float16* actWeights,
                                                            int actWeightStride, KvFloat::Float16* dst,
                                                            const KvFloat::Float16* src) {
    // Halves are worked on as their bits.
    RunActivation2DBlockNCScB<Lanes, Kind, ActivationForm>(
        planeH, planeW, blockCount, rowCount, colCount, alpha.Bits(), beta.Bits(),
        reinterpret_cast<const uint16_t*>(actWeights), actWeightStride, reinterpret_cast<uint16_t*>(dst),
        reinterpret_cast<const uint16_t*>(src));
}

template<int Kind>
void ImplArmCNNActivationKernel_Block_NCScB<Kind>::Invoke(int rowStride, int rows, int cols, KvFloat::Float16 alpha,
                                                          KvFloat::Float16 beta, const KvFloat::Float16* weights,
                                                          int weightStride, KvFloat::Float16* dst,
                                                          const KvFloat::Float16* src) {
    // Only the branch that is taken is instantiated for each Kind. A plane of height 1 and width
    // rowStride puts vector (b, 0, c) at b * rowStride + c, which is the 1-D layout. For example,
    // with rowStride 10, block 2's third vector is at 22 in both layouts, and weightStride passes
    // through as the per-block slope stride.
    if constexpr (ForwardsTo2D(Kind)) {
        ImplArmCNNActivation2DKernel_Block_NCScB<Kind>::Invoke(1, rowStride, rows, 1, cols, alpha, beta, weights,
                                                               weightStride, dst, src);
    } else {
        // Every other kind, PReLU included, goes straight to the block runner with the same bit
        // reinterpretation.
        RunActivationBlockNCScB<Lanes, Kind, ActivationForm>(
            rowStride, rows, cols, alpha.Bits(), beta.Bits(), reinterpret_cast<const uint16_t*>(weights),
            weightStride, reinterpret_cast<uint16_t*>(dst), reinterpret_cast<const uint16_t*>(src));
    }
}

ActivationBlockFunction_NCScB SelectActivationBlockFunction_NCScB(int actKind) {
    // Selects among the 1-D members by actKind.
    return SelectActivationBlockNCScB<ImplArmCNNActivationKernel_Block_NCScB, ActivationBlockFunction_NCScB>(actKind);
}

ActivationBlockFunction_NCScB SelectActivationKernel_Block_NCScB(int kind) {
    // Uses the same kernel template, but through the member selector with true. According to the
    // header, this adds the copy member for kind 0.
    return SelectActivationMemberNCScB<ImplArmCNNActivationKernel_Block_NCScB, ActivationBlockFunction_NCScB, true>(
        kind);
}

Activation2DBlockFunction_NCScB SelectActivation2DKernel_Block_NCScB(int kind) {
    // Returns the 2-D windowed member for kind instead of the 1-D one.
    return SelectActivationMemberNCScB<ImplArmCNNActivation2DKernel_Block_NCScB, Activation2DBlockFunction_NCScB,
                                       true>(kind);
}

} // namespace fp16
} // namespace uarm
} // namespace kova
