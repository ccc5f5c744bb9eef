/*
 * Checks the fully connected reference RefCnnFullCon against a double-precision loop on random
 * data, in fp32 and fp16, and checks what it refuses. RunFullConCases builds input, weight and
 * bias tensors, then reads them back so the reference sees the same rounded operands. It creates
 * the layer from Params plus the weight and bias tensors and executes into a NaN-filled output, so
 * any element that is not written fails the comparison. Params.axis decides where the input shape
 * splits into rows and numInputs. Further tests check that a failed Create keeps the earlier
 * state, that Destroy keeps shape and kind, and that fp16 sums overflow to infinity.
 */
#include "DNN/Reference/URefCnnFullCon.h"
#include "DenseTestTensors.h"
#include "Support/KvTestRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kova {
namespace uref {
namespace ref_full_con_test {

using test::ExpectClose;
using test::MakeFilled;
using test::MakeInt32Tensor;
using test::MakeTensor;
using test::ReadFloats;

// A fixed seed gives the same values on every run; the callers use seeds 1, 2 and 3, so input,
// weights and bias differ from each other.
std::vector<float> Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// out[i][k] = bias[k] + sum_j in[i][j] * W[j][k], in double precision.
std::vector<float> DenseReference(const std::vector<float>& in, const std::vector<float>& w,
                                  const std::vector<float>& bias, int rows, int numIn, int numOut) {
    // Row-major layouts: `in` is rows x numIn and `w` is numIn x numOut, the same layout as the
    // {numInputs, numOut} weight tensor built from it.
    std::vector<float> out(size_t(rows) * numOut);
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < numOut; ++k) {
            // An empty bias stands for no bias, so each sum starts at zero.
            double s = bias.empty() ? 0.0 : bias[k];
            for (int j = 0; j < numIn; ++j) s += double(in[size_t(i) * numIn + j]) * w[size_t(j) * numOut + k];
            out[size_t(i) * numOut + k] = float(s);
        }
    return out;
}

struct FullConCase {
    std::vector<int> inShape;
    int axis, numInputs, rows;
    bool hasBias;
};

template<typename T>
void RunFullConCases(double atol) {
    constexpr EStorageDataKind kind = StorageDataKindOf<T>::value;
    // The axis splits the input shape: {2, 3, 4} at axis 1 gives rows = 2 and numInputs = 3 * 4 =
    // 12. Axis -1 (that is, 2) gives 6 rows of 4, and axis 0 gives 1 row of 24. Axis 4 on rank 3
    // lands on axis 1 again.
    const FullConCase cases[] = {
        {{2, 3, 4}, 1, 12, 2, true},  {{2, 3, 4}, -1, 4, 6, true},
        {{2, 3, 4}, 0, 24, 1, false}, {{2, 3, 4}, 4, 12, 2, false}, // axis r .. 2r-1 wraps to axis - r
        {{5, 16}, -1, 16, 5, true},
    };
    const int numOut = 7;
    for (const FullConCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis);
        auto in = Random(size_t(c.rows) * c.numInputs, 1), w = Random(size_t(c.numInputs) * numOut, 2),
             bias = c.hasBias ? Random(numOut, 3) : std::vector<float>();
        // fp16 data: round the operands first, so only the arithmetic differs.
        const CPUTensor tin = MakeTensor(c.inShape, in, kind), tw = MakeTensor({c.numInputs, numOut}, w, kind),
                        tb = c.hasBias ? MakeTensor({numOut}, bias, kind) : CPUTensor();
        in = ReadFloats(tin);
        // For fp16 these reads return the half-rounded operands, not the original random floats.
        w = ReadFloats(tw);
        if (c.hasBias) bias = ReadFloats(tb);
        typename RefCnnFullCon<T>::Params params;
        params.numInputs = c.numInputs;
        params.numOutputs = numOut;
        params.axis = c.axis;
        params.hasBias = c.hasBias;
        RefCnnFullCon<T> fc;
        ASSERT_TRUE(fc.Create(params, tw, tb, false));
        // Without bias the earlier content of the output must not matter.
        CPUTensor out = MakeFilled({c.rows, numOut}, NAN, kind);
        // The output is always {rows, numOut}, whatever the rank of the input.
        ASSERT_TRUE(fc.Execute(out, tin));
        // Only an absolute tolerance is used; rtol is 0.
        ExpectClose(ReadFloats(out), DenseReference(in, w, bias, c.rows, c.numInputs, numOut), atol, 0, "out");
    }
}

TEST(RefCnnFullCon, MatchesDoubleLoopFp32) {
    RunFullConCases<float>(1e-5);
}
// Half precision accumulates in the output element: a few half steps off.
TEST(RefCnnFullCon, MatchesDoubleLoopFp16) {
    RunFullConCases<KvFloat::Float16>(2e-2);
}

TEST(RefCnnFullCon, Refusals) {
    RefCnnFullCon<float>::Params params;
    params.numInputs = 4;
    params.numOutputs = 2;
    params.axis = -1;
    params.hasBias = true;
    RefCnnFullCon<float> fc;
    const CPUTensor w = MakeFilled({4, 2}, 1.f);
    // The bias must match exactly (unlike the convolutions).
    ASSERT_TRUE(fc.Create(params, w, MakeFilled({3}, 1.f), false));
    const CPUTensor in = MakeFilled({3, 4}, 1.f);
    CPUTensor out = MakeFilled({3, 2}, 5.f);
    EXPECT_FALSE(fc.Execute(out, in));
    EXPECT_EQ(ReadFloats(out)[0], 5.f) << "nothing written";

    // Re-creating with the matching bias of 2 makes the same call succeed.
    ASSERT_TRUE(fc.Create(params, w, MakeFilled({2}, 1.f), false));
    EXPECT_TRUE(fc.Execute(out, in));
    CPUTensor wrongOut = MakeFilled({3, 3}, 0.f);
    EXPECT_FALSE(fc.Execute(wrongOut, in));
    // The input's trailing axis must equal numInputs (5 against 4).
    EXPECT_FALSE(fc.Execute(out, MakeFilled({3, 5}, 1.f))) << "numInputs differs";
    // An fp16 input to a float layer is refused.
    EXPECT_FALSE(fc.Execute(out, MakeFilled({3, 4}, 1.f, StorageDataKindFloat16)));
    // An axis below -rank would index outside the shape: refused.
    params.axis = -3;
    // Create accepts axis -3; the rank-2 input is only checked against it in Execute.
    ASSERT_TRUE(fc.Create(params, w, MakeFilled({2}, 1.f), false));
    EXPECT_FALSE(fc.Execute(out, in));
}

// The second Create is given an int32 bias and a different numInputs; after it fails, GetParams
// still reports the first numInputs of 2.
TEST(RefCnnFullCon, FailedCreateKeepsTheEarlierParams) {
    RefCnnFullCon<float> fc;
    RefCnnFullCon<float>::Params params;
    params.numInputs = 2;
    params.numOutputs = 1;
    params.hasBias = true;
    const CPUTensor w = MakeTensor({2, 1}, {1, 2}), b = MakeTensor({1}, {3});
    ASSERT_TRUE(fc.Create(params, w, b, false));
    RefCnnFullCon<float>::Params other = params;
    other.numInputs = 5;
    EXPECT_FALSE(fc.Create(other, w, MakeInt32Tensor({1}, {1}), false));
    EXPECT_EQ(fc.GetParams().numInputs, 2);
    // Destroy releases the weight memory, but the tensor still reports rank 2.
    fc.Destroy();
    EXPECT_FALSE(fc.GetWeight().IsCreated());
    EXPECT_EQ(fc.GetWeight().Rank(), 2) << "shape and kind stay after Destroy";
}

// Trace: the layer has no bias and uses axis 0 on a rank-1 input, so there is 1 row of 2 inputs.
// Each product is 200 * 256 = 51200, and the sum of 102400 is past the fp16 maximum of 65504.
TEST(RefCnnFullCon, HalfAccumulationOverflowsToInfinity) {
    RefCnnFullCon<KvFloat::Float16>::Params params;
    params.numInputs = 2;
    params.numOutputs = 1;
    params.axis = 0;
    RefCnnFullCon<KvFloat::Float16> fc;
    ASSERT_TRUE(fc.Create(params, MakeFilled({2, 1}, 256.f, StorageDataKindFloat16), CPUTensor(), false));
    CPUTensor out = MakeFilled({1, 1}, 0.f, StorageDataKindFloat16);
    ASSERT_TRUE(fc.Execute(out, MakeFilled({2}, 200.f, StorageDataKindFloat16)));
    EXPECT_TRUE(std::isinf(ReadFloats(out)[0])) << "51200 + 51200 passes 65504";
}

} // namespace ref_full_con_test
} // namespace uref
} // namespace kova
