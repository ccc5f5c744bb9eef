// Where: broadcast strides over five axes, rows of the last axis selected
// with a vector compare-and-blend (16 one-byte or 8 wider elements a step).

#include "PP/ArmPP/ArmCNN/UArmCNNWhere.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace any {

namespace {

constexpr int kAxes = 5;

// A step of condition bytes as all-ones / all-zeros masks per element of T.
template<typename T>
struct Blend;

template<>
struct Blend<uint8_t> {
    static constexpr int kStep = 16;
    static void Step(const uint8_t* c, const uint8_t* x, const uint8_t* y, uint8_t* out) {
        const uint8x16_t cond = vld1q_u8(c);
        const uint8x16_t mask = vtstq_u8(cond, cond);
        vst1q_u8(out, vbslq_u8(mask, vld1q_u8(x), vld1q_u8(y)));
    }
};

// Sixteen condition bytes as two masks of eight 16-bit lanes.
inline void Masks16(const uint8_t* c, int16x8_t& low, int16x8_t& high) {
    const uint8x16_t cond = vld1q_u8(c);
    const int8x16_t mask = vreinterpretq_s8_u8(vtstq_u8(cond, cond));
    low = vmovl_s8(vget_low_s8(mask));
    high = vmovl_s8(vget_high_s8(mask));
}

// Wider elements take sixteen per step too: one condition load serves two,
// four or eight output vectors.
template<>
struct Blend<uint16_t> {
    static constexpr int kStep = 16;
    static void Step(const uint8_t* c, const uint16_t* x, const uint16_t* y, uint16_t* out) {
        int16x8_t m[2];
        Masks16(c, m[0], m[1]);
        for (int h = 0; h < 2; ++h) {
            const int o = 8 * h;
            vst1q_u16(out + o, vbslq_u16(vreinterpretq_u16_s16(m[h]), vld1q_u16(x + o), vld1q_u16(y + o)));
        }
    }
};

template<>
struct Blend<uint32_t> {
    static constexpr int kStep = 16;
    static void Step(const uint8_t* c, const uint32_t* x, const uint32_t* y, uint32_t* out) {
        int16x8_t m[2];
        Masks16(c, m[0], m[1]);
        for (int h = 0; h < 2; ++h) {
            const uint32x4_t parts[2] = {vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(m[h]))),
                                         vreinterpretq_u32_s32(vmovl_s16(vget_high_s16(m[h])))};
            for (int q = 0; q < 2; ++q) {
                const int o = 8 * h + 4 * q;
                vst1q_u32(out + o, vbslq_u32(parts[q], vld1q_u32(x + o), vld1q_u32(y + o)));
            }
        }
    }
};

template<>
struct Blend<uint64_t> {
    static constexpr int kStep = 16;
    static void Step(const uint8_t* c, const uint64_t* x, const uint64_t* y, uint64_t* out) {
        int16x8_t m[2];
        Masks16(c, m[0], m[1]);
        for (int h = 0; h < 2; ++h) {
            const int32x4_t words[2] = {vmovl_s16(vget_low_s16(m[h])), vmovl_s16(vget_high_s16(m[h]))};
            for (int w = 0; w < 2; ++w) {
                const uint64x2_t parts[2] = {vreinterpretq_u64_s64(vmovl_s32(vget_low_s32(words[w]))),
                                             vreinterpretq_u64_s64(vmovl_s32(vget_high_s32(words[w])))};
                for (int q = 0; q < 2; ++q) {
                    const int o = 8 * h + 4 * w + 2 * q;
                    vst1q_u64(out + o, vbslq_u64(parts[q], vld1q_u64(x + o), vld1q_u64(y + o)));
                }
            }
        }
    }
};

struct Layout {
    int outExtents[kAxes];
    int outStrides[kAxes];
    int strides[3][kAxes]; // condition, X, Y
};

// One row of n output elements. An operand whose last-axis stride is 0 is
// one element, replicated into a vector-sized buffer that does not advance.
template<typename T>
void SelectRow(int n, const uint8_t* c, bool cOne, const T* x, bool xOne, const T* y, bool yOne, T* out) {
    constexpr int K = Blend<T>::kStep;
    uint8_t cBuf[16];
    T xBuf[K], yBuf[K];
    if (cOne) std::fill(cBuf, cBuf + 16, *c);
    if (xOne) std::fill(xBuf, xBuf + K, *x);
    if (yOne) std::fill(yBuf, yBuf + K, *y);
    const int cStep = cOne ? 0 : 1, xStep = xOne ? 0 : 1, yStep = yOne ? 0 : 1;
    const uint8_t* cv = cOne ? cBuf : c;
    const T* xv = xOne ? xBuf : x;
    const T* yv = yOne ? yBuf : y;
    int i = 0;
    for (; i + K <= n; i += K) Blend<T>::Step(cv + i * cStep, xv + i * xStep, yv + i * yStep, out + i);
    for (; i < n; ++i) out[i] = c[i * cStep] != 0 ? x[i * xStep] : y[i * yStep];
}

template<typename T>
void SelectRows(int first, int end, const Layout& l, const uint8_t* c, const T* x, const T* y, T* out) {
    const int n = l.outExtents[4];
    for (int row = first; row < end; ++row) {
        int rest = row;
        int64_t offsets[4] = {0, 0, 0, 0}; // output, condition, X, Y
        for (int axis = 3; axis >= 0; --axis) {
            const int index = rest % l.outExtents[axis];
            rest /= l.outExtents[axis];
            offsets[0] += int64_t(index) * l.outStrides[axis];
            for (int t = 0; t < 3; ++t) offsets[t + 1] += int64_t(index) * l.strides[t][axis];
        }
        SelectRow<T>(n, c + offsets[1], l.strides[0][4] == 0, x + offsets[2], l.strides[1][4] == 0, y + offsets[3],
                     l.strides[2][4] == 0, out + offsets[0]);
    }
}

template<typename T>
void Select(const Layout& l, const uint8_t* c, const void* x, const void* y, void* out, int threads) {
    const int rows = l.outExtents[0] * l.outExtents[1] * l.outExtents[2] * l.outExtents[3];
    const T* tx = static_cast<const T*>(x);
    const T* ty = static_cast<const T*>(y);
    T* tout = static_cast<T*>(out);
    if (threads < 2) {
        SelectRows<T>(0, rows, l, c, tx, ty, tout);
        return;
    }
    const int step = (rows + 4 * threads - 1) / (4 * threads);
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 0, 0, rows, step,
                            [&](int first) { SelectRows<T>(first, std::min(first + step, rows), l, c, tx, ty, tout); });
}

// The shape right-aligned to five axes.
void Align(int rank, const int* shape, int (&extents)[kAxes]) {
    for (int a = 0; a < kAxes; ++a) extents[a] = 1;
    for (int a = 0; a < rank; ++a) extents[kAxes - rank + a] = shape[a];
}

} // namespace

struct ImplArmCNNWhere {
    int mThreadCount = 1;

    bool Execute(int elemSize, int conditionRank, const int* conditionShape, const unsigned char* condition, int xRank,
                 const int* xShape, const void* x, int yRank, const int* yShape, const void* y, void* output) const {
        const int ranks[3] = {conditionRank, xRank, yRank};
        const int* shapes[3] = {conditionShape, xShape, yShape};
        for (int r : ranks)
            if (r < 0 || r > kAxes) return false;
        if (elemSize != 1 && elemSize != 2 && elemSize != 4 && elemSize != 8) return false;
        int extents[3][kAxes];
        for (int t = 0; t < 3; ++t) Align(ranks[t], shapes[t], extents[t]);
        Layout l;
        int64_t outCount = 1;
        for (int a = 0; a < kAxes; ++a) {
            int e = 1;
            bool empty = false;
            for (int t = 0; t < 3; ++t) {
                if (extents[t][a] < 0) return false;
                e = std::max(e, extents[t][a]);
                empty = empty || extents[t][a] == 0;
            }
            // An empty operand broadcasts to an empty output, as in NumPy.
            if (empty) e = 0;
            for (int t = 0; t < 3; ++t) {
                if (extents[t][a] != 1 && extents[t][a] != e) return false;
            }
            // Element offsets are ints: a larger output is refused.
            if (e > 0 && outCount > INT32_MAX / e) return false;
            l.outExtents[a] = e;
            outCount *= e;
        }
        if (outCount == 0) return true;
        int64_t counts[3];
        for (int t = 0; t < 3; ++t) {
            int64_t stride = 1;
            for (int a = kAxes - 1; a >= 0; --a) {
                l.strides[t][a] = extents[t][a] == 1 ? 0 : int(stride);
                stride *= extents[t][a];
            }
            counts[t] = stride;
        }
        int64_t stride = 1;
        for (int a = kAxes - 1; a >= 0; --a) {
            l.outStrides[a] = int(stride);
            stride *= l.outExtents[a];
        }
        const double bytes = double(outCount + counts[1] + counts[2]) * elemSize + double(counts[0]);
        const int threads = WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes) ? mThreadCount : 1;
        const uint8_t* c = condition;
        switch (elemSize) {
        case 1: Select<uint8_t>(l, c, x, y, output, threads); break;
        case 2: Select<uint16_t>(l, c, x, y, output, threads); break;
        case 4: Select<uint32_t>(l, c, x, y, output, threads); break;
        default: Select<uint64_t>(l, c, x, y, output, threads); break;
        }
        return true;
    }
};

} // namespace any

ArmCNNWhere::ArmCNNWhere() = default;
ArmCNNWhere::~ArmCNNWhere() = default;
ArmCNNWhere::ArmCNNWhere(ArmCNNWhere&& other) noexcept = default;

ArmCNNWhere& ArmCNNWhere::operator=(ArmCNNWhere&& other) noexcept {
    if (this != &other) mpImpl = std::move(other.mpImpl);
    return *this;
}

bool ArmCNNWhere::Create(CreationContext& ctx) {
    mpImpl.Reset(new any::ImplArmCNNWhere());
    mpImpl->mThreadCount = std::max(int(ctx.mDeviceConfig.mThreadCount), 1);
    return true;
}

bool ArmCNNWhere::Execute(ExecutionContext& /*ctx*/, int elemSize, int conditionRank, const int* conditionShape,
                          const unsigned char* condition, int xRank, const int* xShape, const void* x, int yRank,
                          const int* yShape, const void* y, void* output) const {
    return mpImpl->Execute(elemSize, conditionRank, conditionShape, condition, xRank, xShape, x, yRank, yShape, y,
                           output);
}

void ArmCNNWhere::Destroy() {
    mpImpl.Reset();
}

bool ArmCNNWhere::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

} // namespace uarm
} // namespace kova
