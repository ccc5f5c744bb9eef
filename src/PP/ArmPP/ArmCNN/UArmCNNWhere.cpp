// Where: broadcast strides over five axes, rows of the last axis selected
// with a vector compare-and-blend.

#include "PP/ArmPP/ArmCNN/UArmCNNWhere.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace any {

namespace {

constexpr int kAxes = 5;

struct Layout {
    int outExtents[kAxes];
    int outStrides[kAxes];
    int strides[3][kAxes]; // condition, X, Y
};

// One row of n output elements, X and Y either running along the row or one
// value for the whole row. The loops are branch-free selects that the
// compiler turns into vector compare-and-blend code on both targets (NEON
// byte compares widened to the element mask; AVX2 on the host).
template<typename T, bool XOne, bool YOne>
void SelectRowForm(int n, const uint8_t* __restrict c, const T* __restrict x, const T* __restrict y,
                   T* __restrict out) {
    const T xv = *x, yv = *y;
    for (int i = 0; i < n; ++i) out[i] = c[i] != 0 ? (XOne ? xv : x[i]) : (YOne ? yv : y[i]);
}

template<typename T>
void SelectRow(int n, const uint8_t* c, bool cOne, const T* x, bool xOne, const T* y, bool yOne, T* out) {
    if (cOne) {
        // One condition for the whole row: a copy of X's or Y's row.
        const T* from = *c != 0 ? x : y;
        if (*c != 0 ? xOne : yOne) {
            std::fill(out, out + n, *from);
        } else {
            std::copy(from, from + n, out);
        }
        return;
    }
    if (xOne) {
        if (yOne) {
            SelectRowForm<T, true, true>(n, c, x, y, out);
        } else {
            SelectRowForm<T, true, false>(n, c, x, y, out);
        }
    } else if (yOne) {
        SelectRowForm<T, false, true>(n, c, x, y, out);
    } else {
        SelectRowForm<T, false, false>(n, c, x, y, out);
    }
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

// Folds the second-to-last axis into the rows while every operand walks both
// axes as one run (dense across them, or broadcast along both), so that
// rows grow long: an attention mask [1, 1, 128, 128] under [1, 12, 128, 128]
// becomes 12 rows of 16384 elements instead of 1536 of 128.
void MergeRows(Layout& l) {
    for (int pass = 0; pass < kAxes - 1; ++pass) {
        bool mergeable = true;
        for (int t = 0; t < 3; ++t) {
            mergeable = mergeable && int64_t(l.strides[t][3]) == int64_t(l.strides[t][4]) * l.outExtents[4];
        }
        if (!mergeable && l.outExtents[3] != 1) return;
        l.outExtents[4] *= l.outExtents[3];
        l.outStrides[4] = 1;
        for (int a = 3; a > 0; --a) {
            l.outExtents[a] = l.outExtents[a - 1];
            l.outStrides[a] = l.outStrides[a - 1];
            for (int t = 0; t < 3; ++t) l.strides[t][a] = l.strides[t][a - 1];
        }
        l.outExtents[0] = 1;
        l.outStrides[0] = 0;
        for (int t = 0; t < 3; ++t) l.strides[t][0] = 0;
    }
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
        MergeRows(l);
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
