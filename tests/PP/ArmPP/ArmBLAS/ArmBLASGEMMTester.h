#pragma once

// Checks a float GEMM implementation on a table of shapes, for either element
// type (GemmTester: fp32, HalfGemmTester: fp16). Every element of C must
// equal, bit for bit, a scalar fused multiply-add chain in the blocked
// products' order (bias, then increasing depth, one rounding per step in the
// element type, then the activation), and NumPy-style float64 sums within a
// tolerance for K terms. An implementation with its own summation order
// (the matrix-vector and vector-matrix products) gives its model with
// Model(). C lives in a guarded buffer with gaps between rows
// (ldc > n) that must stay untouched. With ReplacedB() the implementation is
// initialised from another B and then given the shape's B by ReplaceB: the
// product must be the same, bit for bit, as from a fresh initialisation.
//
//   GemmTester(MakeSingleThreaded).Threads(2).Activation(10).Test(shapes);
//   HalfGemmTester(MakeHalfGemm).Features(kNeonFP16).Activation(9).Test(shapes);
//
// fp16 accumulates in half precision by design (no wider accumulator), so
// its float64 bound grows with K: |got - exact| <= (K + 2)·2^-11·(|bias| +
// sum |a·b|); the half-precision reference loop (CpuGemm<Half>, unfused, its
// own order) must lie within twice that. Values overflow to inf only for
// sums beyond 65504, which the shapes here never reach.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <type_traits>
#include <vector>

#include "BLAS/Device/CPU/BlasFuncsCpu.h"
#include "DNN/Reference/URefCnnEltwiseMath.h"
#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace test {

struct GemmShape {
    int m, n, k;
    int ldaPad = 0;    // lda = k + ldaPad
    int ldcPad = 0;    // ldc = n + ldcPad
    int typicalM = -1; // -1: m
};

using GemmFactory = std::function<std::unique_ptr<uarm::fp32::IImplArmBLASGEMM>()>;

inline std::unique_ptr<uarm::fp32::IImplArmBLASGEMM> MakeSingleThreaded() {
    return std::make_unique<uarm::fp32::ImplArmBLASSingleThreadedGEMM>();
}
inline std::unique_ptr<uarm::fp32::IImplArmBLASGEMM> MakeMultiThreaded() {
    return std::make_unique<uarm::fp32::ImplArmBLASMultiThreadedGEMM>();
}

// The kernel's fused activations on one value.
inline float ApplyGemmActivation(float x, int kind, float alpha, float beta, float slope) {
    switch (kind) {
    case 10: return std::isnan(x) ? x : (x > 0.0f ? x : 0.0f);
    case 9: return x >= 0.0f ? x : x * slope;
    case 11: return x >= 0.0f ? std::fmin(x, beta) : alpha * x;
    default: return x;
    }
}

// The blocked products' summation order, one element.
inline float ScalarFmaChain(const float* a, const float* b, int ldb, int k, int col, float start) {
    float acc = start;
    for (int d = 0; d < k; ++d) acc = std::fma(a[d], b[static_cast<size_t>(d) * ldb + col], acc);
    return acc;
}

using Half = KvFloat::Float16;

inline bool SameBits(Half x, Half y) {
    return x.Bits() == y.Bits();
}

// One rounding of x·y + acc in half precision.
inline Half HalfFma(Half x, Half y, Half acc) {
    using uref::eltwise::FmaHalf;
    using RefHalf = uref::eltwise::Half;
    return Half::FromBits(
        FmaHalf(RefHalf::FromBits(x.Bits()), RefHalf::FromBits(y.Bits()), RefHalf::FromBits(acc.Bits())).Bits());
}

// The fp16 products' summation order, one element.
inline Half ScalarFmaChain(const Half* a, const Half* b, int ldb, int k, int col, Half start) {
    Half acc = start;
    for (int d = 0; d < k; ++d) acc = HalfFma(a[d], b[static_cast<size_t>(d) * ldb + col], acc);
    return acc;
}

using HalfGemmFactory = std::function<std::unique_ptr<uarm::fp16::IImplArmBLASGEMM>()>;

inline std::unique_ptr<uarm::fp16::IImplArmBLASGEMM> MakeHalfGemm() {
    return std::make_unique<uarm::fp16::ImplArmBLASGEMM>();
}

// What the tester needs of an element type: the implementation interface
// and its creation, and the bound on the distance from a float64 sum.
template<typename T>
struct GemmElement;

template<>
struct GemmElement<float> {
    using Impl = uarm::fp32::IImplArmBLASGEMM;
    static constexpr const char* kName = "fp32 GEMM";
    static float From(float v) { return v; }
    static double Wide(float v) { return v; }
    static bool Initialize(Impl& impl, uarm::CreationContext& ctx, int typicalM, int n, int k, const float* b, int ldb,
                           bool hasBias, const float* bias, int kind, float alpha, float beta, int weightCount,
                           const float* weights) {
        return impl.Initialize(ctx, typicalM, n, k, false, false, b, ldb, hasBias, bias, kind, alpha, beta, weightCount,
                               weights);
    }
    static void ReplaceB(Impl& impl, uarm::ExecutionContext&, const float* b, int ldb) { impl.ReplaceB(b, ldb); }
    // The kernel's fused activations on one value.
    static float Activate(float x, int kind, float alpha, float beta, float slope) {
        return ApplyGemmActivation(x, kind, alpha, beta, slope);
    }
    static void ActivateBlock(float* c, int m, int n, int ldc, int kind, float alpha, float beta, const float* slopes,
                              bool perColumn) {
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j)
                c[size_t(i) * ldc + j] = Activate(c[size_t(i) * ldc + j], kind, alpha, beta, slopes[perColumn ? j : 0]);
    }
    static bool Float64Comparable(int) { return true; }
    static double Bound(int k, double /*magnitude*/, double want64) {
        return 1e-6 * (k + 1) * 4 * (1 + std::fabs(want64));
    }
};

template<>
struct GemmElement<Half> {
    using Impl = uarm::fp16::IImplArmBLASGEMM;
    static constexpr const char* kName = "fp16 GEMM";
    static Half From(float v) { return Half(v); }
    static double Wide(Half v) { return v.ToDouble(); }
    static bool Initialize(Impl& impl, uarm::CreationContext& ctx, int typicalM, int n, int k, const Half* b, int ldb,
                           bool hasBias, const Half* bias, int kind, Half alpha, Half beta, int weightCount,
                           const Half* weights) {
        return impl.Initialize(ctx, typicalM, n, k, b, ldb, hasBias, bias, kind, alpha, beta, weightCount, weights);
    }
    static void ReplaceB(Impl& impl, uarm::ExecutionContext& ctx, const Half* b, int ldb) {
        impl.ReplaceB(ctx, b, ldb);
    }
    // ReLU (max with +0, NaN kept) and PReLU (one rounded product) by hand.
    static Half Activate(Half x, int kind, Half /*alpha*/, Half /*beta*/, Half slope) {
        if (kind == 10) return x.IsNaN() ? x : (x.Bits() & 0x8000u) != 0 ? Half::FromBits(0) : x;
        if (kind == 9) {
            const bool keep = x.IsNaN() || (x.Bits() & 0x8000u) == 0 || x.Bits() == 0x8000u;
            return keep ? x : Half(x.ToFloat() * slope.ToFloat());
        }
        return x;
    }
    // Every other kind through the epilogue block the kernel calls, on the
    // finished m x n result at once: the driver's blocks start at multiples
    // of 12 rows and 16 columns, so each element takes the same (vector or
    // scalar) form of the block here as there.
    static void ActivateBlock(Half* c, int m, int n, int ldc, int kind, Half alpha, Half beta, const Half* slopes,
                              bool perColumn) {
        if (kind == 0 || kind == 9 || kind == 10) {
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < n; ++j)
                    c[size_t(i) * ldc + j] =
                        Activate(c[size_t(i) * ldc + j], kind, alpha, beta, slopes[perColumn ? j : 0]);
            return;
        }
        uarm::fp16::SelectGEMMEpilogue_h(kind).block(m, n, c, ldc, alpha, beta, slopes, perColumn ? 1 : 0);
    }
    // Kinds whose value stays within the bound of a float64 sum.
    static bool Float64Comparable(int kind) { return kind == 0 || kind == 9 || kind == 10; }
    static double Bound(int k, double magnitude, double /*want64*/) {
        return (k + 2) * std::ldexp(1.0, -11) * magnitude + 1e-7;
    }
};

template<typename T>
class GemmTesterOf : public ArmPPTester<GemmTesterOf<T>> {
    using E = GemmElement<T>;

public:
    using Factory = std::function<std::unique_ptr<typename E::Impl>()>;
    // One element of C before the activation: the row of A, B, ldb, k, n,
    // the column, and the bias of that column (zero without a bias).
    using ElementModel = std::function<T(const T* a, const T* b, int ldb, int k, int n, int col, T start)>;
    explicit GemmTesterOf(Factory factory) : mFactory(std::move(factory)) {}

    // For products whose summation order is not ours (the platform BLAS):
    // only the distance from the float64 sums is checked.
    GemmTesterOf& ToleranceOnly() {
        mToleranceOnly = true;
        return *this;
    }
    GemmTesterOf& Model(ElementModel model) {
        mModel = std::move(model);
        return *this;
    }

    GemmTesterOf& Activation(int kind, float alpha = 0.0f, float beta = 0.0f) {
        mKind = kind;
        mAlpha = alpha;
        mBeta = beta;
        return *this;
    }
    GemmTesterOf& Bias(bool on) {
        mHasBias = on;
        return *this;
    }
    // PReLU slopes: 1 shared or one per column (count = n).
    GemmTesterOf& PerColumnSlopes(bool on) {
        mPerColumn = on;
        return *this;
    }
    GemmTesterOf& ReplacedB() {
        mReplacedB = true;
        return *this;
    }

    // Runs every shape; returns C of the last one (for cross-checks).
    std::vector<T> Test(const std::vector<GemmShape>& shapes) {
        std::vector<T> last;
        for (const GemmShape& s : shapes) last = TestOne(s);
        return last;
    }

    std::vector<T> TestOne(const GemmShape& s) {
        std::mt19937 rng(mSeedValue + 977u * s.m + 31u * s.n + s.k);
        kova::test::UniformFloat dist(-1.0f, 1.0f);
        const int lda = s.k + s.ldaPad, ldb = s.n + 3, ldc = s.n + s.ldcPad;
        std::vector<T> a(static_cast<size_t>(std::max(s.m, 1)) * std::max(lda, 1));
        std::vector<T> b(static_cast<size_t>(std::max(s.k, 1)) * ldb);
        std::vector<T> bias(std::max(s.n, 1)), slopes(mPerColumn ? std::max(s.n, 1) : 1);
        for (auto& v : a) v = E::From(dist(rng));
        for (auto& v : b) v = E::From(dist(rng));
        for (auto& v : bias) v = E::From(dist(rng));
        for (auto& v : slopes) v = E::From(0.25f * dist(rng));
        const int weightCount = mKind == 9 ? (mPerColumn ? s.n : 1) : 0;
        const T alpha = E::From(mAlpha), beta = E::From(mBeta);

        ArmPPContexts ctx = this->Contexts();
        auto impl = mFactory();
        const int typicalM = s.typicalM >= 0 ? s.typicalM : s.m;
        // Another B of the same shape and a wider stride, kept alive until
        // the product ran (an implementation may have read it in place).
        std::vector<T> first(static_cast<size_t>(std::max(s.k, 1)) * (ldb + 5));
        for (auto& v : first) v = E::From(dist(rng));
        const T* initial = mReplacedB ? first.data() : b.data();
        EXPECT_TRUE(E::Initialize(*impl, ctx.creation, typicalM, s.n, s.k, initial, mReplacedB ? ldb + 5 : ldb,
                                  mHasBias, bias.data(), mKind, alpha, beta, weightCount, slopes.data()));
        if (mReplacedB) E::ReplaceB(*impl, ctx.execution, b.data(), ldb);
        const T kUntouched = E::From(-777.0f);
        GuardedBuffer<T> c(static_cast<size_t>(s.m) * ldc, kUntouched);
        EXPECT_TRUE(impl->Execute(ctx.execution, s.m, a.data(), lda, c.data(), ldc));

        std::ostringstream name;
        name << "m " << s.m << ", n " << s.n << ", k " << s.k << ", lda " << lda << ", ldc " << ldc << ", kind "
             << mKind << (mHasBias ? ", bias" : "") << (mReplacedB ? ", B replaced" : "") << "; "
             << this->CaseName(E::kName);
        EXPECT_TRUE(c.GuardsIntact("C")) << name.str();
        // The half-precision reference loop, from the bias (fp16 only).
        std::vector<T> loop;
        if constexpr (std::is_same_v<T, Half>) {
            loop.resize(static_cast<size_t>(std::max(s.m, 1)) * std::max(s.n, 1));
            for (int i = 0; i < s.m; ++i)
                for (int j = 0; j < s.n; ++j) loop[static_cast<size_t>(i) * s.n + j] = mHasBias ? bias[j] : T();
            if (s.m > 0 && s.n > 0 && s.k > 0) {
                using NativeHalf = blas::Half;
                blas::CpuGemm<NativeHalf>(false, false, s.m, s.n, s.k, NativeHalf(1.0f),
                                          reinterpret_cast<const NativeHalf*>(a.data()), lda,
                                          reinterpret_cast<const NativeHalf*>(b.data()), ldb, NativeHalf(1.0f),
                                          reinterpret_cast<NativeHalf*>(loop.data()), s.n);
            }
        }
        // The chains, then the activation over the whole result.
        std::vector<T> wants(static_cast<size_t>(std::max(s.m, 1)) * std::max(s.n, 1));
        for (int i = 0; i < s.m; ++i)
            for (int j = 0; j < s.n; ++j)
                wants[static_cast<size_t>(i) * s.n + j] =
                    mModel ? mModel(&a[static_cast<size_t>(i) * lda], b.data(), ldb, s.k, s.n, j,
                                    mHasBias ? bias[j] : E::From(0.0f))
                           : ScalarFmaChain(&a[static_cast<size_t>(i) * lda], b.data(), ldb, s.k, j,
                                            mHasBias ? bias[j] : E::From(0.0f));
        E::ActivateBlock(wants.data(), s.m, s.n, s.n, mKind, alpha, beta, slopes.data(), mPerColumn);
        int reported = 0;
        for (int i = 0; i < s.m && reported < 5; ++i) {
            for (int j = 0; j < ldc && reported < 5; ++j) {
                const T got = c[static_cast<size_t>(i) * ldc + j];
                if (j >= s.n) {
                    if (!SameBits(got, kUntouched)) {
                        ADD_FAILURE() << "gap element (" << i << ", " << j << ") written: " << E::Wide(got) << "; "
                                      << name.str();
                        ++reported;
                    }
                    continue;
                }
                const T start = mHasBias ? bias[j] : E::From(0.0f);
                const T slope = mPerColumn ? slopes[j] : slopes[0];
                const T want = wants[static_cast<size_t>(i) * s.n + j];
                double sum = E::Wide(start), magnitude = std::fabs(E::Wide(start));
                for (int d = 0; d < s.k; ++d) {
                    const double term =
                        E::Wide(a[static_cast<size_t>(i) * lda + d]) * E::Wide(b[static_cast<size_t>(d) * ldb + j]);
                    sum += term;
                    magnitude += std::fabs(term);
                }
                const double want64 = E::Wide(E::Activate(E::From(static_cast<float>(sum)), mKind, alpha, beta, slope));
                const double bound = E::Bound(s.k, magnitude, want64);
                bool ok = mToleranceOnly || SameBits(got, want);
                if (E::Float64Comparable(mKind)) {
                    ok = ok && std::fabs(E::Wide(got) - want64) <= bound;
                    if (!loop.empty()) {
                        const double byLoop =
                            E::Wide(E::Activate(loop[static_cast<size_t>(i) * s.n + j], mKind, alpha, beta, slope));
                        ok = ok && std::fabs(E::Wide(got) - byLoop) <= 2 * bound;
                    }
                }
                if (!ok) {
                    ADD_FAILURE() << "C(" << i << ", " << j << ") = " << E::Wide(got) << ", fma chain " << E::Wide(want)
                                  << ", float64 " << want64 << " (bound " << bound << "); " << name.str();
                    ++reported;
                }
            }
        }
        return c.values();
    }

private:
    Factory mFactory;
    ElementModel mModel;
    bool mToleranceOnly = false;
    uint32_t mSeedValue = 1;
    int mKind = 0;
    float mAlpha = 0.0f, mBeta = 0.0f;
    bool mHasBias = true;
    bool mPerColumn = false;
    bool mReplacedB = false;
};

using GemmTester = GemmTesterOf<float>;
using HalfGemmTester = GemmTesterOf<Half>;

// The feature bits of a processor with half-precision arithmetic.
constexpr uint32_t kNeonFP16 = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;

// Shapes around the 4 x 16 x 4 tile: empty, one, tile edges, prime strides.
inline std::vector<GemmShape> SmallGemmShapes() {
    return {{0, 16, 8},        {1, 1, 1},           {1, 8, 3, 2, 1},   {3, 16, 4},
            {4, 16, 4},        {5, 17, 5, 3, 7},    {7, 31, 9, 5, 3},  {8, 32, 8},
            {13, 20, 6, 1, 5}, {17, 33, 13, 7, 11}, {6, 48, 16, 0, 2}, {9, 15, 2, 11, 13}};
}

} // namespace test
} // namespace kova
