// Conversions with fp16 data: widening, narrowing, and quantisation,
// dequantisation and fake quantisation through fp32. Only the ARMv8.0
// conversion instructions (FCVTL, FCVTN) touch halves, so no FP16 arithmetic
// extension is needed. Halves are held as their bits.

#include <cstdint>

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/ConvertChunks.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/Quantize.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConvert.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {

// The conversions reinterpret Float16 arrays as uint16_t and load them with 16-bit vector loads,
// so the sizes must match.
static_assert(sizeof(KvFloat::Float16) == sizeof(uint16_t), "halves are read as their bits");

// Widens four halves to four floats in one conversion, exactly.
inline float32x4_t LoadWide(const uint16_t* p) {
    return vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(p)));
}
// Narrows four floats to halves with one conversion, rounding to nearest even.
inline void StoreNarrow(uint16_t* p, float32x4_t v) {
    vst1_u16(p, vreinterpret_u16_f16(vcvt_f16_f32(v)));
}

// dst[i] = g(src[i]) for four lanes at a time (32 per step, then 8), single
// elements after; Load/Store convert the element types.
template<int Step, typename Load, typename Store, typename Lanes, typename Scalar, typename S, typename D>
void MapRange(const S* src, D* dst, int n, const Load& load, const Store& store, const Lanes& lanes,
              const Scalar& scalar) {
    // Worked split: n=45 runs one 32-element step (0..31), one 8-element step (32..39), then 5
    // single elements (40..44).
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        float32x4_t v[8];
        // All eight vectors are loaded before any is stored, so fake quantisation can run with dst
        // equal to src.
        for (int k = 0; k < 8; ++k) v[k] = load(src + i + 4 * k);
        for (int k = 0; k < 8; ++k) store(dst + i + 4 * k, lanes(v[k]));
    }
    for (; i + Step <= n; i += Step) {
        float32x4_t v[Step / 4];
        for (int k = 0; k < Step / 4; ++k) v[k] = load(src + i + 4 * k);
        for (int k = 0; k < Step / 4; ++k) store(dst + i + 4 * k, lanes(v[k]));
    }
    for (; i < n; ++i) dst[i] = scalar(src[i]);
}

const auto kIdentity = [](float32x4_t v) { return v; };
const auto kStoreFloat = [](float* p, float32x4_t v) { vst1q_f32(p, v); };
const auto kLoadFloat = [](const float* p) { return vld1q_f32(p); };

template<int BitDepth>
void QuantizeImpl(int8_t* dst, const uint16_t* src, int count, const ArmPPQuantRange& range,
                  const ArmPPAsymmQuantParam& param, int threads) {
    any::ForeachConvertChunk(count, 3, 128, threads, [&](int begin, int end) {
        // Each chunk builds its own quantiser, so threads share only the read-only range and
        // parameter.
        const s8::QuantizeLanes<BitDepth> quantize(range, param);
        const uint16_t* s = src + begin;
        int8_t* d = dst + begin;
        const int n = end - begin;
        int i = 0;
        // Sixteen elements per step here, with no 32-element step, because Codes packs four float
        // vectors into one 16-byte store.
        for (; i + 16 <= n; i += 16) {
            float32x4_t v[4];
            for (int j = 0; j < 4; ++j) v[j] = vmulq_f32(LoadWide(s + i + 4 * j), quantize.reciprocal);
            vst1q_s8(d + i, quantize.Codes(v));
        }
        for (; i + 8 <= n; i += 8) {
            vst1_s8(d + i, s8::NarrowToBytes(quantize(LoadWide(s + i)), quantize(LoadWide(s + i + 4))));
        }
        // Halves widen exactly, so the single-element tail quantises the same float that the
        // vector path would.
        for (; i < n; ++i) d[i] = static_cast<int8_t>(quantize.Scalar(KvFloat::HalfBitsToFloat(s[i])));
    });
}

template<int BitDepth>
void FakeQuantizeImpl(uint16_t* dst, const uint16_t* src, int count, const ArmPPQuantRange& range,
                      const ArmPPAsymmQuantParam& param, int threads) {
    any::ForeachConvertChunk(count, 4, 32, threads, [&](int begin, int end) {
        const s8::QuantizeLanes<BitDepth> quantize(range, param);
        // Multiplying the code minus the zero point by Scale brings each element back to a float,
        // which is narrowed only once at the store.
        const float32x4_t scale = vdupq_n_f32(param.Scale);
        MapRange<8>(
            src + begin, dst + begin, end - begin, LoadWide, StoreNarrow,
            [&](float32x4_t x) { return vmulq_f32(vcvtq_f32_s32(vsubq_s32(quantize(x), quantize.zeroPoint)), scale); },
            [&](uint16_t h) {
                // The tail goes through the shared scalar quantiser and ArmPPDequantizeValue, so
                // it matches the vector lanes.
                const int q = quantize.Scalar(KvFloat::HalfBitsToFloat(h));
                return KvFloat::FloatToHalfBits(ArmPPDequantizeValue(q, param.ZeroPoint, param.Scale));
            });
    });
}

} // namespace

} // namespace fp16

void ArmCNNConvert(ExecutionContext& /*context*/, float* dst, const KvFloat::Float16* src, int count, int threads) {
    const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
    any::ForeachConvertChunk(count, 6, 128, threads, [&](int begin, int end) {
        fp16::MapRange<8>(s + begin, dst + begin, end - begin, fp16::LoadWide, fp16::kStoreFloat, fp16::kIdentity,
                          [](uint16_t h) { return KvFloat::HalfBitsToFloat(h); });
    });
}

void ArmCNNConvert(ExecutionContext& /*context*/, KvFloat::Float16* dst, const float* src, int count, int threads) {
    uint16_t* d = reinterpret_cast<uint16_t*>(dst);
    any::ForeachConvertChunk(count, 6, 128, threads, [&](int begin, int end) {
        fp16::MapRange<8>(src + begin, d + begin, end - begin, fp16::kLoadFloat, fp16::StoreNarrow, fp16::kIdentity,
                          [](float v) { return KvFloat::FloatToHalfBits(v); });
    });
}

void ArmCNNConvert(ExecutionContext& /*context*/, signed char* dst, const KvFloat::Float16* src, int count,
                   const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads) {
    int8_t* d = reinterpret_cast<int8_t*>(dst);
    const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
    // The depth is checked before any chunk runs, so an unsupported depth stops the process with
    // nothing written.
    switch (range.BitDepth) {
    case 8: fp16::QuantizeImpl<8>(d, s, count, range, param, threads); break;
    case 7: fp16::QuantizeImpl<7>(d, s, count, range, param, threads); break;
    default: KV_CHECK(false);
    }
}

// Dequantisation needs only the zero point and scale, so the range is ignored.
void ArmCNNConvert(ExecutionContext& /*context*/, KvFloat::Float16* dst, const signed char* src, int count,
                   const ArmPPQuantRange& /*range*/, const ArmPPAsymmQuantParam& param, int threads) {
    uint16_t* d = reinterpret_cast<uint16_t*>(dst);
    const int8_t* s = reinterpret_cast<const int8_t*>(src);
    any::ForeachConvertChunk(count, 3, 128, threads, [&](int begin, int end) {
        const s8::DequantizeLanes dequantize(param);
        int i = begin;
        // Each group of eight bytes dequantises into two float vectors, each narrowed and stored
        // separately.
        for (; i + 8 <= end; i += 8) {
            float32x4_t low, high;
            dequantize(vld1_s8(s + i), low, high);
            fp16::StoreNarrow(d + i, low);
            fp16::StoreNarrow(d + i + 4, high);
        }
        for (; i < end; ++i) d[i] = KvFloat::FloatToHalfBits(dequantize.Scalar(s[i]));
    });
}

void ArmCNNConvert(ExecutionContext& /*context*/, KvFloat::Float16* dst, const KvFloat::Float16* src, int count,
                   const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param, int threads) {
    uint16_t* d = reinterpret_cast<uint16_t*>(dst);
    const uint16_t* s = reinterpret_cast<const uint16_t*>(src);
    switch (range.BitDepth) {
    case 8: fp16::FakeQuantizeImpl<8>(d, s, count, range, param, threads); break;
    case 7: fp16::FakeQuantizeImpl<7>(d, s, count, range, param, threads); break;
    default: KV_CHECK(false);
    }
}

} // namespace uarm
} // namespace kova
