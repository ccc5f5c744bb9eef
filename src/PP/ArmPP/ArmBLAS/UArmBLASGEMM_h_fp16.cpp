// The half-precision arithmetic of the fp16 matrix multiplication (FP16
// extension): the macro kernel's products (from its inline file) and the
// epilogue activation blocks.

#include <cstddef>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP16/GEMMMacroKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/ActivationKernel.h"

namespace kova {
namespace uarm {
namespace fp16 {

namespace {
constexpr int kLanes = 8;
constexpr int kGroupRows = 4;

} // namespace

template<int Kind>
void ImplArmCNNActivationKernel_Block<Kind>::Invoke(int rows, int cols, KvFloat::Float16* c, int ldc,
                                                    KvFloat::Float16 alpha, KvFloat::Float16 beta,
                                                    const KvFloat::Float16* weights, int perColumn) {
    if (rows <= 0 || cols <= 0) return;
    uint16_t* tile = reinterpret_cast<uint16_t*>(c);
    const uint16_t* slopes = reinterpret_cast<const uint16_t*>(weights);
    const float16x8_t a = HDup(alpha.Bits()), b = HDup(beta.Bits());
    auto at = [&](int i, int j) { return tile + static_cast<ptrdiff_t>(i) * ldc + j; };
    auto scalar = [&](uint16_t x, int j) -> uint16_t {
        if constexpr (Kind == 9) {
            return PReLUScalar(x, slopes[perColumn != 0 ? j : 0]);
        } else {
            return ActivationForm<Kind>::Scalar(x, alpha.Bits(), beta.Bits());
        }
    };
    const int vectorCols = cols / kLanes * kLanes;
    int i = 0;
    for (; i + kGroupRows <= rows; i += kGroupRows) {
        for (int j = 0; j < vectorCols; j += kLanes) {
            if constexpr (Kind == 9) {
                // One load of the column group's slopes serves the four rows.
                const float16x8_t w = perColumn != 0 ? HLoad(slopes + j) : HDup(slopes[0]);
                for (int k = 0; k < kGroupRows; ++k) HStore(at(i + k, j), PReLUVector(HLoad(at(i + k, j)), w));
            } else {
                for (int k = 0; k < kGroupRows; ++k)
                    HStore(at(i + k, j), ActivationForm<Kind>::Vector(HLoad(at(i + k, j)), a, b));
            }
        }
        for (int j = vectorCols; j < cols; ++j)
            for (int k = 0; k < kGroupRows; ++k) *at(i + k, j) = scalar(*at(i + k, j), j);
    }
    for (; i < rows; ++i)
        for (int j = 0; j < cols; ++j) *at(i, j) = scalar(*at(i, j), j);
}

template struct ImplArmCNNActivationKernel_Block<1>;
template struct ImplArmCNNActivationKernel_Block<2>;
template struct ImplArmCNNActivationKernel_Block<3>;
template struct ImplArmCNNActivationKernel_Block<4>;
template struct ImplArmCNNActivationKernel_Block<5>;
template struct ImplArmCNNActivationKernel_Block<6>;
template struct ImplArmCNNActivationKernel_Block<7>;
template struct ImplArmCNNActivationKernel_Block<8>;
template struct ImplArmCNNActivationKernel_Block<9>;
template struct ImplArmCNNActivationKernel_Block<11>;
template struct ImplArmCNNActivationKernel_Block<12>;
template struct ImplArmCNNActivationKernel_Block<13>;
template struct ImplArmCNNActivationKernel_Block<14>;
template struct ImplArmCNNActivationKernel_Block<15>;
template struct ImplArmCNNActivationKernel_Block<16>;
template struct ImplArmCNNActivationKernel_Block<17>;
template struct ImplArmCNNActivationKernel_Block<18>;
template struct ImplArmCNNActivationKernel_Block<19>;
template struct ImplArmCNNActivationKernel_Block<20>;
template struct ImplArmCNNActivationKernel_Block<44>;
template struct ImplArmCNNActivationKernel_Block<45>;
template struct ImplArmCNNActivationKernel_Block<46>;
template struct ImplArmCNNActivationKernel_Block<48>;
template struct ImplArmCNNActivationKernel_Block<49>;
template struct ImplArmCNNActivationKernel_Block<52>;

} // namespace fp16
} // namespace uarm
} // namespace kova

// The matrix-vector product and the platform-BLAS product's bias pass, in
// half arithmetic. Internal linkage for every helper: nothing here may be
// shared with a baseline object.

#include "PP/ArmPP/ArmBLAS/Impl/Any/ParallelBlocks.h"

namespace kova {
namespace uarm {
namespace fp16 {
namespace {

inline float16x8_t GemvDup(uint16_t bits) {
    return vreinterpretq_f16_u16(vdupq_n_u16(bits));
}
inline float16x8_t GemvLoad(const Half* p) {
    return vreinterpretq_f16_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(p)));
}
inline float16x4_t GemvDup4(uint16_t bits) {
    return vreinterpret_f16_u16(vdup_n_u16(bits));
}
inline float16x4_t GemvLoad4(const Half* p) {
    return vreinterpret_f16_u16(vld1_u16(reinterpret_cast<const uint16_t*>(p)));
}
inline uint16_t GemvLane0(float16x8_t v) {
    return vgetq_lane_u16(vreinterpretq_u16_f16(v), 0);
}
inline uint16_t GemvAdd(uint16_t a, uint16_t b) {
    return GemvLane0(vaddq_f16(GemvDup(a), GemvDup(b)));
}
inline uint16_t GemvFma(uint16_t a, uint16_t b, uint16_t acc) {
    return GemvLane0(vfmaq_f16(GemvDup(acc), GemvDup(a), GemvDup(b)));
}
inline uint16_t GemvBits(Half h) {
    return h.Bits();
}

// The upper four lanes onto the lower four, then (0 + 1) + (2 + 3).
inline uint16_t GemvSumLanes(float16x8_t v) {
    uint16_t lanes[8];
    vst1q_u16(lanes, vreinterpretq_u16_f16(v));
    uint16_t s[4];
    for (int i = 0; i < 4; ++i) s[i] = GemvAdd(lanes[i], lanes[i + 4]);
    return GemvAdd(GemvAdd(s[0], s[1]), GemvAdd(s[2], s[3]));
}

// The four columns' sums of one row, lane j for column j, each added in
// GemvSumLanes's order: lane i plus lane i + 4, then two pairwise adds,
// (0 + 1) and (2 + 3), then their sum. Taken lane by lane, the block's
// sixteen accumulators went through general registers and the stack.
inline float16x4_t GemvSumColumns(const float16x8_t (&acc)[4]) {
    const float16x8_t s01 = vaddq_f16(vcombine_f16(vget_low_f16(acc[0]), vget_low_f16(acc[1])),
                                      vcombine_f16(vget_high_f16(acc[0]), vget_high_f16(acc[1])));
    const float16x8_t s23 = vaddq_f16(vcombine_f16(vget_low_f16(acc[2]), vget_low_f16(acc[3])),
                                      vcombine_f16(vget_high_f16(acc[2]), vget_high_f16(acc[3])));
    const float16x8_t halves = vpaddq_f16(s01, s23);
    return vget_low_f16(vpaddq_f16(halves, halves));
}

inline uint16_t GemvDot(const Half* a, const Half* column, int k) {
    float16x8_t acc = GemvDup(0);
    int d = 0;
    for (; d + 8 <= k; d += 8) acc = vfmaq_f16(acc, GemvLoad(a + d), GemvLoad(column + d));
    uint16_t sum = GemvSumLanes(acc);
    for (; d < k; ++d) sum = GemvFma(GemvBits(a[d]), GemvBits(column[d]), sum);
    return sum;
}

// The loops over rows and columns are unrolled outright: left rolled, g++
// keeps the accumulators in their array on the stack.
template<int Rows>
inline void GemvBlock(const Half* a, int lda, const Half* packed, Half* c, int ldc, const Half* bias, int k) {
    float16x8_t acc[Rows][4];
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 4
        for (int col = 0; col < 4; ++col) acc[r][col] = GemvDup(0);
    int d = 0;
    for (; d + 8 <= k; d += 8) {
        const Half* tile = packed + 4 * d;
        float16x8_t bv[4];
#pragma GCC unroll 4
        for (int col = 0; col < 4; ++col) bv[col] = GemvLoad(tile + 8 * col);
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r) {
            const float16x8_t av = GemvLoad(a + static_cast<size_t>(r) * lda + d);
#pragma GCC unroll 4
            for (int col = 0; col < 4; ++col) acc[r][col] = vfmaq_f16(acc[r][col], av, bv[col]);
        }
    }
    // Each row's four column sums live in the lanes of one vector, so the
    // depths past the blocks of 8 take one fused multiply-add per row, each
    // lane rounded as a scalar one would be. Held as an array of scalars,
    // the sums went through the stack at every depth: clang vectorised that
    // loop with loads and stores of the array.
    float16x4_t sum[Rows];
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) sum[r] = GemvSumColumns(acc[r]);
    for (; d < k; ++d) {
        const float16x4_t bv = GemvLoad4(packed + 4 * d);
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r)
            sum[r] = vfma_f16(sum[r], GemvDup4(GemvBits(a[static_cast<size_t>(r) * lda + d])), bv);
    }
    const float16x4_t biasv = GemvLoad4(bias);
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r)
        vst1_u16(reinterpret_cast<uint16_t*>(c + static_cast<size_t>(r) * ldc),
                 vreinterpret_u16_f16(vadd_f16(biasv, sum[r])));
}

} // namespace

void ImplArmBLASGEMVKernel<4, 4>::Invoke(const Half* a, int lda, const Half* packedB, Half* c, int ldc,
                                          const Half* bias, int k) {
    GemvBlock<4>(a, lda, packedB, c, ldc, bias, k);
}

void ImplArmBLASGEMV::ExecuteRows(int r0, int r1, const Half* a, int lda, Half* c, int ldc) const {
    const Half* packed = mPackedB.data();
    const Half* bias = mBias.data();
    const int blockedColumns = mN / 4 * 4;
    int r = r0;
    for (; r + 4 <= r1; r += 4) {
        const Half* ar = a + static_cast<size_t>(r) * lda;
        Half* cr = c + static_cast<size_t>(r) * ldc;
        for (int j = 0; j < blockedColumns; j += 4)
            ImplArmBLASGEMVKernel<4, 4>::Invoke(ar, lda, packed + static_cast<size_t>(j) * mK, cr + j, ldc, bias + j,
                                                 mK);
        for (int j = blockedColumns; j < mN; ++j)
            for (int q = 0; q < 4; ++q)
                cr[static_cast<size_t>(q) * ldc + j] = Half::FromBits(GemvAdd(
                    GemvBits(bias[j]),
                    GemvDot(ar + static_cast<size_t>(q) * lda, packed + static_cast<size_t>(j) * mK, mK)));
    }
    for (; r < r1; ++r) {
        const Half* ar = a + static_cast<size_t>(r) * lda;
        Half* cr = c + static_cast<size_t>(r) * ldc;
        for (int j = 0; j < blockedColumns; j += 4)
            GemvBlock<1>(ar, lda, packed + static_cast<size_t>(j) * mK, cr + j, ldc, bias + j, mK);
        for (int j = blockedColumns; j < mN; ++j)
            cr[j] = Half::FromBits(GemvAdd(GemvBits(bias[j]), GemvDot(ar, packed + static_cast<size_t>(j) * mK, mK)));
    }
}

bool ImplArmBLASGEMV::Execute(ExecutionContext&, int m, const Half* a, int lda, Half* c, int ldc) const {
    ForeachArmBLASRowBlock(mThreadCount, mHeterogeneous, m, [&](int r0, int r1) { ExecuteRows(r0, r1, a, lda, c, ldc); });
    return true;
}

namespace {

// One row of C: h = the fp32 product rounded to half, then h + bias in half
// arithmetic, then (kind 10) the maximum with +0; 32, 8, then 1 column at a
// time.
template<int Kind>
inline void CastAddBiasRow(int n, const uint16_t* bias, const float* c32, uint16_t* c) {
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const float16x8_t h = vcvt_high_f16_f32(vcvt_f16_f32(vld1q_f32(c32 + j)), vld1q_f32(c32 + j + 4));
        float16x8_t sum = vaddq_f16(h, vreinterpretq_f16_u16(vld1q_u16(bias + j)));
        if (Kind == 10) sum = vmaxq_f16(sum, GemvDup(0));
        vst1q_u16(c + j, vreinterpretq_u16_f16(sum));
    }
    for (; j < n; ++j) {
        const uint16_t h = vget_lane_u16(vreinterpret_u16_f16(vcvt_f16_f32(vdupq_n_f32(c32[j]))), 0);
        float16x8_t sum = vaddq_f16(GemvDup(h), GemvDup(bias[j]));
        if (Kind == 10) sum = vmaxq_f16(sum, GemvDup(0));
        c[j] = GemvLane0(sum);
    }
}

} // namespace

template<int Kind>
void ImplArmBLASGEMM_CBLAS::InvokeCastAddBiasImpl(int m, int n, int ldc, const Half* bias, const float* c32,
                                                  Half* c) const {
    const uint16_t* biasBits = reinterpret_cast<const uint16_t*>(bias);
    for (int i = 0; i < m; ++i)
        CastAddBiasRow<Kind>(n, biasBits, c32 + static_cast<size_t>(i) * n,
                             reinterpret_cast<uint16_t*>(c + static_cast<size_t>(i) * ldc));
}

template void ImplArmBLASGEMM_CBLAS::InvokeCastAddBiasImpl<0>(int, int, int, const Half*, const float*, Half*) const;
template void ImplArmBLASGEMM_CBLAS::InvokeCastAddBiasImpl<10>(int, int, int, const Half*, const float*, Half*) const;

} // namespace fp16
} // namespace uarm
} // namespace kova
