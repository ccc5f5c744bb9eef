#pragma once

// The fp32 plain-layout activation: the kind's macro kernel is chosen once at
// creation; execution refolds contiguous data into long rows, a block of
// one row for each, and runs the macro kernel over blocks of four rows
// otherwise.

#include "Foundation/KvMemory.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Test hook: when set, called before every macro-kernel call with the view
// it runs on (after the refold) and its block of rows, on the thread that
// runs it. Never set in production; tests use it to see how a view was
// refolded and split among the workers.
using ActivationBlockObserver = void (*)(int innerSize, int rowStride, int rowBegin, int rowEnd);
extern ActivationBlockObserver gActivationBlockObserver;

struct ImplArmCNNActivation_None {
    using MacroKernel = void (ImplArmCNNActivation_None::*)(int innerSize, int rowStride, const float* src, float* dst,
                                                            int rowBegin, int rowEnd) const;

    int mThreadCount = 1;
    int mKind = 0;
    float mAlpha = 0.f;
    float mBeta = 0.f;
    KvMemory::AlignedVector<float, AlignmentKind64> mWeights;
    MacroKernel invokeMacroKernelImpl = nullptr;

    bool Initialize(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize, int actKind, float alpha,
                    float beta, int actWeightCount, const float* actWeights);
    void SelectMacroKernelImpl();
    void Execute(int outerSize, int innerSize, int rowStride, const float* src, float* dst) const;

    template<int Kind>
    void InvokeMacroKernelImpl(int innerSize, int rowStride, const float* src, float* dst, int rowBegin,
                               int rowEnd) const;
    void InvokePReLUMacroKernelImpl(int innerSize, int rowStride, const float* src, float* dst, int rowBegin,
                                    int rowEnd) const;
};

} // namespace fp32
} // namespace uarm
} // namespace kova
