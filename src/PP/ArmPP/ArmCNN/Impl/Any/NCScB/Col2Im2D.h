#pragma once

// The channel-blocked column-to-image behind ArmCNNCol2Im2D<T, 4> (layouts in
// UArmCNNCol2Im2D.h), one template for fp32 (B 4) and fp16 (B 8).
//
// Work items are runs of consecutive output blocks of one image and group,
// so no two threads write the same output plane. A plane is finished one
// output row at a time, while the row is in the first-level cache: the row
// starts from its packed bias; then, for every tap row in order, the input
// row whose taps land there passes through the two-tap kernel while two
// taps remain and the one-tap kernel for the last; the activation block
// kernel, when the kind has one, runs over the finished row in place. (Every
// output value receives its taps in the order of a walk over whole planes,
// tap row by tap row.) A band of input rows (ExecuteRows) adds its
// contributions the same way: the first band of an image starts the rows
// from the bias, the last one applies the activation. Each input row is split into a left border, an interior
// whose taps all land inside the output columns (no test) and a right
// border; rows whose tap lands outside the output are skipped.

#include <cstdint>
#include <type_traits>

#include "Foundation/KvMemory.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {

// Taps (ky, kx) ... (ky, kx + Taps - 1) of one output plane per pass over the
// ih input rows, passes repeated while kx + Taps <= kw; each pass advances kx
// by Taps and cols by Taps planes of `plane` values (ocBlocks x the input
// rows of the columns x iw x B; ih may be fewer, cols at the first). The
// interior [xFirst, xLast) lies within [0, iw) and every tap of its columns
// lands inside [0, ow). Built with the element type's arithmetic (the fp16
// instance for the FP16 extension).
template<typename T, int B, int Taps>
struct ImplArmCNNCol2Im2DKernel_NCScB {
    static void Invoke(int ocBlocks, int sh, int sw, int dh, int dw, int padT, int padL, int ih, int64_t plane,
                       int iw, int oh, int ow, int xFirst, int xLast, int ky, int& kx, int kw, const T*& cols,
                       T* out);
};

template<typename T, int B>
class ImplArmCNNCol2Im2D_NCScB {
public:
    using PackedVector = KvMemory::AlignedVector<T, AlignmentKind64>;
    using BlockKernel = std::conditional_t<B == 4, fp32::ActivationBlockFunction_NCScB,
                                           fp16::ActivationBlockFunction_NCScB>;

    // Checks the block width, plans the threads and packs bias and
    // activation weights (the front end has stored the fields first); false
    // only for PReLU without a slope.
    bool Initialize(CreationContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL,
                    int padR);
    // Always true; nothing is touched when N is 0.
    bool Execute(ExecutionContext& ctx, int N, int ih, int iw, int oh, int ow, int padT, int padB, int padL, int padR,
                 const T* cols, T* out) const;
    // Input rows [y0, y0 + rows) of one image of ih rows, whose columns
    // `cols` holds as planes of rows x iw pixels. Always true.
    bool ExecuteRows(ExecutionContext& ctx, int ih, int iw, int oh, int ow, int padT, int padL, int y0, int rows,
                     const T* cols, T* out) const;
    // The scatter of N images' columns over rows x iw input pixels whose
    // first row lands at output row -padT: from the bias when `fromBias`,
    // with the activation when `finish`.
    void Scatter(int N, int rows, int iw, int oh, int ow, int padT, int padL, bool fromBias, bool finish,
                 const T* cols, T* out) const;

    int mGroups = 0;
    int mOcpg = 0;
    int mB = 0;
    int mKh = 0;
    int mKw = 0;
    int mSh = 0;
    int mSw = 0;
    int mDh = 0;
    int mDw = 0;
    bool mHasBias = false;
    const T* mpBias = nullptr; // the caller's, read only by Initialize
    int mActivationKind = 0;
    T mAlpha = T();
    T mBeta = T();
    int mActWeightCount = 0;
    const T* mpActWeights = nullptr; // the caller's, read only by Initialize
    int mThreadCount = 1;
    int mOcBlocks = 0;
    PackedVector mPackedBias;
    int mActWeightStride = 0;
    PackedVector mPackedActWeight;
    BlockKernel mpActivationBlockKernel = nullptr;
};

} // namespace uarm
} // namespace kova
