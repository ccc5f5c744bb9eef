#pragma once

// The float element-wise primitive, written once over a lane policy L (fp32:
// four floats; fp16: eight halves held as bits) and instantiated in one
// source per element type (the fp16 one built for the FP16 extension).
//
// L provides: Element, Vector, kCount; Load, Store, Dup, Zero; Max (NaN when
// either lane is NaN), Min, Add, Mul, Fma(acc, a, b) = acc + a b rounded
// once, NonNegative(y) ? pos : neg as Select; and for the single elements
// after the vector part, ToFloat, FromFloat (round to nearest even) and Round
// (to the element type), so that a scalar step computed in fp32 and rounded
// once equals the element type's own operation.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Foundation/KvMemory.h"
#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace any {

constexpr int kElementWiseActNone = 0;
constexpr int kElementWiseActPReLU = 9;
constexpr int kElementWiseActReLU = 10;
constexpr int kElementWiseActReLUN = 11;

// Multipass operations: the element-wise kinds, plus Sum with coefficients.
constexpr int kElementWiseOpSumCoeffs = 3;

// False for arguments the kernels cannot serve safely: fewer than two
// inputs, and a fused PReLU without a slope or whose slope period does not
// divide the count (its blocks would run past the arrays).
bool ElementWiseFloatArgumentsServed(int count, int inputCount, int actKind, int weightCount);

template<typename L>
struct ElementWiseFloatKernels {
    using E = typename L::Element;
    using V = typename L::Vector;
    static constexpr int K = L::kCount;

    // Number-preferring maximum (FMAXNM): a NaN operand gives the other one;
    // +0 is above -0.
    static float MaxNumber(float a, float b) {
        if (std::isnan(a)) return b;
        if (std::isnan(b)) return a;
        if (a == b) return std::signbit(a) ? b : a;
        return a > b ? a : b;
    }

    struct Act {
        E alpha, beta;
        int weightCount;
        const E* weights;
        int first; // slope index = element - first
    };

    template<int Op>
    static V CombineVector(V a, V b) {
        if (Op == 0) return L::Max(a, b);
        if (Op == 1) return L::Mul(a, b);
        return L::Add(a, b);
    }
    template<int Op>
    static float CombineScalar(float a, float b) {
        if (Op == 0) return MaxNumber(a, b);
        if (Op == 1) return L::Round(a * b);
        return L::Round(a + b);
    }

    template<int A>
    static V ActivateVector(V y, const Act& act, int i) {
        if (A == kElementWiseActReLU) return L::Max(y, L::Zero());
        if (A == kElementWiseActReLUN) {
            return L::Select(y, L::Min(y, L::Dup(act.beta)), L::Mul(L::Dup(act.alpha), y));
        }
        if (A == kElementWiseActPReLU) {
            const V slope = act.weightCount == 1 ? L::Dup(act.weights[0]) : L::Load(act.weights + (i - act.first));
            return L::Select(y, y, L::Mul(slope, y));
        }
        return y;
    }
    template<int A>
    static float ActivateScalar(float y, const Act& act, int i) {
        if (A == kElementWiseActReLU) return y > 0.0f ? y : 0.0f;
        if (A == kElementWiseActReLUN) {
            const float beta = L::ToFloat(act.beta);
            return y >= 0.0f ? (beta < y ? beta : y) : L::Round(L::ToFloat(act.alpha) * y);
        }
        if (A == kElementWiseActPReLU) {
            const float slope = L::ToFloat(act.weights[act.weightCount == 1 ? 0 : i - act.first]);
            return y >= 0.0f ? y : L::Round(slope * y);
        }
        return y;
    }

    // Two inputs (any kind) or four (Sum), read once each.
    template<int Op, int Inputs, int A>
    static void Fixed(int first, int end, const E* const* in, E* out, const Act& act) {
        int i = first;
        for (; i + K <= end; i += K) {
            V y;
            if (Inputs == 2) {
                y = CombineVector<Op>(L::Load(in[0] + i), L::Load(in[1] + i));
            } else {
                y = L::Add(L::Add(L::Load(in[0] + i), L::Load(in[1] + i)),
                           L::Add(L::Load(in[2] + i), L::Load(in[3] + i)));
            }
            L::Store(out + i, ActivateVector<A>(y, act, i));
        }
        for (; i < end; ++i) {
            float y;
            if (Inputs == 2) {
                y = CombineScalar<Op>(L::ToFloat(in[0][i]), L::ToFloat(in[1][i]));
            } else {
                const float left = L::Round(L::ToFloat(in[0][i]) + L::ToFloat(in[1][i]));
                const float right = L::Round(L::ToFloat(in[2][i]) + L::ToFloat(in[3][i]));
                y = L::Round(left + right);
            }
            out[i] = L::FromFloat(ActivateScalar<A>(y, act, i));
        }
    }

    // One pass: out = f(left, right). For Sum with coefficients
    // f = fma(c, right, cl left), cl left rounded first; in the scalar part
    // the fma is done in fp32 and rounded once to the element type.
    template<int Op, int A>
    static void Pass(int first, int end, const E* left, const E* right, E* out, E cl, E c, const Act& act) {
        const V vcl = L::Dup(cl), vc = L::Dup(c);
        int i = first;
        for (; i + K <= end; i += K) {
            const V l = L::Load(left + i), r = L::Load(right + i);
            const V y = Op == kElementWiseOpSumCoeffs ? L::Fma(L::Mul(vcl, l), vc, r) : CombineVector<Op>(l, r);
            L::Store(out + i, ActivateVector<A>(y, act, i));
        }
        const float fcl = L::ToFloat(cl), fc = L::ToFloat(c);
        for (; i < end; ++i) {
            const float l = L::ToFloat(left[i]), r = L::ToFloat(right[i]);
            const float y =
                Op == kElementWiseOpSumCoeffs ? L::Round(std::fma(fc, r, L::Round(fcl * l))) : CombineScalar<Op>(l, r);
            out[i] = L::FromFloat(ActivateScalar<A>(y, act, i));
        }
    }

    template<int Op, int A>
    static void Passes(int first, int end, const E* const* in, int inputCount, E* out, const E* coeffs,
                       const Act& act) {
        const E one = L::One();
        for (int p = 0; p + 2 <= inputCount; ++p) {
            const E* left = p == 0 ? in[0] : out;
            const E cl = coeffs != nullptr && p == 0 ? coeffs[0] : one;
            const E c = coeffs != nullptr ? coeffs[p + 1] : one;
            if (p + 2 == inputCount) {
                Pass<Op, A>(first, end, left, in[p + 1], out, cl, c, act);
            } else {
                Pass<Op, kElementWiseActNone>(first, end, left, in[p + 1], out, cl, c, act);
            }
        }
    }

    template<int A>
    static void Multipass(int kind, int first, int end, const E* const* in, int inputCount, E* out, bool hasCoeffs,
                          const E* coeffs, const Act& act) {
        KV_CHECK(inputCount >= 2);
        switch (kind) {
        case 0: Passes<0, A>(first, end, in, inputCount, out, nullptr, act); break;
        case 1: Passes<1, A>(first, end, in, inputCount, out, nullptr, act); break;
        case 2:
            if (hasCoeffs) {
                Passes<kElementWiseOpSumCoeffs, A>(first, end, in, inputCount, out, coeffs, act);
            } else {
                Passes<2, A>(first, end, in, inputCount, out, nullptr, act);
            }
            break;
        default: KV_CHECK(false);
        }
    }
};

// The implementation object of one float member.
template<typename L>
struct ElementWiseFloatImpl {
    using E = typename L::Element;
    using Kernels = ElementWiseFloatKernels<L>;
    using Kernel = void (*)(const ElementWiseFloatImpl& self, int first, int end, const E* const* in, E* out);

    int mThreadCount = 1;
    int mKind = 0;
    int mInputCount = 0;
    std::vector<E> mCoeffs;
    int mActKind = 0;
    E mAlpha{};
    E mBeta{};
    int mWeightCount = 0;
    KvMemory::AlignedVector<E, AlignmentKind64> mWeights;
    Kernel mKernel = nullptr;

    typename Kernels::Act ActArgs(int first) const { return {mAlpha, mBeta, mWeightCount, mWeights.data(), first}; }

    template<int Op, int Inputs, int A>
    static void RunFixed(const ElementWiseFloatImpl& self, int first, int end, const E* const* in, E* out) {
        Kernels::template Fixed<Op, Inputs, A>(first, end, in, out, self.ActArgs(first));
    }
    template<int A>
    static void RunMultipass(const ElementWiseFloatImpl& self, int first, int end, const E* const* in, E* out) {
        Kernels::template Multipass<A>(self.mKind, first, end, in, self.mInputCount, out, !self.mCoeffs.empty(),
                                       self.mCoeffs.data(), self.ActArgs(first));
    }

    template<int A>
    Kernel Choose() const {
        if (mCoeffs.empty() || mKind != 2) {
            if (mInputCount == 2 && mKind == 0) return &RunFixed<0, 2, A>;
            if (mInputCount == 2 && mKind == 1) return &RunFixed<1, 2, A>;
            if (mInputCount == 2 && mKind == 2) return &RunFixed<2, 2, A>;
            if (mInputCount == 4 && mKind == 2) return &RunFixed<2, 4, A>;
        }
        return &RunMultipass<A>;
    }

    // False for an activation kind that is not fused (the caller then runs a
    // separate stage and initialises again with kind 0) and for the refused
    // arguments listed in UArmCNNElementWise.h.
    bool Initialize(CreationContext& ctx, int kind, int count, int inputCount, bool hasCoeffs, const E* coeffs,
                    int actKind, E alpha, E beta, int weightCount, const E* weights) {
        mThreadCount = int(ctx.mDeviceConfig.mThreadCount);
        const double bytes = double(inputCount + 1) * double(count) * double(sizeof(E));
        if (!WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes)) mThreadCount = 1;
        mThreadCount = std::max(mThreadCount, 1);
        mKind = kind;
        mInputCount = inputCount;
        mCoeffs.clear();
        if (hasCoeffs) mCoeffs.assign(coeffs, coeffs + inputCount);
        mActKind = actKind;
        mAlpha = alpha;
        mBeta = beta;
        mWeightCount = weightCount;
        mWeights.clear();
        if (weightCount >= 1) mWeights.assign(weights, weights + weightCount);
        switch (actKind) {
        case kElementWiseActNone: mKernel = Choose<kElementWiseActNone>(); return true;
        case kElementWiseActReLU: mKernel = Choose<kElementWiseActReLU>(); return true;
        case kElementWiseActReLUN: mKernel = Choose<kElementWiseActReLUN>(); return true;
        case kElementWiseActPReLU: mKernel = Choose<kElementWiseActPReLU>(); return true;
        default: return false;
        }
    }

    // Blocks of the element range: one period of the slopes for PReLU with
    // several slopes (the slope index restarts with each block), else the
    // whole range on one thread or about four blocks per thread.
    int BlockSize(int count) const {
        if (mActKind == kElementWiseActPReLU && mWeightCount > 1) return mWeightCount;
        if (mThreadCount < 2) return std::max(count, 1);
        const int64_t perBlock = int64_t(16) * K() * mThreadCount;
        return static_cast<int>((count + perBlock - 1) / perBlock) * 4 * K();
    }
    static constexpr int K() { return L::kCount; }

    void Execute(int count, const E* const* in, E* out) const {
        if (count <= 0) return;
        const int block = BlockSize(count);
        if (mThreadCount < 2) {
            for (int start = 0; start < count; start += block)
                mKernel(*this, start, std::min(start + block, count), in, out);
            return;
        }
        const int grain = static_cast<int>(std::max<int64_t>(1, count / (int64_t(mThreadCount) * block * 4)));
        KvParallel::ParallelFor(mThreadCount, KvParallel::SchedulingKindGrain, grain, 0, count, block,
                                [&](int start) { mKernel(*this, start, std::min(start + block, count), in, out); });
    }
};

} // namespace any
} // namespace uarm
} // namespace kova
