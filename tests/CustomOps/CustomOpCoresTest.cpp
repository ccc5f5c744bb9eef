// The numerical cores of the four operators against the reference cases of
// make_custom_op_refs.py (NumPy's triu/tril and digitize, ONNX's OneHot
// definition and node tests, a NumPy prior-box generator), called directly
// on raw buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CustomOps/GraphOps/SSD/OpPriorBox.h"
#include "CustomOps/Kernels/CPU/KerBucketize.h"
#include "CustomOps/Kernels/CPU/KerOneHot.h"
#include "CustomOps/Kernels/CPU/KerTrilu.h"
#include "DnnTestLog.h"
#include "Foundation/KvDevice.h"
#include "PriorBoxCase.h"
#include "Support/KvTestRefCases.h"

namespace kova {
namespace dnn {
namespace test {
namespace custom_op_cores_test {

using kova::test::ExpectArrayNear;
using kova::test::LoadRefCases;
using kova::test::NpyArray;
using kova::test::RefCase;

// Bytes per element come from the total byte count divided by the element count, and are zero for
// an array with no elements, which avoids a division by zero; a 2x3 float32 array holds 24 bytes,
// so 24 / 6 = 4.
int ElementBytes(const NpyArray& a) {
    return a.ElementCount() ? static_cast<int>(a.bytes.size() / static_cast<size_t>(a.ElementCount())) : 0;
}

TEST(CustomOpCores, TriluAgainstNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("trilu");
    // A missing or truncated reference file fails here instead of passing on a handful of cases.
    ASSERT_GT(cases.size(), 150u);
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NpyArray& x = c.inputs[0];
        // The diagonal offset is read as int64 from the second input only when the case sets
        // "withk"; otherwise it is 0, the main diagonal.
        const int64_t k = c.Int("withk") ? c.inputs[1].As<int64_t>()[0] : 0;
        const size_t rank = x.shape.size();
        ASSERT_GE(rank, 2u);
        int64_t batch = 1;
        // Every dimension before the last two multiplies into the batch count: shape {2, 3, 4, 5}
        // gives 6 matrices of 4x5, and rank 2 leaves the loop unrun with batch 1.
        for (size_t i = 0; i + 2 < rank; ++i) batch *= x.shape[i];
        // Any element the kernel does not write stays zero, which is what the reference holds
        // outside the kept triangle.
        std::vector<uint8_t> out(x.bytes.size(), 0);
        CpuB::CopyTriangles(out.data(), x.bytes.data(), batch, x.shape[rank - 2], x.shape[rank - 1], ElementBytes(x), k,
                            c.Int("upper") != 0);
        // The comparison is byte for byte, so it holds for any element width ElementBytes reports.
        EXPECT_TRUE(out == c.outputs[0].bytes);
    }
}

// k far outside the matrix: all or nothing, never a run past a row.
TEST(CustomOpCores, TriluExtremeK) {
    const std::vector<float> x = {1, 2, 3, 4, 5, 6};
    struct Case {
        int64_t k;
        bool upper;
        bool all;
    };
    // With 2 rows and 3 columns, the column minus row offset ranges from -1 to 2. So k = -3 keeps
    // all of the upper triangle, and k = 3 keeps all of the lower one.
    const Case cases[] = {{INT64_MIN, true, true},  {INT64_MAX, true, false}, {INT64_MIN, false, false},
                          {INT64_MAX, false, true}, {-3, true, true},         {3, false, true}};
    for (const Case& c : cases) {
        std::vector<float> out(8, 0.f); // two guard elements
        // The element width is 4 bytes, matching float.
        CpuB::CopyTriangles(out.data(), x.data(), 1, 2, 3, 4, c.k, c.upper);
        // Both expectations keep the two trailing guards at zero, so any write past the 2x3 matrix
        // fails the comparison.
        const std::vector<float> expected =
            c.all ? std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0} : std::vector<float>(8, 0.f);
        EXPECT_EQ(out, expected) << c.k << " upper " << c.upper;
    }
}

TEST(CustomOpCores, BucketizeAgainstDigitize) {
    const std::vector<RefCase> cases = LoadRefCases("bucketize");
    ASSERT_GE(cases.size(), 18u);
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = c.inputs[0].As<float>();
        const std::vector<float> b = c.inputs[1].As<float>();
        std::vector<int32_t> out(x.size() + 1, -7);
        // The "right" flag is set only when the case's value is exactly 1.
        CpuB::Bucketize(out.data(), x.data(), static_cast<int64_t>(x.size()), b.data(), static_cast<int64_t>(b.size()),
                        c.Int("right") == 1);
        EXPECT_EQ(out.back(), -7); // nothing past the n elements
        ExpectArrayNear(c.name, out.data(), c.outputs[0]);
    }
}

TEST(CustomOpCores, OneHotAgainstOnnx) {
    const std::vector<RefCase> cases = LoadRefCases("onehot");
    ASSERT_GE(cases.size(), 13u);
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NpyArray& expected = c.outputs[0];
        const int rank = static_cast<int>(expected.shape.size());
        std::vector<int> shape(expected.shape.begin(), expected.shape.end());
        std::vector<int> strides(rank, 1);
        // These are row-major strides from the expected output shape: the last stride is 1, and
        // each earlier stride is the next one times the next extent. Shape {2, 3, 4} gives {12, 4,
        // 1}.
        for (int d = rank - 2; d >= 0; --d) strides[d] = strides[d + 1] * shape[d + 1];
        int axis = c.Int("axis");
        // A negative axis counts from the end, so -1 at rank 3 becomes 2.
        if (axis < 0) axis += rank;
        const int depth = c.inputs[1].As<int32_t>()[0];
        std::vector<float> out(static_cast<size_t>(expected.ElementCount()) + 1, -99.f);
        ASSERT_TRUE(
            (CpuB::OneHot<int, float>(out.data(), c.inputs[0].As<int32_t>().data(), c.inputs[2].As<float>().data(),
                                      depth, expected.ElementCount(), strides.data(), shape.data(), rank, axis)));
        EXPECT_EQ(out.back(), -99.f);
        // A tolerance of 0.0 demands exact values.
        ExpectArrayNear(c.name, out.data(), expected, 0.0);
    }
}

// Unlike ONNX, which turns an index outside [-depth, depth - 1] into a row
// of "off" values, the kernel refuses it and stops there.
TEST(CustomOpCores, OneHotRefusesIndicesOutsideTheDepth) {
    // Three indices at depth 3 on axis 1 give a 3x3 output.
    const int shape[] = {3, 3}, strides[] = {3, 1};
    const float values[] = {0, 1};
    for (const std::vector<int>& indices : {std::vector<int>{0, 3, 1}, std::vector<int>{0, -4, 1}}) {
        // The -1 fill shows that rows 1 and 2 were overwritten with the off value, not left
        // untouched.
        std::vector<float> out(9, -1.f);
        // Index 3 equals the depth, and -4 lies below -depth (-3); each sits in the middle of the
        // indices.
        EXPECT_FALSE((CpuB::OneHot<int, float>(out.data(), indices.data(), values, 3, 9, strides, shape, 2, 1)));
        // The first row was written, the rest is "off".
        EXPECT_EQ(out, (std::vector<float>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

// ---------------------------------------------------------------------------
// PriorBox

TEST(CustomOpCores, PriorBoxAgainstNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("priorbox");
    ASSERT_GE(cases.size(), 9u);
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpPriorBox op;
        ASSERT_TRUE(op.SetParams(ParamsOf(c)));
        // Elements 8 to 11 of the fifth input are the four size arguments: feature-map height and
        // width, then the two image sizes, in the call's order.
        const std::vector<double> s = c.inputs[4].As<double>();
        CPUTensor out;
        // The last extent is taken from the reference output's third dimension.
        const TensorShape shape{1, 2, static_cast<int>(c.outputs[0].shape[2])};
        ASSERT_TRUE(out.Create(KvDevice::CPUDevice::DefaultDevice(), shape, StorageDataKindFloat32));
        // An element the call leaves unwritten stays NaN and fails the near-comparison.
        std::memset(out.Data(), 0xFF, static_cast<size_t>(out.ElementCount()) * sizeof(float)); // NaN everywhere
        ASSERT_TRUE(op.CalculatePriorBoxes(out, static_cast<int>(s[8]), static_cast<int>(s[9]), static_cast<int>(s[10]),
                                           static_cast<int>(s[11])));
        // Every step is one correctly rounded float32 operation on both
        // sides, in the same order: the bytes agree exactly.
        ExpectArrayNear(c.name, out.Data(), c.outputs[0], 1e-7);
        // Bit equality over the reference's whole byte count, stricter than the 1e-7 check above
        // it.
        EXPECT_EQ(std::memcmp(out.Data(), c.outputs[0].bytes.data(), c.outputs[0].bytes.size()), 0);
    }
}

TEST(CustomOpCores, PriorBoxRefusals) {
    OpPriorBox op;
    OpPriorBox::Params p;
    p.minSizes = {30};
    ASSERT_TRUE(op.SetParams(p));
    struct Case {
        const char* name;
        TensorShape shape;
        EStorageDataKind kind;
        int h, w;
        const char* error;
    };
    // 24 = 4 values per location of the 2x3 map. A null error means success; an empty error means
    // failure without any logged message.
    const Case cases[] = {
        {"good", {1, 2, 4 * 2 * 3}, StorageDataKindFloat32, 2, 3, nullptr},
        {"output one prior short", {1, 2, 4 * 2 * 3 - 4}, StorageDataKindFloat32, 2, 3, "Illegal out shape"},
        {"output rank 2", {2, 24}, StorageDataKindFloat32, 2, 3, "Illegal out shape"},
        {"output fp16", {1, 2, 24}, StorageDataKindFloat16, 2, 3, ""},
        {"empty feature map", {1, 2, 24}, StorageDataKindFloat32, 0, 3, ""},
        {"negative width", {1, 2, 24}, StorageDataKindFloat32, 2, -3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPUTensor out;
        ASSERT_TRUE(out.Create(KvDevice::CPUDevice::DefaultDevice(), c.shape, c.kind));
        LogCapture log;
        // The call must succeed exactly when the case expects no error.
        EXPECT_EQ(op.CalculatePriorBoxes(out, c.h, c.w, 300, 300), c.error == nullptr);
        if (c.error) {
            // An empty expected error means nothing was logged, which SingleError reports as "<0
            // error messages>".
            EXPECT_EQ(log.SingleError(), *c.error ? c.error : "<0 error messages>");
        }
    }
}

} // namespace custom_op_cores_test
} // namespace test
} // namespace dnn
} // namespace kova
