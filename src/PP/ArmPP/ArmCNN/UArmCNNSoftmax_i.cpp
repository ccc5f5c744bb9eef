// int8 softmax: rows dequantised to fp32, the fp32 row arithmetic (shift by
// the maximum of beta * x, log form d - ln S), results quantised with the
// output's parameters to the full range of its bit depth.

#include <cmath>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/SoftmaxFrame.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/Softmax.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/Quantize.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"

namespace kova {
namespace uarm {

namespace s8 {

namespace {

// Rows of any shape, one at a time through a float row of scratch (at least
// `axis` floats); codes clamped to [-2^(b-1), 2^(b-1) - 1].
void SoftmaxRowsScalar(int axis, int inner, float beta, bool log, const ArmPPAsymmQuantParam& in,
                       const ArmPPAsymmQuantParam& out, int bitDepth, int begin, int end, const signed char* x,
                       signed char* y, float* row, int rowLength) {
    // row receives a whole axis of dequantised values before any output is written, so it must
    // hold at least axis floats.
    KV_CHECK(rowLength >= axis);
    // An empty axis or inner extent writes nothing; this return also keeps row[0] below from being
    // read.
    if (axis < 1 || inner < 1) return;
    // Code bounds of the output bit depth: 8 bits give -128 ... 127, and 7 bits give -64 ... 63.
    const int lo = -(1 << (bitDepth - 1));
    const int hi = (1 << (bitDepth - 1)) - 1;
    // Quantising multiplies by g, the reciprocal of the output scale, instead of dividing for each
    // element.
    const float g = 1.0f / out.Scale;
    // This flag is false only for a negative beta, where the largest beta * x comes from the
    // smallest x.
    const bool byMax = !(beta < 0);
    for (int o = begin; o < end; ++o) {
        for (int n = 0; n < inner; ++n) {
            // Element k of the row for (o, n) sits at base + k * inner: with axis 3 and inner 2,
            // row (1, 1) reads elements 7, 9 and 11. The offsets are 64-bit, so large tensors do
            // not wrap an int.
            const int64_t base = int64_t(o) * axis * inner + n;
            for (int k = 0; k < axis; ++k)
                row[k] = ArmPPDequantizeValue(x[base + int64_t(k) * inner], in.ZeroPoint, in.Scale);
            float m = row[0];
            // m is the x that gives the largest beta * x, so every (row[k] - m) * beta below is at
            // most 0 and each exp is at most 1.
            for (int k = 1; k < axis; ++k) m = fp32::SoftmaxShiftStep(m, row[k], byMax);
            float sum = 0.0f;
            if (log) {
                // In the log form the dequantised row is kept and only the sum of exponentials is
                // formed, since each output is d - ln S with d = (x - m) * beta.
                for (int k = 0; k < axis; ++k) sum += std::exp((row[k] - m) * beta);
                const float lnSum = std::log(sum);
                for (int k = 0; k < axis; ++k) {
                    y[base + int64_t(k) * inner] =
                        int8_t(ArmPPQuantizeValue((row[k] - m) * beta - lnSum, g, out.ZeroPoint, lo, hi));
                }
            } else {
                for (int k = 0; k < axis; ++k) {
                    // The row is overwritten with its exponentials; m has already been taken, so
                    // the dequantised values are no longer needed.
                    row[k] = std::exp((row[k] - m) * beta);
                    sum += row[k];
                }
                // Only one division is made per row; each output is then e * r, quantised and
                // clamped to [lo, hi].
                const float r = 1.0f / sum;
                for (int k = 0; k < axis; ++k) {
                    y[base + int64_t(k) * inner] = int8_t(ArmPPQuantizeValue(row[k] * r, g, out.ZeroPoint, lo, hi));
                }
            }
        }
    }
}

// Rows of four contiguous codes with 7- or 8-bit output, sixteen rows per
// step (lane j of vector k is element k of row j); the last rows of the
// range go to the scalar rows.
template<int kBitDepth, int kPrecise>
void SoftmaxRowsOfFour(float beta, bool log, const ArmPPAsymmQuantParam& in, const ArmPPAsymmQuantParam& out, int begin,
                       int end, const signed char* x, signed char* y, float* row, int rowLength) {
    const bool byMax = !(beta < 0);
    const float g = 1.0f / out.Scale;
    const float32x4_t vBeta = vdupq_n_f32(beta);
    const float32x4_t vG = vdupq_n_f32(g);
    const DequantizeLanes dequantize(in);
    const int16x8_t zeroOut = vdupq_n_s16(out.ZeroPoint);
    // The bounds are the same as in the scalar rows; for 8 bits, -128 and 127 fit int8 exactly.
    const int8x16_t lo = vdupq_n_s8(int8_t(-(1 << (kBitDepth - 1))));
    const int8x16_t hi = vdupq_n_s8(int8_t((1 << (kBitDepth - 1)) - 1));
    int o = begin;
    // Sixteen rows of four codes make 64 bytes; a step runs only while all sixteen rows lie before
    // end.
    for (; o + 16 <= end; o += 16) {
        // vld4q_s8 de-interleaves the bytes: byte 4j + k goes to lane j of val[k], so each vector
        // holds one element position of all sixteen rows.
        const int8x16x4_t codes = vld4q_s8(reinterpret_cast<const int8_t*>(x) + int64_t(o) * 4);
        // v[k][q]: element k of rows 4q ... 4q + 3.
        float32x4_t v[4][4];
        for (int k = 0; k < 4; ++k) {
            // The low eight lanes are rows 0 ... 7 of the step and the high eight lanes are rows 8
            // ... 15, with four rows in each float vector.
            dequantize(vget_low_s8(codes.val[k]), v[k][0], v[k][1]);
            dequantize(vget_high_s8(codes.val[k]), v[k][2], v[k][3]);
        }
        int8x16x4_t result;
        float32x4_t products[4][4];
        for (int q = 0; q < 4; ++q) {
            float32x4_t m = v[0][q];
            // In each lane this is the scalar shift, so each of the four rows gets its own m.
            for (int k = 1; k < 4; ++k) m = fp32::SoftmaxShiftStep(m, v[k][q], byMax);
            float32x4_t d[4], e[4];
            float32x4_t sum = vdupq_n_f32(0.0f);
            for (int k = 0; k < 4; ++k) {
                d[k] = vmulq_f32(vsubq_f32(v[k][q], m), vBeta);
                // kPrecise selects the exponential kernel at compile time.
                e[k] = fp32::SoftmaxExpF32<kPrecise>(d[k]);
                sum = vaddq_f32(sum, e[k]);
            }
            if (log) {
                const float32x4_t lnSum = fp32::NeonLogF32(sum);
                // The log form is d - ln S, already multiplied by g for quantisation.
                for (int k = 0; k < 4; ++k) products[k][q] = vmulq_f32(vsubq_f32(d[k], lnSum), vG);
            } else {
                // A reciprocal estimate is refined by two Newton-Raphson steps, where vrecpsq_f32
                // gives 2 - sum * r, in place of a division.
                float32x4_t r = vrecpeq_f32(sum);
                r = vmulq_f32(r, vrecpsq_f32(sum, r));
                r = vmulq_f32(r, vrecpsq_f32(sum, r));
                for (int k = 0; k < 4; ++k) products[k][q] = vmulq_f32(vmulq_f32(e[k], r), vG);
            }
        }
        // Each result vector turns element k of all sixteen rows back into codes, using the output
        // zero point and the bounds.
        for (int k = 0; k < 4; ++k) result.val[k] = RoundToCodes(products[k], zeroOut, lo, hi);
        // vst4q_s8 re-interleaves the codes, so they land in row order at the same offsets they
        // were read from.
        vst4q_s8(reinterpret_cast<int8_t*>(y) + int64_t(o) * 4, result);
    }
    // Fewer than sixteen rows remain here: with begin 0 and end 37, rows 32 ... 36 take the scalar
    // path as rows of axis 4 and inner 1.
    if (o < end) SoftmaxRowsScalar(4, 1, beta, log, in, out, kBitDepth, o, end, x, y, row, rowLength);
}

// Up to this many floats of scratch rows live in the call's own frame.
constexpr int kFrameScratchFloats = 2048;

} // namespace

// Holds the settings fixed at creation; Execute forwards each call to the ExecuteImpl instance
// chosen by precise.
class ImplArmCNNSoftmax {
public:
    // precise 0 selects ExecuteImpl<0> and any other value selects ExecuteImpl<1>, so the choice
    // is made once rather than on every call.
    ImplArmCNNSoftmax(int threads, float beta, bool log, const ArmPPAsymmQuantParam& inParam,
                      const ArmPPQuantRange& outRange, const ArmPPAsymmQuantParam& outParam, int precise)
        : mThreadCount(threads), mBeta(beta), mLog(log), mOutputRange(outRange), mInputParam(inParam),
          mOutputParam(outParam),
          mRun(precise == 0 ? &ImplArmCNNSoftmax::ExecuteImpl<0> : &ImplArmCNNSoftmax::ExecuteImpl<1>) {}

    bool Execute(ExecutionContext& ctx, int outer, int axis, int inner, const signed char* input,
                 signed char* output) const {
        return (this->*mRun)(ctx, outer, axis, inner, input, output);
    }

private:
    template<int kPrecise>
    bool ExecuteImpl(ExecutionContext& ctx, int outer, int axis, int inner, const signed char* input,
                     signed char* output) const {
        // The input and output must be distinct buffers.
        KV_CHECK(input != output);
        KvMemory::StWorkspaceAllocator& allocator = ctx.mWsAllocator[0];
        // A negative axis counts as 0, so the scratch size below cannot go negative.
        const int rowLength = std::max(axis, 0);
        // There is one scratch row per thread: 4 threads and axis 500 need 2000 floats and fit in
        // the frame, while axis 1000 needs 4000 floats and goes to the workspace allocator.
        const size_t floats = size_t(mThreadCount) * size_t(rowLength);
        alignas(64) float frame[kFrameScratchFloats];
        float* scratch = frame;
        const size_t bytes = floats * sizeof(float);
        const size_t alignment = allocator.GetDefaultAlignment();
        if (floats > size_t(kFrameScratchFloats)) scratch = static_cast<float*>(allocator.Allocate(bytes, alignment));
        // Only a failed allocation reaches this return, since the frame is never null.
        if (scratch == nullptr) return false;

        const int bits = mOutputRange.BitDepth;
        // Only rows of exactly four contiguous codes can take the sixteen-row vector path, and
        // only for 7- or 8-bit output.
        const bool rowsOfFour = axis == 4 && inner == 1;
        if (outer > 0) {
            const int rows = ArmCNNSoftmaxBlockRows(outer, mThreadCount, 64, 1);
            // Each task receives the first row r of a block of `rows` rows, and the last block is
            // cut at outer.
            KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, 0, 0, outer, rows, [&](int r) {
                const int end = std::min(r + rows, outer);
                if (rowsOfFour && bits == 8) {
                    SoftmaxRowsOfFour<8, kPrecise>(mBeta, mLog, mInputParam, mOutputParam, r, end, input, output,
                                                   scratch, rowLength);
                } else if (rowsOfFour && bits == 7) {
                    SoftmaxRowsOfFour<7, kPrecise>(mBeta, mLog, mInputParam, mOutputParam, r, end, input, output,
                                                   scratch, rowLength);
                } else {
                    // Each thread takes its own scratch row by its thread ID, so concurrent blocks
                    // do not share a row.
                    float* row = scratch + int64_t(*KvParallel::impl::ParallelThreadID()) * rowLength;
                    SoftmaxRowsScalar(axis, inner, mBeta, mLog, mInputParam, mOutputParam, bits, r, end, input, output,
                                      row, rowLength);
                }
            });
        }
        // Only heap scratch is given back; the frame ends with the call.
        if (scratch != frame) allocator.Deallocate(scratch, bytes, alignment);
        return true;
    }

    using RunFunction = bool (ImplArmCNNSoftmax::*)(ExecutionContext&, int, int, int, const signed char*,
                                                    signed char*) const;

    int32_t mThreadCount;
    float mBeta;
    bool mLog;
    // Only BitDepth is read from this range, to set the bounds and to choose the vector path.
    ArmPPQuantRange mOutputRange;
    ArmPPAsymmQuantParam mInputParam;
    ArmPPAsymmQuantParam mOutputParam;
    // Points at the ExecuteImpl instance picked in the constructor.
    RunFunction mRun;
};

} // namespace s8

ArmCNNSoftmax<signed char>::ArmCNNSoftmax() = default;
ArmCNNSoftmax<signed char>::~ArmCNNSoftmax() = default;

void ArmCNNSoftmax<signed char>::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNSoftmax<signed char>::Create(const CreationContext& ctx, int outer, int axis, int inner, float beta,
                                        bool log, const ArmPPQuantRange& inputRange,
                                        const ArmPPAsymmQuantParam& inputParam, const ArmPPQuantRange& outputRange,
                                        const ArmPPAsymmQuantParam& outputParam, int precise) {
    // The implementation is released first, so a refused bit depth leaves the primitive with no
    // implementation.
    Destroy();
    // The clamp bounds are +-2^(b-1): past 8 bits they leave the byte, past
    // the int width the shift is undefined.
    if (outputRange.BitDepth < 1 || outputRange.BitDepth > 8) return false;
    // The count is 2 bytes per element because each code is read once and written once.
    const int threads = any::SoftmaxThreadCount(ctx, outer, axis, inner, 2 * int(sizeof(signed char)));
    mpImpl.Reset(new s8::ImplArmCNNSoftmax(threads, beta, log, inputParam, outputRange, outputParam, precise));
    return true;
}

bool ArmCNNSoftmax<signed char>::Execute(ExecutionContext& ctx, int outer, int axis, int inner,
                                         const signed char* input, signed char* output) const {
    // This requires a successful Create; the workspace allocator of ctx supplies scratch when the
    // frame is too small.
    return mpImpl->Execute(ctx, outer, axis, inner, input, output);
}

} // namespace uarm
} // namespace kova
