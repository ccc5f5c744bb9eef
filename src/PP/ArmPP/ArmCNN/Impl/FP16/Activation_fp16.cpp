// The fp16 plain-layout activation: the implementation, built for the FP16
// extension and reached only through a primitive created with
// CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/Impl/Any/PlainActivation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/Activation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"

namespace kova {
namespace uarm {

namespace fp16 {

// Null unless a test sets it; Execute reads it on every call and passes it to
// ExecutePlainActivation, so setting it affects each later execution of any instance in this
// namespace.
ActivationBlockObserver gActivationBlockObserver = nullptr;

namespace {
// The fp16 register: eight halves, held as their bits.
struct Lanes {
    using Element = uint16_t;
    using Vector = float16x8_t;
    // Must equal the eight lanes of float16x8_t, since Load and Store move exactly this many
    // halves.
    static constexpr int kCount = 8;
    // Takes half bits, not a float, so mAlpha and mBeta reach the vector form without any
    // conversion.
    static Vector Dup(Element bits) { return HDup(bits); }
    static Vector Load(const Element* p) { return HLoad(p); }
    static void Store(Element* p, Vector v) { HStore(p, v); }
    // Qualified with fp16:: so the call reaches the namespace function; an unqualified name here
    // would find this member itself and recurse.
    static Vector PReLUVector(Vector x, Vector slope) { return fp16::PReLUVector(x, slope); }
    static Element PReLUScalar(Element x, Element slope) { return fp16::PReLUScalar(x, slope); }
};
} // namespace

// Passes *this so the shared setup fills this object's fields (such as mKind, mAlpha, mBeta and
// mWeights); alpha, beta and the weights arrive as half bits.
bool ImplArmCNNActivation_None::Initialize(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize,
                                           int actKind_, uint16_t alpha, uint16_t beta, int actWeightCount,
                                           const uint16_t* actWeights) {
    return InitializePlainActivation(*this, ctx, typicalOuterSize, typicalInnerSize, actKind_, alpha, beta,
                                     actWeightCount, actWeights);
}

// The choice is made from mKind once and stored, so it must run after mKind holds its final value;
// changing mKind later does not select again.
void ImplArmCNNActivation_None::SelectMacroKernelImpl() {
    invokeMacroKernelImpl = SelectPlainActivationMacroKernel<ImplArmCNNActivation_None>(mKind);
}

void ImplArmCNNActivation_None::Execute(int outerSize, int innerSize, int rowStride, const uint16_t* src,
                                        uint16_t* dst) const {
    ExecutePlainActivation(*this, gActivationBlockObserver, outerSize, innerSize, rowStride, src, dst);
}

// One instantiation per activation kind: Kind picks ActivationForm<Kind> at compile time, while
// mAlpha and mBeta stay run-time arguments.
template<int Kind>
void ImplArmCNNActivation_None::InvokeMacroKernelImpl(int innerSize, int rowStride, const uint16_t* src, uint16_t* dst,
                                                      int rowBegin, int rowEnd) const {
    RunPlainActivationRows<Lanes, ActivationForm<Kind>>(innerSize, rowStride, src, dst, rowBegin, rowEnd, mAlpha,
                                                        mBeta);
}

// PReLU has its own entry because it takes per-channel slopes from mWeights instead of the alpha
// and beta parameters.
void ImplArmCNNActivation_None::InvokePReLUMacroKernelImpl(int innerSize, int rowStride, const uint16_t* src,
                                                           uint16_t* dst, int rowBegin, int rowEnd) const {
    RunPlainPReLURows<Lanes>(mWeights, innerSize, rowStride, src, dst, rowBegin, rowEnd);
}

} // namespace fp16

} // namespace uarm
} // namespace kova
