#pragma once

// The channel-blocked (NCScB) convolution front end, one template for fp32
// (blocks of 4) and fp16 (blocks of 8): ArmCNNConv2D<float, 4> and
// ArmCNNConv2D<KvFloat::Float16, 4>. Create chooses one implementation by the
// precision's decision list (Choose below), fills its base fields and lets it
// prepare itself with the typical sizes; Execute forwards every run to it. A
// 1-D convolution comes as a 2-D one of height 1.
//
// Model data reach Create unchecked, so what the implementations would meet
// with a fatal check makes Create return false with nothing attached instead:
//  - groups below 1;
//  - an activation kind outside 0-20, 44, 45, 46, 48, 49 and 52 (after the
//    remap of approximate kinds);
//  - an output block other than the precision's width, an input block wider
//    than it or narrower without being exactly the group's channels;
//  - grouped channels that do not fill whole blocks (icpg % ib, ocpg % ob),
//    unless the convolution is depthwise in full blocks;
//  - an activation-weight count of 2 or more other than outC (or outC not
//    groups * ocpg), and PReLU (kind 9) without any.
// An implementation whose Initialize fails is destroyed too, so IsCreated()
// is true only for one that can run. Execute returns false, writing nothing,
// when the input or the output tensor of a run holds 2^31 elements or more:
// the implementations address them with 32-bit offsets.

#include <cstdint>

#include "Foundation/KvFloat.h"
#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NCScB.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

// The implementations the front end chooses among.
enum class ArmCNNConv2DAlgorithm_NCScB {
    None,          // nothing attached, or the parameters were refused
    Dw1D,          // depthwise, kernel height 1
    Dw2D,          // depthwise
    ImplGEMM1x1,   // pointwise, implicit GEMM
    ExplGEMMCBlas, // explicit GEMM through the BLAS product
    Winograd,      // 3x3, stride 1, dilation 1
    ImplGEMMKxK,   // any kernel, implicit GEMM
    ExplGEMMKxK,   // kernels up to 9x9, explicit GEMM
};

// "Dw1D", "Dw2D", "ImplGEMM1x1", "ExplGEMMCBlas", "Winograd", "ImplGEMMKxK",
// "ExplGEMMKxK" or "None".
const char* ArmCNNConv2DAlgorithmName(ArmCNNConv2DAlgorithm_NCScB algorithm);

// The geometry of one convolution as Create receives it.
struct ArmCNNConv2DGeometry_NCScB {
    int N = 1, inH = 1, inW = 1, inC = 1, ib = 1, outH = 1, outW = 1, outC = 1, ob = 1;
    int kh = 1, kw = 1, padT = 0, padB = 0, padL = 0, padR = 0, sh = 1, sw = 1, dh = 1, dw = 1, groups = 1;
};

// The implementation classes of a precision (Dw1D, Dw2D, ImplGEMM1x1,
// ExplGEMMCBlas, Winograd, ImplGEMMKxK, ExplGEMMKxK), given by the source
// that instantiates its front end.
template<typename T>
struct Conv2DFrontEndFamily_NCScB;

template<typename T>
class ArmCNNConv2D<T, 4> {
public:
    static constexpr int kBlock = sizeof(T) == 4 ? 4 : 8;
    using Impl = ImplArmCNNConv2D_NCScB<T, kBlock>;
    using Algorithm = ArmCNNConv2DAlgorithm_NCScB;
    using Geometry = ArmCNNConv2DGeometry_NCScB;

    ArmCNNConv2D() = default;
    ~ArmCNNConv2D() { Destroy(); }
    ArmCNNConv2D(const ArmCNNConv2D&) = delete;
    ArmCNNConv2D& operator=(const ArmCNNConv2D&) = delete;

    // Detaches the implementation, then destroys it; nothing without one.
    void Destroy();
    bool IsCreated() const { return static_cast<bool>(mpImpl); }

    // The typical batch, sizes and pads; weights kh * kw * (inC / groups) *
    // outC with the output channel fastest, bias outC values (read only with
    // hasBias), actWeightCount activation weights (none, one shared, or outC);
    // exact 0 allows the approximate activation kinds. Discards any attached
    // implementation first; the result is the chosen implementation's
    // Initialize, or false for the refusals listed above.
    bool Create(CreationContext& ctx, EArmCNNConvAlgoFlagBits algoFlags, int N, int inH, int inW, int inC, int ib,
                int outH, int outW, int outC, int ob, int kh, int kw, int padT, int padB, int padL, int padR, int sh,
                int sw, int dh, int dw, int groups, const T* weights, bool hasBias, const T* bias, int actKind,
                T alpha, T beta, int actWeightCount, const T* actWeights, int exact);

    // Create with `algorithm` in place of the decision list's choice, for
    // benchmarks that compare the paths on one layer: the same refusals, and
    // false too when the algorithm cannot run the geometry (CanRun).
    bool CreateWith(Algorithm algorithm, CreationContext& ctx, int N, int inH, int inW, int inC, int ib, int outH,
                    int outW, int outC, int ob, int kh, int kw, int padT, int padB, int padL, int padR, int sh, int sw,
                    int dh, int dw, int groups, const T* weights, bool hasBias, const T* bias, int actKind, T alpha,
                    T beta, int actWeightCount, const T* actWeights, int exact);

    // One run with the actual batch, sizes and pads (channels, kernel,
    // strides, dilations and groups as created): the implementation's result.
    // An Execute without an implementation is a fatal check.
    bool Execute(ExecutionContext& ctx, int N, int inH, int inW, int outH, int outW, int padT, int padB, int padL,
                 int padR, const T* src, T* dst) const;

    // What the last Create attached (None and null when nothing is).
    Algorithm ChosenAlgorithm() const { return mpImpl ? mAlgorithm : Algorithm::None; }
    const Impl* Implementation() const { return mpImpl.Get(); }

    // The decision list of the precision over the device's AMX bit: the
    // first matching rule's implementation, or None when a grouped
    // convolution's channels do not fill whole blocks.
    static Algorithm Choose(const DeviceConfiguration& config, EArmCNNConvAlgoFlagBits algoFlags,
                            const Geometry& geometry);
    // Whether `algorithm` can run the geometry at all (it may still be a bad
    // choice): the depthwise ones need depthwise full blocks (Dw1D also kh 1),
    // the 1x1 GEMM a pointwise kernel, Winograd 3x3 stride-1 dilation-1 full
    // blocks, the explicit GEMMs full blocks (KxK: kernels up to 9x9) and
    // whole blocks per group; the implicit KxK GEMM runs everything else.
    static bool CanRun(Algorithm algorithm, const Geometry& geometry);

private:
    bool Attach(Algorithm algorithm, CreationContext& ctx, const Geometry& geometry, const T* weights, bool hasBias,
                const T* bias, int kind, T alpha, T beta, int actWeightCount, const T* actWeights);
    static Impl* Construct(Algorithm algorithm);

    KvSmartPointer::UniquePtr<Impl> mpImpl;
    Algorithm mAlgorithm = Algorithm::None;
    // Elements of one image's input and output pixel, over all blocks: the
    // run's tensors are N * H * W times these.
    int64_t mInPixelElements = 0;
    int64_t mOutPixelElements = 0;
};

} // namespace uarm
} // namespace kova
