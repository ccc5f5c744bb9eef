// The int8 GEMM drivers against NumPy: the exact integer product, and the
// int8 result within one code of QLinearMatMul's real-valued formula (per
// column weight scales and a bias; the product rounds through a float
// multiplier and offset per column, so it may differ by one where the
// real value lies near a half).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PP/ArmPP/ArmBLAS/ArmBLASGEMMInt8Tester.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace test {
namespace arm_blas_gemm_int8_numpy_test {

// Holds one loaded case: the dimensions, the row-major operands, NumPy's exact int32 product and
// int8 result, per-column weight scales and bias, and a param array that the tests read as input
// scale, input zero point, output scale and output zero point, in that order.
struct NumPyCase {
    int m = 0, k = 0, n = 0;
    std::vector<signed char> a, b, c8;
    std::vector<int> c32;
    std::vector<float> wScale, bias;
    std::vector<double> param;
};

// Reads seven arrays named int8_gemm_<name>.<suffix>.npy from the test data directory; the first
// file that fails to load makes it return false before anything in out is assigned.
bool LoadCase(const std::string& name, NumPyCase& out) {
    auto load = [&](const char* suffix, NpyArray& array) {
        return LoadNpy(TestDataPath(KOVA_TEST_DATA_DIR, "int8_gemm_" + name + "." + suffix + ".npy"), array);
    };
    NpyArray a, b, c32, c8, w, bias, param;
    if (!load("a", a) || !load("b", b) || !load("c32", c32) || !load("c8", c8) || !load("wscale", w) ||
        !load("bias", bias) || !load("param", param)) {
        return false;
    }
    // m and k come from a's two dimensions and n from b's second; b's row count is taken to be k.
    out.m = static_cast<int>(a.shape[0]);
    out.k = static_cast<int>(a.shape[1]);
    out.n = static_cast<int>(b.shape[1]);
    out.a = a.As<signed char>();
    out.b = b.As<signed char>();
    out.c8 = c8.As<signed char>();
    out.c32 = c32.As<int>();
    out.wScale = w.As<float>();
    out.bias = bias.As<float>();
    out.param = param.As<double>();
    return true;
}

// The four-thread fixture of the driver test, although the cases here ask for only one and two
// threads.
class ArmBLASGEMMInt8NumPyTest : public ArmPPFourThreadTest {};

TEST_F(ArmBLASGEMMInt8NumPyTest, DriversMatchNumPy) {
    // Plain NEON always runs, and each higher level is added only when the running processor can
    // execute it.
    std::vector<uint32_t> featureSets = {uarm::CPUFeatureNeon};
    if (ProcessorRunsDotProd()) featureSets.push_back(uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd);
    if (ProcessorRunsI8MM()) {
        featureSets.push_back(uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd | uarm::CPUFeatureI8MM);
    }
    using R = uarm::ArmPPQuantRange;
    // Every named case runs on every runnable feature set at both thread counts, so each result is
    // checked across kernels and splits.
    for (const char* name : {"one", "edges", "tiles", "mixed"}) {
        NumPyCase t;
        ASSERT_TRUE(LoadCase(name, t)) << name;
        // The double params are narrowed: scales to float and zero points to int8_t.
        const uarm::ArmPPAsymmQuantParam in{static_cast<float>(t.param[0]), static_cast<int8_t>(t.param[1])};
        const uarm::ArmPPAsymmQuantParam out{static_cast<float>(t.param[2]), static_cast<int8_t>(t.param[3])};
        // Only Scale is set for each column, one entry per output column.
        std::vector<uarm::ArmPPSymmQuantParam> scales(t.n);
        for (int j = 0; j < t.n; ++j) scales[j].Scale = t.wScale[j];
        for (const uint32_t features : featureSets) {
            for (const int threads : {1, 2}) {
                ArmPPContexts ctx(threads, features);
                const std::string what =
                    std::string(name) + ", " + FeatureName(features) + ", " + std::to_string(threads) + " thread(s)";
                // The int32 driver must equal NumPy's integer product element for element, with no
                // tolerance.
                uarm::s8::ImplArmBLASGEMMi8i32 wide;
                ASSERT_TRUE(wide.Initialize(ctx.creation, t.m, t.n, t.k, t.b.data(), t.n, R{8, false}, in, R{8, true}));
                std::vector<int> c32(t.c32.size());
                ASSERT_TRUE(wide.Execute(ctx.execution, t.m, t.a.data(), t.k, c32.data(), t.n));
                EXPECT_EQ(c32, t.c32) << what;

                // The int8 driver gets the bias flag set with the per-column bias, the input and
                // output params and the per-column weight scales.
                uarm::s8::ImplArmBLASGEMMi8i8 narrow;
                ASSERT_TRUE(narrow.Initialize(ctx.creation, t.m, t.n, t.k, t.b.data(), t.n, true, t.bias.data(),
                                              R{8, false}, in, R{8, true}, scales.data(), R{8, false}, out));
                std::vector<signed char> c8(t.c8.size());
                ASSERT_TRUE(narrow.Execute(ctx.execution, t.m, t.a.data(), t.k, c8.data(), t.n));
                // A difference of more than one code fails, and reporting stops after five
                // elements so that a broken case does not flood the log.
                int reported = 0;
                for (size_t i = 0; i < c8.size() && reported < 5; ++i) {
                    if (std::abs(int(c8[i]) - int(t.c8[i])) > 1) {
                        ADD_FAILURE() << "element " << i << ": " << int(c8[i]) << ", NumPy " << int(t.c8[i]) << "; "
                                      << what;
                        ++reported;
                    }
                }
            }
        }
    }
}

// The front end on the small-K depths: it must pick the small-K product on
// devices without i8mm, and both its integer sums (through the int32 front
// end) and its int8 results must match NumPy.
TEST_F(ArmBLASGEMMInt8NumPyTest, SmallKFrontEndMatchesNumPy) {
    // i8mm is not tried here, so every feature set used is one on which the small-K implementation
    // is expected.
    std::vector<uint32_t> featureSets = {uarm::CPUFeatureNeon};
    if (ProcessorRunsDotProd()) featureSets.push_back(uarm::CPUFeatureNeon | uarm::CPUFeatureDotProd);
    using R = uarm::ArmPPQuantRange;
    for (const char* name : {"smallk16", "smallk24", "smallk96"}) {
        NumPyCase t;
        ASSERT_TRUE(LoadCase(name, t)) << name;
        const uarm::ArmPPAsymmQuantParam in{static_cast<float>(t.param[0]), static_cast<int8_t>(t.param[1])};
        const uarm::ArmPPAsymmQuantParam out{static_cast<float>(t.param[2]), static_cast<int8_t>(t.param[3])};
        std::vector<uarm::ArmPPSymmQuantParam> scales(t.n);
        for (int j = 0; j < t.n; ++j) scales[j].Scale = t.wScale[j];
        for (const uint32_t features : featureSets) {
            for (const int threads : {1, 2}) {
                ArmPPContexts ctx(threads, features);
                const std::string what =
                    std::string(name) + ", " + FeatureName(features) + ", " + std::to_string(threads) + " thread(s)";
                // Goes through the ArmBLASGEMM front end rather than an implementation class, so
                // that Create chooses the implementation.
                uarm::ArmBLASGEMM<signed char, int> wide;
                ASSERT_TRUE(wide.Create(ctx.creation, t.m, t.n, t.k, t.b.data(), t.n, R{8, false}, in, R{8, true}));
                std::vector<int> c32(t.c32.size());
                ASSERT_TRUE(wide.Execute(ctx.execution, t.m, t.a.data(), t.k, c32.data(), t.n));
                EXPECT_EQ(c32, t.c32) << what;

                uarm::ArmBLASGEMM<signed char, signed char> narrow;
                ASSERT_TRUE(narrow.Create(ctx.creation, t.m, t.n, t.k, t.b.data(), t.n, true, t.bias.data(),
                                          R{8, false}, in, R{8, true}, scales.data(), R{8, false}, out));
                // dynamic_cast returns null when Create chose any other implementation, which
                // fails the check.
                EXPECT_NE(dynamic_cast<const uarm::s8::ImplArmBLASGEMM_SmallK*>(narrow.GetImplementation()), nullptr)
                    << what;
                std::vector<signed char> c8(t.c8.size());
                ASSERT_TRUE(narrow.Execute(ctx.execution, t.m, t.a.data(), t.k, c8.data(), t.n));
                // The per-column multiplier and offset are derived from the same inputs the driver
                // was given, so requantising NumPy's exact sums with them gives the value the
                // driver must reproduce exactly.
                std::vector<float> mult(t.n), off(t.n);
                uarm::s8::ComputeRequantization(t.n, t.k, t.b.data(), t.n, true, t.bias.data(), in, scales.data(), out,
                                                mult.data(), off.data());
                int reported = 0;
                for (size_t i = 0; i < c8.size() && reported < 5; ++i) {
                    // The flat index splits into row and column with row stride n, since C is
                    // written with ldc equal to n.
                    const int row = static_cast<int>(i) / t.n, col = static_cast<int>(i) % t.n;
                    const int model = uarm::s8::RequantizeValue(t.c32[i], mult[col], off[col], 8); // NumPy's exact sums
                    // An element fails if it differs from NumPy's int8 by more than one, or
                    // differs at all from the requantised model.
                    if (std::abs(int(c8[i]) - int(t.c8[i])) > 1 || int(c8[i]) != model) {
                        ADD_FAILURE() << "C(" << row << ", " << col << ") = " << int(c8[i]) << ", NumPy "
                                      << int(t.c8[i]) << ", NumPy sums requantised " << model << "; " << what;
                        ++reported;
                    }
                }
            }
        }
    }
}

} // namespace arm_blas_gemm_int8_numpy_test
} // namespace test
} // namespace kova
