#pragma once

// The fp16 plain-layout activation: the kind's macro kernel is chosen once at
// creation; execution refolds contiguous data into long rows, a block of
// one row for each, and runs the macro kernel over blocks of four rows
// otherwise. Halves are held as their bits; the
// implementation (Activation_fp16.cpp) needs the FP16 extension.

#include <cstdint>

#include "Foundation/KvMemory.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp16 {

// Test hook: when set, called before every macro-kernel call with the view
// it runs on (after the refold) and its block of rows, on the thread that
// runs it. Never set in production; tests use it to see how a view was
// refolded and split among the workers.
using ActivationBlockObserver = void (*)(int innerSize, int rowStride, int rowBegin, int rowEnd);
extern ActivationBlockObserver gActivationBlockObserver;

struct ImplArmCNNActivation_None {
    using MacroKernel = void (ImplArmCNNActivation_None::*)(int innerSize, int rowStride, const uint16_t* src,
                                                            uint16_t* dst, int rowBegin, int rowEnd) const;

    int mThreadCount = 1;
    int mKind = 0;
    uint16_t mAlpha = 0;
    uint16_t mBeta = 0;
    KvMemory::AlignedVector<uint16_t, AlignmentKind64> mWeights;
    MacroKernel invokeMacroKernelImpl = nullptr;

    bool Initialize(CreationContext& ctx, int typicalOuterSize, int typicalInnerSize, int actKind, uint16_t alpha,
                    uint16_t beta, int actWeightCount, const uint16_t* actWeights);
    void SelectMacroKernelImpl();
    void Execute(int outerSize, int innerSize, int rowStride, const uint16_t* src, uint16_t* dst) const;

    template<int Kind>
    void InvokeMacroKernelImpl(int innerSize, int rowStride, const uint16_t* src, uint16_t* dst, int rowBegin,
                               int rowEnd) const;
    void InvokePReLUMacroKernelImpl(int innerSize, int rowStride, const uint16_t* src, uint16_t* dst, int rowBegin,
                                    int rowEnd) const;
};

} // namespace fp16
} // namespace uarm
} // namespace kova
