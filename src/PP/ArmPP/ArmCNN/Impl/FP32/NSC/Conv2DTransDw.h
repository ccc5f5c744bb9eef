#pragma once

// The channel-last fp32 depthwise transposed convolution (one channel per
// group): a direct scatter. Work items are (image, channel block); each
// starts its image's output channels from the bias, then adds every input
// pixel times every tap that lands inside the output, four channels at a
// time as fused multiply-adds and the rest one at a time. Channel blocks are
// whole cache lines of floats unless one block takes every channel, so
// items never share an output value. The activation, when there is one,
// runs as a stage of its own over the whole output.

#include <vector>

#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConv2DTrans_NSC.h"

namespace kova {
namespace uarm {
namespace fp32 {

class ImplArmCNNConv2DTrans_Dw_NSC final : public ImplArmCNNConv2DTrans_NSC {
public:
    // The activation stage's result (true without one).
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR) override;
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const float* src, float* dst) const override;

    // What Initialize planned, for tests and benchmarks.
    int GetThreadCount() const { return mThreadCount; }
    int GetBlockC() const { return mBlockC; }

private:
    void RunItem(int N, int ih, int iw, int oh, int ow, int padT, int padL, const float* src, float* dst, int n,
                 int c0, int c1) const;

    int mThreadCount = 1;
    int mBlockC = 0;
    std::vector<float> mBias;
    std::vector<float> mPackedWeight;
    ArmCNNActivation<float, 0> mActivation;
};

} // namespace fp32
} // namespace uarm
} // namespace kova
