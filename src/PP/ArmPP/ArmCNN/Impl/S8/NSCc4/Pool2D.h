#pragma once

// The int8 NSCc4 2-D pooling: the window, kind and quantisation fixed at
// creation, which also picks one of fifteen driver instances (max or average
// with or without counted padding; 3x3 strides 1 and 2, 2x2 strides 1 and 2,
// or any other geometry). The driver cuts each image's output into groups of
// one or two rows, spread over the threads; a group is computed in three
// column regions: the left and right borders (windows may reach into the
// padding: kernels with bounds tests) and the middle (windows inside the
// input: the fixed-shape kernels, or the generic kernel without tests).

#include "PP/ArmPP/UArmPPContext.h"
#include "PP/ArmPP/UArmPPQuant.h"

namespace kova {
namespace uarm {
namespace s8 {

class ImplArmCNNPool2D_NSCc4 {
public:
    using ExecuteImplFn = bool (ImplArmCNNPool2D_NSCc4::*)(int N, int C, int inH, int inW, int outH, int outW,
                                                           int padT, int padB, int padL, int padR,
                                                           const signed char* src, signed char* dst) const;

    int mThreadCount = 1;
    int mPoolingKind = 1;
    bool mCountIncludePad = false;
    int mKernelH = 1, mKernelW = 1;
    int mStrideH = 1, mStrideW = 1;
    int mDilationH = 1, mDilationW = 1;
    ArmPPQuantRange mQuantRange{8, false};
    ArmPPAsymmQuantParam mQuantParam{1.f, 0};
    ExecuteImplFn mExecuteImpl = nullptr;

    // Threads from the bytes every window tap reads (the geometry fields set
    // before), then the driver instance. False for counted padding with a
    // dilation other than 1, for either kind: the divisor is defined for
    // whole windows.
    bool Initialize(CreationContext& ctx, int batch, int channels, int outputH, int outputW);
    // Stores the driver instance of the fields' kind and geometry; a kind
    // other than 0 and 1 is a fatal check.
    void SelectExecuteImpl();

    bool Execute(int N, int C, int inH, int inW, int outH, int outW, int padT, int padB, int padL, int padR,
                 const signed char* src, signed char* dst) const {
        return (this->*mExecuteImpl)(N, C, inH, inW, outH, outW, padT, padB, padL, padR, src, dst);
    }

    // Output rows per group: 2, or 1 when a tall window at a stride other
    // than 1 over many channels shares too little between two rows.
    int RowsPerGroup(int C) const { return C >= 64 && mStrideH != 1 && mKernelH > 2 ? 1 : 2; }

    // The driver: template values 0 mark the generic instance (the geometry
    // always comes from the fields; the values only select kernels).
    template<int kKind, bool kCount, int kKh, int kKw, int kSh, int kSw, int kDh, int kDw>
    bool ExecuteImpl(int N, int C, int inH, int inW, int outH, int outW, int padT, int padB, int padL, int padR,
                     const signed char* src, signed char* dst) const;

    // Output rows h .. h + kRows - 1 of image n, every column and channel:
    // [0, wBegin) and [wEnd, outW) with bounds tests, [wBegin, wEnd) with the
    // interior kernel when all kRows rows are interior rows.
    template<int kKind, bool kCount, int kRows, int kKh, int kKw, int kSh, int kSw, int kDh, int kDw>
    void PoolMultipleRows(int C4, int inH, int inW, int outH, int outW, int padT, int padB, int padL, int padR, int n,
                          int h, int hBegin, int hEnd, int wBegin, int wEnd, const signed char* src,
                          signed char* dst) const;
};

} // namespace s8
} // namespace uarm
} // namespace kova
