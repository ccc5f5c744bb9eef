/*
 * Runs one pass of a reduction over the middle axis of data laid out as [outer, n, inner], writing
 * [outer, inner]. PlanReducePass turns a reduction kind and the pass's position in a chain into a
 * pre-transform, a fold and a post-transform. RunReducePass applies them in chunks of up to 64
 * columns: the first source row seeds the accumulators, later rows are folded in, and the
 * post-transform stores into the destination type. Integers accumulate in 64 bits with wrapping
 * arithmetic, and LogSumExp takes its own two-scan path. A chain of passes over several axes
 * composes because the pre-transform runs only on the first pass and the post-transform only on
 * the last.
 */
#include "DNN/Reference/URefCnnReducePass.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "Foundation/KvFloat.h"

#include "DNN/Reference/URefCnnScalar.h"

namespace kova {
namespace uref {

// The pre-transform applies only on pass 0 and the post-transform only on the last pass, so a
// chain behaves like one reduction. For example, L2 over two axes squares and sums on pass 0, then
// sums those squares and takes the root on pass 1. The mean divides by count, the product of all
// reduced sizes: axes of sizes 3 and 4 give count 12, applied once, on the last pass. A kind
// outside 0..9 leaves the op as default-constructed.
ReducePassOp PlanReducePass(int kind, int pass, int passCount, int64_t count) {
    const bool first = pass == 0;
    const bool last = pass == passCount - 1;
    ReducePassOp op;
    op.count = count;
    switch (kind) {
    case 0: // L1
        op.pre = first ? ReducePassOp::PreAbs : ReducePassOp::PreNone;
        break;
    case 1: // L2
        op.pre = first ? ReducePassOp::PreSquare : ReducePassOp::PreNone;
        op.post = last ? ReducePassOp::PostSqrt : ReducePassOp::PostNone;
        break;
    case 2: // LogSum
        op.post = last ? ReducePassOp::PostLog : ReducePassOp::PostNone;
        break;
    case 3: // LogSumExp composes exactly: LSE over b of LSE over a is LSE over both.
        op.fold = ReducePassOp::FoldLogSumExp;
        break;
    // Max, Min and Mul fold raw values and compose across passes as they stand, so they need no
    // pre- or post-transform.
    case 4: op.fold = ReducePassOp::FoldMax; break;
    case 5: // Mean
        op.post = last ? ReducePassOp::PostMean : ReducePassOp::PostNone;
        break;
    case 6: op.fold = ReducePassOp::FoldMin; break;
    case 7: op.fold = ReducePassOp::FoldMul; break;
    case 8: break; // Sum
    case 9:        // SumSquare
        op.pre = first ? ReducePassOp::PreSquare : ReducePassOp::PreNone;
        break;
    default: break;
    }
    return op;
}

namespace {

// Width of the destination chunk accumulated at once. It sizes the stack arrays acc, mx and sum,
// so len is never allowed to exceed it.
constexpr int64_t kChunk = 64;

template<typename TAcc>
constexpr bool kIntAcc = std::is_integral<TAcc>::value;

// Integer abs and square use the wrapping helpers, so extreme values wrap instead of overflowing.
// For example, the absolute value of INT64_MIN stays INT64_MIN.
template<typename TAcc>
inline TAcc Pre(TAcc x, ReducePassOp::EPre pre) {
    if constexpr (kIntAcc<TAcc>) {
        if (pre == ReducePassOp::PreAbs) return WrapAbs(x);
        if (pre == ReducePassOp::PreSquare) return WrapMul(x, x);
    } else {
        if (pre == ReducePassOp::PreAbs) return std::fabs(x);
        if (pre == ReducePassOp::PreSquare) return x * x;
    }
    return x;
}

// Folds one raw (untransformed) element x into acc.
template<typename TAcc>
inline TAcc Fold(TAcc acc, TAcc x, const ReducePassOp& op) {
    // The Max, Min and Mul folds take x untransformed, and every other fold transforms x and adds
    // it. Integer sums wrap modulo 2^64.
    if constexpr (kIntAcc<TAcc>) {
        switch (op.fold) {
        case ReducePassOp::FoldMax: return std::max(acc, x);
        case ReducePassOp::FoldMin: return std::min(acc, x);
        case ReducePassOp::FoldMul: return WrapMul(acc, x);
        default: return WrapAdd(acc, Pre(x, op.pre));
        }
    } else {
        switch (op.fold) {
        // maxNum / minNum: a NaN operand is ignored in favour of the other.
        case ReducePassOp::FoldMax: return std::fmax(acc, x);
        case ReducePassOp::FoldMin: return std::fmin(acc, x);
        case ReducePassOp::FoldMul: return acc * x;
        default:
            // Squares after the first are folded with one rounding.
            if (op.pre == ReducePassOp::PreSquare) return std::fma(x, x, acc);
            return acc + Pre(x, op.pre);
        }
    }
}

// Integer root and log are computed in double and saturated. The log of 0 is -inf and gives the
// type's minimum, and the root of a wrapped negative sum is NaN and gives 0. The integer mean
// truncates toward zero: a sum of -7 over a count of 2 gives -3.
template<typename TDst, typename TAcc>
inline TDst Post(TAcc acc, const ReducePassOp& op) {
    if constexpr (kIntAcc<TAcc>) {
        switch (op.post) {
        case ReducePassOp::PostSqrt: return SaturateToInt<TDst>(std::sqrt(static_cast<double>(acc)));
        case ReducePassOp::PostLog: return SaturateToInt<TDst>(std::log(static_cast<double>(acc)));
        case ReducePassOp::PostMean: return StoreAs<TDst>(acc / op.count);
        default: return StoreAs<TDst>(acc);
        }
    } else {
        switch (op.post) {
        case ReducePassOp::PostSqrt: return StoreAs<TDst>(std::sqrt(acc));
        case ReducePassOp::PostLog: return StoreAs<TDst>(std::log(acc));
        // The float mean multiplies by a reciprocal rounded in float: a count of 3 multiplies by
        // 0.33333334f rather than dividing.
        case ReducePassOp::PostMean: return StoreAs<TDst>(acc * (1.0f / static_cast<float>(op.count)));
        default: return StoreAs<TDst>(acc);
        }
    }
}

// max + log(sum(exp(x - max))) over each of `len` slices: shifting by the
// maximum keeps the exponentials finite, where exp(x) alone overflows fp32
// from x = 89 on. Integers are folded in double and truncated once.
template<typename TSrc, typename TDst, typename TAcc>
void LogSumExpChunk(TDst* d, const TSrc* s, int64_t n, int64_t inner, int64_t len) {
    using TMath = typename std::conditional<kIntAcc<TAcc>, double, float>::type;
    // Per-column maximum and sum of shifted exponentials. Both are sized kChunk because len is at
    // most that.
    TMath mx[kChunk];
    TMath sum[kChunk];
    // The first scan finds each column's maximum. fmax skips NaN elements unless every element is
    // NaN.
    for (int64_t j = 0; j < len; ++j) mx[j] = static_cast<TMath>(static_cast<TAcc>(s[j]));
    for (int64_t k = 1; k < n; ++k) {
        const TSrc* row = s + k * inner;
        for (int64_t j = 0; j < len; ++j) mx[j] = std::fmax(mx[j], static_cast<TMath>(static_cast<TAcc>(row[j])));
    }
    // The second scan sums exp(x - max) with the maximum found above, so each term is at most 1.
    for (int64_t j = 0; j < len; ++j) sum[j] = 0;
    for (int64_t k = 0; k < n; ++k) {
        const TSrc* row = s + k * inner;
        for (int64_t j = 0; j < len; ++j) {
            const TMath x = static_cast<TMath>(static_cast<TAcc>(row[j]));
            // x == max also covers infinite maxima, where x - max would be NaN.
            sum[j] += x == mx[j] ? TMath(1) : std::exp(x - mx[j]);
        }
    }
    for (int64_t j = 0; j < len; ++j) {
        // For an infinite maximum the result is that maximum, unless a NaN made the sum NaN. That
        // NaN then propagates through the ordinary formula.
        const TMath r = std::isinf(mx[j]) && !std::isnan(sum[j]) ? mx[j] : mx[j] + std::log(sum[j]);
        if constexpr (kIntAcc<TAcc>) {
            // Integer inputs were widened to double. The result is truncated toward zero once and
            // saturated to the destination range.
            d[j] = SaturateToInt<TDst>(r);
        } else {
            d[j] = StoreAs<TDst>(r);
        }
    }
}

} // namespace

// src holds outer blocks of n rows of inner elements, and dst holds outer rows of inner. n must be
// at least 1, because the first row seeds the accumulators instead of an identity value.
template<typename TSrc, typename TDst, typename TAcc>
void RunReducePass(TDst* dst, const TSrc* src, int64_t outer, int64_t n, int64_t inner, const ReducePassOp& op) {
    TAcc acc[kChunk];
    for (int64_t o = 0; o < outer; ++o) {
        const TSrc* s = src + o * n * inner;
        TDst* d = dst + o * inner;
        // A chunk of the destination row is accumulated on the stack while the
        // n source rows stream past it, so reads and folds stay contiguous.
        for (int64_t m0 = 0; m0 < inner; m0 += kChunk) {
            const int64_t len = std::min(kChunk, inner - m0);
            if (op.fold == ReducePassOp::FoldLogSumExp) {
                LogSumExpChunk<TSrc, TDst, TAcc>(d + m0, s + m0, n, inner, len);
                continue;
            }
            // Seeding from row 0 needs no identity per fold. For example, Min over n = 1 returns
            // the element itself, and only this row gets Pre here; the sum folds apply Pre to the
            // rows after it.
            for (int64_t j = 0; j < len; ++j) acc[j] = Pre(static_cast<TAcc>(s[m0 + j]), op.pre);
            for (int64_t k = 1; k < n; ++k) {
                const TSrc* row = s + k * inner + m0;
                for (int64_t j = 0; j < len; ++j) acc[j] = Fold(acc[j], static_cast<TAcc>(row[j]), op);
            }
            for (int64_t j = 0; j < len; ++j) d[m0 + j] = Post<TDst>(acc[j], op);
        }
    }
}

// Only these source, destination and accumulator combinations are instantiated: fp16 with an fp32
// accumulator at either or both ends, fp32 throughout, and the 32- and 64-bit integers with a
// 64-bit accumulator.
#define KOVA_REDUCE_PASS(TSrc, TDst, TAcc)                                                                             \
    template void RunReducePass<TSrc, TDst, TAcc>(TDst*, const TSrc*, int64_t, int64_t, int64_t, const ReducePassOp&);
KOVA_REDUCE_PASS(float, float, float)
KOVA_REDUCE_PASS(KvFloat::NativeFloat16, KvFloat::NativeFloat16, float)
KOVA_REDUCE_PASS(KvFloat::NativeFloat16, float, float)
KOVA_REDUCE_PASS(float, KvFloat::NativeFloat16, float)
KOVA_REDUCE_PASS(int32_t, int32_t, int64_t)
KOVA_REDUCE_PASS(int32_t, int64_t, int64_t)
KOVA_REDUCE_PASS(int64_t, int32_t, int64_t)
KOVA_REDUCE_PASS(int64_t, int64_t, int64_t)
#undef KOVA_REDUCE_PASS

} // namespace uref
} // namespace kova
