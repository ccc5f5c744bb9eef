// Reference Lp normalisation against NumPy (ONNX LpNormalization semantics)
// on dense and channel-blocked tensors, the zero/NaN-norm rule, in-place
// use, and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnLpNorm.h"
#include "Support/KvTestTolerance.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {
namespace lp_norm_test {

// Case-list file name handed to LoadRefCases with each family.
const char* const kCases = "lp_norm_cases.txt";

// Copies axis and p into the params, creates the reference operator and returns only what Execute
// reports. RunLpNormOf passes 0 for dense and 7 for blocked as L.
template<int L, typename T>
bool RunLpNorm(CPUTensor& out, const CPUTensor& in, int axis, int p, StorageManager<DeviceKindCPU>& manager) {
    typename uref::RefCnnLpNorm<L, T>::Params params;
    params.axis = axis;
    params.p = p;
    uref::RefCnnLpNorm<L, T> norm;
    norm.Create(params);
    return norm.Execute(out, in, manager);
}

// Picks one of four instantiations: dense or blocked, fp32 or fp16. Every test reaches the
// operator through here.
bool RunLpNormOf(bool blocked, bool half, CPUTensor& out, const CPUTensor& in, int axis, int p,
                 StorageManager<DeviceKindCPU>& manager) {
    if (blocked)
        return half ? RunLpNorm<7, KvFloat::Float16>(out, in, axis, p, manager)
                    : RunLpNorm<7, float>(out, in, axis, p, manager);
    return half ? RunLpNorm<0, KvFloat::Float16>(out, in, axis, p, manager)
                : RunLpNorm<0, float>(out, in, axis, p, manager);
}

// Gives an output of the expected array's shape and kind with every byte set to 0x7b, so an
// element the operator never writes fails the comparison.
CPUTensor MarkedLike(const NpyArray& a) {
    CPUTensor t = TensorFromNpy(a);
    std::memset(t.Data(), 0x7b, a.bytes.size());
    return t;
}

// Each case runs twice: once into a separate marked output, then in place on the input. Both runs
// are checked against the same expected array.
TEST(LpNormCases, AgreeWithNumPy) {
    ScratchPool pool;
    for (const char* family : {"lp", "lpb"}) {
        for (const RefCase& c : LoadRefCases(family, kCases)) {
            CPUTensor in = TensorFromNpy(c.inputs[0]);
            PackingInfo packing;
            // The channel count is set as packing info on every input; a blocked input needs it,
            // and the refusal "no channel count" below shows that zero is rejected.
            packing.channels = c.Int("channels");
            in.SetPacking(packing);
            CPUTensor out = MarkedLike(c.outputs[0]);
            // The family alone decides the layout: "lpb" cases take the blocked instantiation.
            const bool blocked = c.family == "lpb";
            const bool half = c.Str("dtype") == "fp16";
            ASSERT_TRUE(RunLpNormOf(blocked, half, out, in, c.Int("axis"), c.Int("p"), pool.manager)) << c.name;
            ExpectArrayNear(c.name, out.Data(), c.outputs[0]);
            // The scratch went back to the pool.
            EXPECT_EQ(pool.manager.GetPooledCount(), 1u) << c.name;

            // On the input's own memory: every norm is complete before its slice
            // is written.
            ASSERT_TRUE(RunLpNormOf(blocked, half, in, in, c.Int("axis"), c.Int("p"), pool.manager)) << c.name;
            // This passes only if every slice's norm is summed before any element of that slice is
            // overwritten.
            ExpectArrayNear(c.name + " in place", in.Data(), c.outputs[0]);
        }
    }
}

// Each case runs dense along axis -1 of a 1 x 2 tensor, in fp32 and fp16. For 3, -4 the L2 norm is
// sqrt(9 + 16) = 5, giving 0.6 and -0.8. The L1 norm is 7, giving 3/7 and -4/7. A p of 3 is
// expected to give the L2 result.
TEST(LpNormEdges, SmallSlices) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> x;
        int p;
        std::vector<float> y;
    };
    // ONNX divides by the norm, so a zero slice gives NaN there (0/0) and a
    // NaN anywhere in a slice spreads over it; here both give zeros.
    const std::vector<Case> cases = {
        {"L2 of 3, -4", {3, -4}, 2, {0.6f, -0.8f}}, {"L1 of 3, -4", {3, -4}, 1, {3.0f / 7, -4.0f / 7}},
        {"p 3 is L2", {3, -4}, 3, {0.6f, -0.8f}},   {"zero slice", {0, 0}, 2, {0, 0}},
        {"NaN in a slice", {NaN, 1}, 1, {0, 0}},
    };
    ScratchPool pool;
    for (const Case& c : cases) {
        for (bool half : {false, true}) {
            CPUTensor in =
                half ? MakeHalfTensor({1, 2}, c.x) : MakeTensorOf<float>({1, 2}, StorageDataKindFloat32, c.x);
            // The output is pre-filled with 9, a value no case expects, so an unwritten element
            // shows.
            CPUTensor out =
                half ? MakeHalfTensor({1, 2}, {9, 9}) : MakeTensorOf<float>({1, 2}, StorageDataKindFloat32, {9, 9});
            ASSERT_TRUE(RunLpNormOf(false, half, out, in, -1, c.p, pool.manager)) << c.what;
            const std::vector<float> got = half ? HalfValuesOf(out) : ValuesOf<float>(out);
            const CompareContext context{
                {1, 2}, "dense", half ? StorageDataKindFloat16 : StorageDataKindFloat32, c.what};
            // fp16 is compared with the looser bound of 1e-3, against 1e-6 for fp32.
            EXPECT_TRUE(ValuesMatch(Widened(got), Widened(c.y), Tolerance::Relative(0, half ? 1e-3 : 1e-6), context));
        }
    }
}

// A refusal returns false and leaves the output as it was.
TEST(LpNormRefusals, LeaveTheOutputUntouched) {
    // A shape or setting that Execute must reject before it writes anything.
    struct Refusal {
        const char* what;
        bool blocked;
        std::vector<int> inShape, outShape;
        int axis;
        int channels; // packing channel count of a blocked input
        EStorageDataKind outKind;
    };
    const EStorageDataKind F32 = StorageDataKindFloat32;
    const std::vector<Refusal> refusals = {
        {"shapes differ, same count", false, {2, 3}, {3, 2}, 1, 0, F32},
        {"ranks differ", false, {2, 3}, {2, 3, 1}, 1, 0, F32},
        {"output of another kind", false, {2, 3}, {2, 3}, 1, 0, StorageDataKindFloat16},
        {"rank 0", false, {}, {}, 0, 0, F32},
        {"axis below -rank", false, {2, 3}, {2, 3}, -3, 0, F32},
        {"blocked rank 3", true, {1, 2, 4}, {1, 2, 4}, 1, 5, F32},
        {"blocked axis below -logical rank", true, {1, 2, 3, 4}, {1, 2, 3, 4}, -5, 5, F32},
        {"block count not ceil(C / B)", true, {1, 3, 3, 4}, {1, 3, 3, 4}, 1, 5, F32},
        {"no channel count", true, {1, 2, 3, 4}, {1, 2, 3, 4}, 1, 0, F32},
    };
    ScratchPool pool;
    for (const Refusal& r : refusals) {
        PackingInfo packing;
        packing.channels = r.channels;
        // Every refusal uses an fp32 input; only outKind varies the output's kind.
        CPUTensor in = MakeTensor(r.inShape, F32, nullptr, packing);
        CPUTensor out = MakeTensor(r.outShape, r.outKind);
        // Only the first four bytes are marked, and only the first byte is checked afterwards.
        std::memset(out.Data(), 0x7b, 4);
        EXPECT_FALSE(RunLpNormOf(r.blocked, false, out, in, r.axis, 2, pool.manager)) << r.what;
        EXPECT_EQ(out.DataAs<uint8_t>()[0], 0x7b) << r.what << " wrote the output";
    }

    CPUTensor in = MakeTensorOf<float>({2, 2}, F32, {1, 2, 3, 4});
    CPUTensor out = MakeTensorOf<float>({2, 2}, F32, {9, 9, 9, 9});
    // Not packed, and a shape grown past the memory: refused, never overrun.
    CPUTensor strided = in;
    // A stride of 3 on axis 0 of a 2 x 2 tensor no longer matches the packed stride of 2.
    strided.Strides()[0] = 3;
    EXPECT_FALSE(RunLpNormOf(false, false, out, strided, 1, 2, pool.manager));
    CPUTensor grown = out;
    // A 3 x 2 shape needs six floats, but the memory was made for the four of the 2 x 2 tensor.
    grown.Shape()[0] = 3;
    grown.UpdateStrides();
    CPUTensor grownIn = MakeTensor({3, 2}, F32);
    EXPECT_FALSE(RunLpNormOf(false, false, grown, grownIn, 1, 2, pool.manager));
    // A pool that cannot grow has no scratch to give.
    StorageManager<DeviceKindCPU> empty;
    EXPECT_FALSE(RunLpNormOf(false, false, out, in, 1, 2, empty));
    // `strided` is a copy of in, and `grown` a copy of out. The value check here confirms that
    // none of these last three refusals changed the original 9s.
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{9, 9, 9, 9}));
}

} // namespace lp_norm_test
} // namespace test
} // namespace kova
