#pragma once

// The convolution front ends of the ARM back end: one class name, one
// specialisation per element type and tensor layout (1: channel-last fp32,
// 2: channel-last int8, 4: channel-blocked fp32 and fp16), and the algorithm
// permission bits their Create takes.

#include <cstdint>

#include "Foundation/KvSmartPointer.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2D_NSCc4.h"
#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {

// Algorithms a caller permits. The front ends read only the Winograd bit and
// accept every other bit unread: the kernels pass 0xFFFF (everything) or
// 0xFFFB (all but Winograd, when the compilation options bar it), the
// transposed convolutions 2.
enum EArmCNNConvAlgoFlagBits : uint32_t {
    ArmCNNConvAlgoWinogradBit = 4,
    ArmCNNConvAlgoAllButWinograd = 0xFFFB,
    ArmCNNConvAlgoAll = 0xFFFF,
};

template<typename T, int Layout>
class ArmCNNConv2D;

// The implementation the int8 channel-last front end chose.
enum EArmCNNConv2DNSCc4Algo : int32_t {
    ArmCNNConv2DNSCc4AlgoNone = 0,
    ArmCNNConv2DNSCc4AlgoDepthwise,
    ArmCNNConv2DNSCc4AlgoExplGEMM1x1,
    ArmCNNConv2DNSCc4AlgoExplGEMMKxK,
    ArmCNNConv2DNSCc4AlgoImplGEMM,
    ArmCNNConv2DNSCc4AlgoCount
};

const char* ArmCNNConv2DNSCc4AlgoName(EArmCNNConv2DNSCc4Algo algo);

// The int8 channel-last front end (tensors and weights as in
// UArmCNNConv2D_NSCc4.h). No activation: the caller runs one as a stage of
// its own. Create chooses, from the typical sizes, the first that matches:
//  1. groups = inputC = outputC >= 2: depthwise, any kernel, stride or
//     dilation;
//  2. unpadded 1x1 with unit strides: one int8 GEMM per group;
//  3. otherwise the explicit KxK GEMM or the implicit GEMM: implicit when
//     the column matrix of one group, N * kh * oh * ow * kw * icpg, is above
//     64 million bytes or the explicit macro kernel of the processor's
//     feature refuses the group's channels; else by the padded channel
//     counts I = ru4(icpg), O = ru4(ocpg) and the share w (percent) of the
//     macro kernel's reduction length that is padding:
//       int8 matrix multiply: explicit when O > 24, or O = 24 and w <= 10;
//       dot product:          explicit when O > 24;
//       plain NEON, O <= 8:   explicit when w < 5;
//       plain NEON, O > 8:    explicit when O >= 65, I < 5 or w < 20.
// The algorithm flags are accepted and not consulted.
//
// Create refuses (false, nothing constructed) groups below 1, kernel sizes,
// strides or dilations below 1, ranges for which SelectKernelBitDepth finds
// no kernel bit depth, and several groups (not depthwise) whose icpg or ocpg
// is not a multiple of 4 (the tensors' groups of four would split a group;
// a depthwise channel multiplier such as outputC = 2 * inputC is one). A
// Create whose Initialize fails releases the implementation again, so a
// created front end can always run. Channel counts that are not multiples
// of the groups are a fatal check. The weights, bias and scales are read
// only during Create.
template<>
class ArmCNNConv2D<signed char, 2> {
public:
    ArmCNNConv2D();
    ~ArmCNNConv2D();
    ArmCNNConv2D(const ArmCNNConv2D&) = delete;
    ArmCNNConv2D& operator=(const ArmCNNConv2D&) = delete;

    // The sizes and pads are the typical ones; weights kh x kw x icpg x oc.
    bool Create(CreationContext& ctx, EArmCNNConvAlgoFlagBits algoFlags, int N, int ih, int iw, int inputC, int oh,
                int ow, int outputC, int kh, int kw, int padT, int padB, int padL, int padR, int sh, int sw, int dh,
                int dw, int groups, const int8_t* weights, bool hasBias, const float* bias,
                const ArmPPQuantRange& inRange, const ArmPPAsymmQuantParam& inParam, const ArmPPQuantRange& outRange,
                const ArmPPAsymmQuantParam& outParam, const ArmPPQuantRange& wRange,
                const ArmPPSymmQuantParam* wParams);
    // The sizes and pads of this run. The implementation's result; on an
    // empty front end a fatal check ("mPtr != nullptr").
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const int8_t* src, int8_t* dst) const;
    bool IsCreated() const { return mpImpl.Get() != nullptr; }
    void Destroy();

    // The routing rule of Create for shapes it accepts, from the typical
    // sizes, the processor feature bits and the kernel bit depth (8 or 7).
    static EArmCNNConv2DNSCc4Algo ChooseAlgorithm(uint32_t cpuFeatures, int bits, int N, int ic, int oh, int ow, int oc,
                                                  int kh, int kw, int padT, int padB, int padL, int padR, int sh,
                                                  int sw, int dh, int dw, int groups);

    // What Create chose and built, for tests and benchmarks.
    EArmCNNConv2DNSCc4Algo GetAlgorithm() const { return mAlgo; }
    const s8::ImplArmCNNConv2D_NSCc4* GetImplementation() const { return mpImpl.Get(); }

private:
    KvSmartPointer::UniquePtr<s8::ImplArmCNNConv2D_NSCc4> mpImpl;
    EArmCNNConv2DNSCc4Algo mAlgo = ArmCNNConv2DNSCc4AlgoNone;
};

} // namespace uarm
} // namespace kova
