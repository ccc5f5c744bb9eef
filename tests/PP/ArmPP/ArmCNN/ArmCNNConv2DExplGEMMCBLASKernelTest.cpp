// The data-movement kernels of the explicit-GEMM convolution through the BLAS
// product, called directly: im2col against NumPy (make_im2col_data.py,
// im2col.txt) element by element for each instance, in the cases' task
// splits, with an exact-size zero plane (a read past it is an error under the
// sanitizer leg) and with a zero plane followed by non-zero data (a read of a
// second block in it shows as a wrong element on every leg); and the bias
// re-layout against a scalar loop that adds in double and rounds once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/Conv2DExplGEMM_CBLASMicroKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/Conv2DExplGEMM_CBLASMicroKernel.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestNpy.h"

namespace kova {
namespace arm_cnn_conv2d_expl_gemm_cblas_kernel_test {

using Half = KvFloat::Float16;

struct Im2colCase {
    std::string name, dtype, kernel;
    int N = 0, groups = 0, g = 0, icb = 0, H = 0, W = 0, kh = 0, kw = 0, sh = 0, sw = 0, dh = 0, dw = 0;
    int padT = 0, padB = 0, padL = 0, padR = 0, taskBlocks = 0, taskRows = 0;

    int OutH() const { return (H + padT + padB - dh * (kh - 1) - 1) / sh + 1; }
    int OutW() const { return (W + padL + padR - dw * (kw - 1) - 1) / sw + 1; }
};

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// The case's tasks, one kernel call each, into A (row stride ld).
template<typename Kernel, typename T, int B>
void RunTasks(const Im2colCase& c, const T* src, const T* zero, int ld, float* A) {
    const int outH = c.OutH(), outW = c.OutW();
    const T* group = src + static_cast<size_t>(c.g) * c.icb * c.H * c.W * B;
    for (int n = 0; n < c.N; ++n)
        for (int cb0 = 0; cb0 < c.icb; cb0 += c.taskBlocks)
            for (int oh0 = 0; oh0 < outH; oh0 += c.taskRows)
                Kernel::Invoke(n, oh0, std::min(oh0 + c.taskRows, outH), cb0, std::min(cb0 + c.taskBlocks, c.icb), c.H,
                               c.W, c.icb, c.groups, outH, outW, c.kh, c.kw, c.sh, c.sw, c.dh, c.dw, c.padT, c.padB,
                               c.padL, c.padR, ld, zero, group, A);
}

template<typename T, int B, typename Kernel>
void CheckCase(const Im2colCase& c, const test::NpyArray& x, const test::NpyArray& y) {
    const int outH = c.OutH(), outW = c.OutW();
    const int K = c.kh * c.kw * c.icb * B, ld = K + 5;
    const size_t M = static_cast<size_t>(c.N) * outH * outW;
    ASSERT_EQ(y.shape, (std::vector<int64_t>{static_cast<int64_t>(M), K})) << c.name;
    std::vector<T> src(x.bytes.size() / sizeof(T));
    std::memcpy(src.data(), x.bytes.data(), x.bytes.size());
    std::vector<float> want(y.bytes.size() / sizeof(float));
    std::memcpy(want.data(), y.bytes.data(), y.bytes.size());
    const size_t plane = static_cast<size_t>(c.H) * c.W * B;

    // Exactly one block's zero plane; then one followed by a second plane
    // of non-zero values.
    const std::vector<T> exactZero(plane, T(0.0f));
    std::vector<T> poisoned(2 * plane, T(0.0f));
    for (size_t i = plane; i < 2 * plane; ++i) poisoned[i] = T(7.0f);
    for (const T* zero : {exactZero.data(), static_cast<const T*>(poisoned.data())}) {
        const float sentinel = -12345.0f;
        test::GuardedBuffer<float> A(M * ld, sentinel);
        RunTasks<Kernel, T, B>(c, src.data(), zero, ld, A.data());
        ASSERT_TRUE(A.GuardsIntact("im2col matrix")) << c.name;
        int failures = 0;
        for (size_t m = 0; m < M && failures < 5; ++m)
            for (int k = 0; k < ld && failures < 5; ++k) {
                const float got = A[m * ld + k];
                const float expected = k < K ? want[m * K + k] : sentinel; // columns past K untouched
                if (Bits(got) != Bits(expected)) {
                    ++failures;
                    ADD_FAILURE() << c.name << (zero == exactZero.data() ? " (exact zero plane)" : " (poisoned)")
                                  << ": row " << m << ", column " << k << ": NumPy " << expected << ", got " << got;
                }
            }
    }
}

template<typename T, int B, template<int, int, int, int, int, int> class Im2col>
void DispatchCase(const Im2colCase& c, const test::NpyArray& x, const test::NpyArray& y) {
    if (c.kernel == "s1")
        CheckCase<T, B, Im2col<3, 3, 1, 1, 1, 1>>(c, x, y);
    else if (c.kernel == "s2")
        CheckCase<T, B, Im2col<3, 3, 2, 2, 1, 1>>(c, x, y);
    else
        CheckCase<T, B, Im2col<0, 0, 0, 0, 0, 0>>(c, x, y);
}

TEST(ArmCNNConv2DExplGEMMCBLASKernel, Im2colAgreesWithNumPy) {
    std::ifstream manifest(test::TestDataPath(KOVA_TEST_DATA_DIR, "im2col.txt"));
    ASSERT_TRUE(manifest.good());
    std::string line;
    int cases = 0;
    while (std::getline(manifest, line)) {
        Im2colCase c;
        std::istringstream(line) >> c.name >> c.dtype >> c.kernel >> c.N >> c.groups >> c.g >> c.icb >> c.H >> c.W >>
            c.kh >> c.kw >> c.sh >> c.sw >> c.dh >> c.dw >> c.padT >> c.padB >> c.padL >> c.padR >> c.taskBlocks >>
            c.taskRows;
        test::NpyArray x, y;
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, c.name + "_x.npy"), x));
        ASSERT_TRUE(test::LoadNpy(test::TestDataPath(KOVA_TEST_DATA_DIR, c.name + "_y.npy"), y));
        if (c.dtype == "float32")
            DispatchCase<float, 4, uarm::fp32::ImplReLayoutWithIm2col_NCScB>(c, x, y);
        else
            DispatchCase<Half, 8, uarm::fp16::ImplReLayoutWithIm2col_NCScB>(c, x, y);
        ++cases;
    }
    EXPECT_EQ(cases, 12);
}

// The bias re-layout, scalar: the sum in double rounded once to the element
// type (fp16: the product narrowed first), ReLU as max(v, +0) with NaN kept.
float ExpectedValue(float x, float bias, int act) {
    float v = static_cast<float>(static_cast<double>(x) + bias);
    if (act == 10 && !std::isnan(v) && !(v > 0)) v = 0.0f;
    return v;
}
Half ExpectedValue(float x, Half bias, int act) {
    const Half h(x); // to nearest even; beyond the range an infinity
    Half v(h.ToDouble() + bias.ToDouble());
    if (act == 10 && !std::isnan(v.ToDouble()) && !(v.ToDouble() > 0)) v = Half(0.0f);
    return v;
}
uint32_t BitsOf(float v) {
    return Bits(v);
}
uint32_t BitsOf(Half v) {
    return v.Bits();
}
bool IsNan(float v) {
    return std::isnan(v);
}
bool IsNan(Half v) {
    return std::isnan(v.ToDouble());
}

struct BiasCase {
    const char* name;
    int N, HW, c, ldSrc, groups, g;
};

// HW 3: single pixels only; HW 9: two quads and a single; channel steps of
// four, two and one block; a row stride past c; the second of two groups.
const BiasCase kBiasCases[] = {
    {"HW 3, one block", 1, 3, 1, 1, 1, 0},        {"HW 9, 7 blocks (4 + 2 + 1)", 2, 9, 7, 7, 1, 0},
    {"HW 8, 3 blocks, wide rows", 1, 8, 3, 5, 1, 0}, {"second of two groups", 2, 5, 2, 2, 2, 1},
};

template<typename T, int B, template<int, bool> class Kernel>
void CheckBiasReLayout() {
    for (const BiasCase& bc : kBiasCases)
        for (int act : {0, 10})
            for (bool hasBias : {true, false}) {
                SCOPED_TRACE(std::string(bc.name) + ", act " + std::to_string(act) + (hasBias ? ", bias" : ""));
                const int c = bc.c * B, ldSrc = bc.ldSrc * B, HW = bc.HW;
                std::vector<float> src(static_cast<size_t>(bc.N) * HW * ldSrc);
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = static_cast<float>(static_cast<int>(i * 37 % 101) - 50) * 0.173f;
                src[0] = -0.0f;
                src[1] = std::numeric_limits<float>::quiet_NaN();
                std::vector<T> bias(static_cast<size_t>(c));
                for (int ch = 0; ch < c; ++ch) bias[ch] = T(static_cast<float>(ch % 7) * 0.25f - 0.75f);
                const int dstBatch = bc.groups * c * HW;
                test::GuardedBuffer<T> dst(static_cast<size_t>(bc.N) * dstBatch, T(-3.0f));
                T* slice = dst.data() + static_cast<size_t>(bc.g) * c * HW;
                for (int n = 0; n < bc.N; ++n) {
                    int p0 = 0;
                    const T* b = hasBias ? bias.data() : nullptr;
                    auto run = [&](auto tile) {
                        constexpr int P = decltype(tile)::value;
                        if (act == 10 && hasBias)
                            Kernel<10, true>::template InvokeCTile<P>(n, p0, HW, c, ldSrc, dstBatch, b, src.data(), slice);
                        else if (act == 10)
                            Kernel<10, false>::template InvokeCTile<P>(n, p0, HW, c, ldSrc, dstBatch, b, src.data(), slice);
                        else if (hasBias)
                            Kernel<0, true>::template InvokeCTile<P>(n, p0, HW, c, ldSrc, dstBatch, b, src.data(), slice);
                        else
                            Kernel<0, false>::template InvokeCTile<P>(n, p0, HW, c, ldSrc, dstBatch, b, src.data(), slice);
                    };
                    for (; p0 + 4 <= HW; p0 += 4) run(std::integral_constant<int, 4>());
                    for (; p0 < HW; ++p0) run(std::integral_constant<int, 1>());
                }
                ASSERT_TRUE(dst.GuardsIntact("output"));
                int failures = 0;
                for (int n = 0; n < bc.N; ++n)
                    for (int g = 0; g < bc.groups; ++g)
                        for (int p = 0; p < HW; ++p)
                            for (int ch = 0; ch < c && failures < 5; ++ch) {
                                const size_t at = static_cast<size_t>(n) * dstBatch + static_cast<size_t>(g) * c * HW +
                                                  static_cast<size_t>(ch / B) * HW * B + static_cast<size_t>(p) * B + ch % B;
                                const T got = dst[at];
                                const T want = g == bc.g ? ExpectedValue(src[(static_cast<size_t>(n) * HW + p) * ldSrc + ch],
                                                                         hasBias ? bias[ch] : T(0.0f), act)
                                                         : T(-3.0f); // other groups untouched
                                const bool same = IsNan(want) ? IsNan(got) : BitsOf(got) == BitsOf(want);
                                if (!same) {
                                    ++failures;
                                    ADD_FAILURE() << "image " << n << ", group " << g << ", pixel " << p << ", channel "
                                                  << ch << ": want bits " << BitsOf(want) << ", got " << BitsOf(got);
                                }
                            }
            }
}

TEST(ArmCNNConv2DExplGEMMCBLASKernel, BiasReLayoutAddsBiasAndReLUFp32) {
    CheckBiasReLayout<float, 4, uarm::fp32::ImplReLayoutWithAddBias_NSC_NCScB>();
}

TEST(ArmCNNConv2DExplGEMMCBLASKernel, BiasReLayoutNarrowsBeforeTheHalfBias) {
    CheckBiasReLayout<Half, 8, uarm::fp16::ImplReLayoutWithAddBias_NSC_NCScB>();
}

// fp16: the product is narrowed before the bias is added. 1 + 2^-11 narrows
// to 1 (a tie to even), and 1 + 2^-11 (bias) is again a tie: 1. Adding first
// would give 1 + 2^-10 exactly. Past the half range the narrowing gives an
// infinity of the product's sign, which the bias does not change; 65519
// still rounds to 65504.
TEST(ArmCNNConv2DExplGEMMCBLASKernel, HalfNarrowingComesBeforeTheBias) {
    const float x[8] = {1.0f + 0x1p-11f, 70000.0f, -70000.0f, 65519.0f, 65520.0f, -0.0f, 3.0f, -1.0f};
    const Half bias[8] = {Half(0x1p-11f), Half(-5.0f), Half(5.0f), Half(0.0f),
                          Half(-1.0f),    Half(0.0f),  Half(0.5f), Half(0.5f)};
    const float want[8] = {1.0f, INFINITY, -INFINITY, 65504.0f, INFINITY, 0.0f, 3.5f, -0.5f};
    std::vector<Half> dst(8);
    uarm::fp16::ImplReLayoutWithAddBias_NSC_NCScB<0, true>::InvokeCTile<1>(0, 0, 1, 8, 8, 8, bias, x, dst.data());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(dst[i].Bits(), Half(want[i]).Bits()) << "lane " << i << ": got " << dst[i].ToDouble();
    }
    // The sign of the zero: −0 + 0 is +0.
    EXPECT_EQ(dst[5].Bits(), 0u);
}

} // namespace arm_cnn_conv2d_expl_gemm_cblas_kernel_test
} // namespace kova
