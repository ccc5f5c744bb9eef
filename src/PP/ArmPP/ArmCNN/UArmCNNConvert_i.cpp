// Conversions between fp32 and int8: quantisation, dequantisation and fake
// quantisation, 32 elements per step, then 8, then single elements.

#include <algorithm>
#include <cstdint>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/ConvertChunks.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/Quantize.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"

namespace kova {
namespace uarm {

// Worked plan: count=1000 on 4 threads with multithreading worthwhile gives 8 chunks of
// ceil(1000/8)=125; a smallestChunk of 128 raises that to 128. A negative count counts as 0, so
// chunk becomes smallestChunk.
ArmCNNConvertPlan ArmCNNConvertPlanFor(int count, double bytes, int smallestChunk, int threads) {
    int t = threads;
    if (t >= 2 && !WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) t = 1;
    // Applies even when fewer than two threads were asked for, so 0 or a negative thread count
    // plans for one thread.
    t = std::max(t, 1);
    // 64-bit math keeps count + 2t - 1 from overflowing when count is near INT_MAX.
    const int64_t perThreadPair = 2 * int64_t(t);
    const int64_t even = (int64_t(std::max(count, 0)) + perThreadPair - 1) / perThreadPair;
    return {t, static_cast<int>(std::max<int64_t>(even, smallestChunk))};
}

namespace s8 {

namespace {

template<int BitDepth>
void QuantizeRange(const float* src, int8_t* dst, int n, const QuantizeLanes<BitDepth>& quantize) {
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        // Each 32-element step is two 16-element halves, each scaled by the reciprocal and packed
        // into one 16-byte store.
        for (int h = 0; h < 32; h += 16) {
            const float* s = src + i + h;
            float32x4_t v[4];
            for (int j = 0; j < 4; ++j) v[j] = vmulq_f32(vld1q_f32(s + 4 * j), quantize.reciprocal);
            vst1q_s8(dst + i + h, quantize.Codes(v));
        }
    }
    for (; i + 8 <= n; i += 8) {
        vst1_s8(dst + i, NarrowToBytes(quantize(vld1q_f32(src + i)), quantize(vld1q_f32(src + i + 4))));
    }
    for (; i < n; ++i) dst[i] = static_cast<int8_t>(quantize.Scalar(src[i]));
}

void DequantizeRange(const int8_t* src, float* dst, int n, const DequantizeLanes& dequantize) {
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        for (int h = 0; h < 32; h += 16) {
            const int8x16_t q = vld1q_s8(src + i + h);
            float32x4_t v0, v1, v2, v3;
            // The 16 codes are split into halves of eight, each giving two float vectors, so one
            // half-step stores 16 floats.
            dequantize(vget_low_s8(q), v0, v1);
            dequantize(vget_high_s8(q), v2, v3);
            float* d = dst + i + h;
            vst1q_f32(d, v0);
            vst1q_f32(d + 4, v1);
            vst1q_f32(d + 8, v2);
            vst1q_f32(d + 12, v3);
        }
    }
    for (; i + 8 <= n; i += 8) {
        float32x4_t v0, v1;
        dequantize(vld1_s8(src + i), v0, v1);
        vst1q_f32(dst + i, v0);
        vst1q_f32(dst + i + 4, v1);
    }
    for (; i < n; ++i) dst[i] = dequantize.Scalar(src[i]);
}

template<int BitDepth>
float32x4_t FakeQuantizeLanes(float32x4_t x, const QuantizeLanes<BitDepth>& quantize, float32x4_t scale) {
    return vmulq_f32(vcvtq_f32_s32(vsubq_s32(quantize(x), quantize.zeroPoint)), scale);
}

// In place allowed: every vector is loaded before its store.
template<int BitDepth>
void FakeQuantizeRange(const float* src, float* dst, int n, const QuantizeLanes<BitDepth>& quantize, float scale) {
    const float32x4_t scaleLanes = vdupq_n_f32(scale);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        float32x4_t v[8];
        for (int k = 0; k < 8; ++k) v[k] = vld1q_f32(src + i + 4 * k);
        for (int k = 0; k < 8; ++k) vst1q_f32(dst + i + 4 * k, FakeQuantizeLanes(v[k], quantize, scaleLanes));
    }
    // Four-element steps here, against eight in the fp16 path; each vector is still loaded before
    // it is stored.
    for (; i + 4 <= n; i += 4) vst1q_f32(dst + i, FakeQuantizeLanes(vld1q_f32(src + i), quantize, scaleLanes));
    for (; i < n; ++i) {
        // The single-element tail uses the scalar zero point and ArmPPDequantizeValue, matching
        // the vector lanes.
        dst[i] = ArmPPDequantizeValue(quantize.Scalar(src[i]), quantize.zeroPointScalar, scale);
    }
}

// Overloaded on the destination type: an int8 destination quantises, while the float overload
// below fake-quantises.
template<int BitDepth>
void ConvertImpl(signed char* dst, const float* src, int count, const ArmPPQuantRange& range,
                 const ArmPPAsymmQuantParam& param, int threads) {
    any::ForeachConvertChunk(count, 5, 128, threads, [&](int begin, int end) {
        const QuantizeLanes<BitDepth> quantize(range, param);
        QuantizeRange(src + begin, reinterpret_cast<int8_t*>(dst) + begin, end - begin, quantize);
    });
}

template<int BitDepth>
void ConvertImpl(float* dst, const float* src, int count, const ArmPPQuantRange& range,
                 const ArmPPAsymmQuantParam& param, int threads) {
    any::ForeachConvertChunk(count, 8, 32, threads, [&](int begin, int end) {
        const QuantizeLanes<BitDepth> quantize(range, param);
        FakeQuantizeRange(src + begin, dst + begin, end - begin, quantize, param.Scale);
    });
}

// The public overload fixes Dst, and the bit depth then picks the template; any depth but 7 or 8
// stops the process before any chunk is written.
template<typename Dst>
void Convert(Dst* dst, const float* src, int count, const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param,
             int threads) {
    switch (range.BitDepth) {
    case 8: ConvertImpl<8>(dst, src, count, range, param, threads); break;
    case 7: ConvertImpl<7>(dst, src, count, range, param, threads); break;
    default: KV_CHECK(false);
    }
}

} // namespace

} // namespace s8

void ArmCNNConvert(ExecutionContext& /*context*/, signed char* dst, const float* src, int count,
                   const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads) {
    s8::Convert(dst, src, count, range, param, threads);
}

void ArmCNNConvert(ExecutionContext& /*context*/, float* dst, const signed char* src, int count,
                   const ArmPPQuantRange& /*range*/, const ArmPPAsymmQuantParam& param, int threads) {
    // Each chunk builds its own dequantiser from the parameter; the range is never read.
    any::ForeachConvertChunk(count, 5, 128, threads, [&](int begin, int end) {
        s8::DequantizeRange(reinterpret_cast<const int8_t*>(src) + begin, dst + begin, end - begin,
                            s8::DequantizeLanes(param));
    });
}

void ArmCNNConvert(ExecutionContext& /*context*/, float* dst, const float* src, int count, const ArmPPQuantRange& range,
                   const ArmPPAsymmQuantParam& param, int threads) {
    s8::Convert(dst, src, count, range, param, threads);
}

} // namespace uarm
} // namespace kova
