// The fp32 and fp16 product front ends against NumPy: C = A B + bias (and a
// ReLU) for shapes that reach every implementation the front ends choose
// (vector-matrix, matrix-vector, the blocked driver, the platform BLAS on
// AMX devices), on one and two threads. fp32 sums agree within the relative
// fp32 bound scaled by the depth. fp16 sums round to half as they go: a
// random walk of up to K roundings of the partial sums, so the half bound
// is scaled by the square root of the depth, and its absolute part by the
// depth (a sum that cancels keeps the absolute error of its partial sums).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ArmBLASGEMMTester.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace test {
namespace arm_blas_gemm_numpy_test {

constexpr uint32_t kAMX = uarm::CPUFeatureNeon | uarm::CPUFeatureAMX;

template<typename T>
struct NumPyCase {
    int m = 0, k = 0, n = 0;
    bool relu = false;
    std::vector<T> a, b, bias;
    std::vector<double> c;
};

template<typename T>
bool LoadCase(const std::string& precision, const std::string& name, NumPyCase<T>& out) {
    auto load = [&](const char* suffix, NpyArray& array) {
        return LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "gemm_" + precision + "_" + name + "." + suffix + ".npy"),
                       array);
    };
    NpyArray a, b, bias, c;
    if (!load("a", a) || !load("b", b) || !load("bias", bias) || !load("c", c)) return false;
    out.m = static_cast<int>(a.shape[0]);
    out.k = static_cast<int>(a.shape[1]);
    out.n = static_cast<int>(b.shape[1]);
    out.relu = name.size() > 5 && name.compare(name.size() - 5, 5, "_relu") == 0;
    out.a = a.As<T>();
    out.b = b.As<T>();
    out.bias = bias.As<T>();
    out.c = c.As<double>();
    return true;
}

const char* const kCases[] = {"one", "row", "column", "edges", "tiles", "deep_relu"};

TEST(ArmBLASGEMMNumPy, FloatFrontEndMatchesNumPy) {
    for (const char* name : kCases) {
        NumPyCase<float> t;
        ASSERT_TRUE(LoadCase("f32", name, t)) << name;
        for (const uint32_t features : {uint32_t(uarm::CPUFeatureNeon), kAMX}) {
            for (const int threads : {1, 2}) {
                const std::string what = std::string(name) + ", features " + std::to_string(features) + ", " +
                                         std::to_string(threads) + " thread(s)";
                ArmPPContexts ctx(threads, features);
                uarm::ArmBLASGEMM<float, float> gemm;
                bool bCopied = false;
                ASSERT_TRUE(gemm.Create(ctx.creation, t.m, t.n, t.k, false, false, t.b.data(), t.n, bCopied, true,
                                        t.bias.data(), t.relu ? 10 : 0, 0.f, 0.f, 0, nullptr, 1))
                    << what;
                std::vector<float> c(t.c.size(), -7.f);
                ASSERT_TRUE(gemm.Execute(ctx.execution, t.m, t.a.data(), t.k, c.data(), t.n)) << what;
                EXPECT_TRUE(ValuesMatch(Widened(c), t.c, ToleranceFor(StorageDataKindFloat32).Scaled(t.k),
                                        CompareContext{{t.m, t.n}, "row-major", StorageDataKindFloat32, what}));
            }
        }
    }
}

TEST(ArmBLASGEMMNumPy, HalfFrontEndMatchesNumPy) {
    if (!ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic";
    for (const char* name : kCases) {
        NumPyCase<Half> t;
        ASSERT_TRUE(LoadCase("f16", name, t)) << name;
        for (const uint32_t features : {kNeonFP16, kNeonFP16 | uarm::CPUFeatureAMX}) {
            for (const int threads : {1, 2}) {
                const std::string what = std::string(name) + ", features " + std::to_string(features) + ", " +
                                         std::to_string(threads) + " thread(s)";
                ArmPPContexts ctx(threads, features);
                uarm::ArmBLASGEMM<Half, Half> gemm;
                ASSERT_TRUE(gemm.Create(ctx.creation, t.m, t.n, t.k, t.b.data(), t.n, true, t.bias.data(),
                                        t.relu ? 10 : 0, Half(0.f), Half(0.f), 0, nullptr, 1))
                    << what;
                std::vector<Half> c(t.c.size(), Half(-7.f));
                ASSERT_TRUE(gemm.Execute(ctx.execution, t.m, t.a.data(), t.k, c.data(), t.n)) << what;
                std::vector<double> got;
                for (const Half h : c) got.push_back(h.ToFloat());
                const Tolerance bound = Tolerance::Relative(kFp16Rel * std::sqrt(double(t.k)), kFp16Abs * t.k);
                EXPECT_TRUE(ValuesMatch(got, t.c, bound,
                                        CompareContext{{t.m, t.n}, "row-major", StorageDataKindFloat16, what}));
            }
        }
    }
}

} // namespace arm_blas_gemm_numpy_test
} // namespace test
} // namespace kova
