// Reference channel L2 normalisation with a learned scale against NumPy in
// NCS, NSC and NCScB, fp32 and fp16; the owned scale; the refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnNormalize.h"
#include "Support/KvTestTolerance.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {
namespace channel_l2_norm_test {

// The defaults give an NCS fp32 run that normalises each position over its channels with a
// per-channel scale and an eps of 1e-10.
struct L2NormCall {
    int layout = 1; // 1 NCS, 2 NSC, 7 NCScB
    bool half = false;
    bool acrossSpatial = false;
    bool channelShared = false;
    float eps = 1e-10f;
};

// Params are built from the call, and the scale is loaded with no own copy asked for. If Create
// fails, the function returns false before Execute, so the output is never touched.
template<int L, typename T>
bool RunL2Norm(const L2NormCall& c, CPUTensor& out, const CPUTensor& in, const CPUTensor& scale) {
    typename uref::RefCnnNormalize<L, T>::Params p;
    p.acrossSpatial = c.acrossSpatial;
    p.channelShared = c.channelShared;
    p.eps = c.eps;
    uref::RefCnnNormalize<L, T> norm;
    if (!norm.Create(p, scale, false)) return false;
    return norm.Execute(out, in);
}

template<typename T>
bool RunL2NormOf(const L2NormCall& c, CPUTensor& out, const CPUTensor& in, const CPUTensor& scale) {
    // Any layout other than 1 or 2 runs as 7.
    if (c.layout == 1) return RunL2Norm<1, T>(c, out, in, scale);
    if (c.layout == 2) return RunL2Norm<2, T>(c, out, in, scale);
    return RunL2Norm<7, T>(c, out, in, scale);
}

bool RunL2NormCall(const L2NormCall& c, CPUTensor& out, const CPUTensor& in, const CPUTensor& scale) {
    return c.half ? RunL2NormOf<KvFloat::Float16>(c, out, in, scale) : RunL2NormOf<float>(c, out, in, scale);
}

TEST(ChannelL2NormCases, AgreeWithNumPy) {
    // Each case names its layout, dtype, flags and eps. A layout string that is neither "nsc" nor
    // "ncscb" runs as NCS.
    for (const RefCase& c : LoadRefCases("l2n", "lp_norm_cases.txt")) {
        L2NormCall call;
        const std::string layout = c.Str("layout");
        call.layout = layout == "nsc" ? 2 : layout == "ncscb" ? 7 : 1;
        call.half = c.Str("dtype") == "fp16";
        call.acrossSpatial = c.Int("across") != 0;
        call.channelShared = c.Int("shared") != 0;
        call.eps = c.Float("eps");
        CPUTensor in = TensorFromNpy(c.inputs[0]);
        PackingInfo packing;
        // The input carries the real channel count in its packing, which the blocked layout needs
        // when channels are padded to a whole block.
        packing.channels = c.Int("channels");
        in.SetPacking(packing);
        // The output tensor is built from the expected array, so its shape and kind match what is
        // compared.
        CPUTensor scale = TensorFromNpy(c.inputs[1]);
        CPUTensor out = TensorFromNpy(c.outputs[0]);
        // Filling the output with 0x7b bytes first means any element the kernel skips cannot match
        // by chance.
        std::memset(out.Data(), 0x7b, c.outputs[0].bytes.size());
        ASSERT_TRUE(RunL2NormCall(call, out, in, scale)) << c.name;
        ExpectArrayNear(c.name, out.Data(), c.outputs[0]);
    }
}

// There is one spatial position with two channels. The norm of (3, 4) is 5, giving 0.6 and 0.8. A
// scale of (1, 2) gives 0.6 and 1.6, and a shared scale of 2 gives 1.2 and 1.6.
TEST(ChannelL2NormEdges, OnePosition) {
    struct Case {
        const char* what;
        std::vector<float> x, scale;
        bool shared;
        std::vector<float> y;
    };
    const std::vector<Case> cases = {
        {"per-channel scale", {3, 4}, {1, 2}, false, {0.6f, 1.6f}},
        {"shared scale: only the first value is read", {3, 4}, {2, 5}, true, {1.2f, 1.6f}},
        {"all zero: the root of eps is finite", {0, 0}, {1, 2}, false, {0, 0}},
    };
    for (const Case& c : cases) {
        for (bool half : {false, true}) {
            L2NormCall call;
            call.half = half;
            call.channelShared = c.shared;
            const auto make = [half](const std::vector<int>& shape, const std::vector<float>& v) {
                return half ? MakeHalfTensor(shape, v) : MakeTensorOf<float>(shape, StorageDataKindFloat32, v);
            };
            CPUTensor in = make({1, 2, 1}, c.x);
            // The output starts as 9s, so an unwritten element fails the match.
            CPUTensor out = make({1, 2, 1}, {9, 9});
            ASSERT_TRUE(RunL2NormCall(call, out, in, make({2}, c.scale))) << c.what;
            const std::vector<float> got = half ? HalfValuesOf(out) : ValuesOf<float>(out);
            const CompareContext context{
                {1, 2, 1}, "NCS", half ? StorageDataKindFloat16 : StorageDataKindFloat32, c.what};
            // The relative tolerance is 2e-3 for fp16 and 1e-6 for fp32.
            EXPECT_TRUE(ValuesMatch(Widened(got), Widened(c.y), Tolerance::Relative(0, half ? 2e-3 : 1e-6), context));
        }
    }
}

// Passing false to Create keeps the caller's scale storage. Passing true makes an owned copy with
// equal values.
TEST(ChannelL2NormScale, SharedUnlessACopyIsNeeded) {
    CPUTensor scale = MakeTensorOf<float>({3}, StorageDataKindFloat32, {1, 2, 3});
    uref::RefCnnNormalize<1, float> shared;
    ASSERT_TRUE(shared.Create({}, scale, false));
    EXPECT_EQ(shared.GetScale().Data(), scale.Data());
    uref::RefCnnNormalize<1, float> copied;
    ASSERT_TRUE(copied.Create({}, scale, true));
    EXPECT_NE(copied.GetScale().Data(), scale.Data());
    EXPECT_EQ(ValuesOf<float>(copied.GetScale()), (std::vector<float>{1, 2, 3}));
    // An fp16 object converts an fp32 scale.
    uref::RefCnnNormalize<2, KvFloat::Float16> half;
    // The fp16 object is given an fp32 scale and passed false, yet it holds fp16 values 1, 2 and
    // 3.
    ASSERT_TRUE(half.Create({}, scale, false));
    EXPECT_EQ(HalfValuesOf(half.GetScale()), (std::vector<float>{1, 2, 3}));

    // A failed load keeps the parameters, and the scale held before is gone.
    uref::RefCnnNormalize<1, float>::Params other;
    other.acrossSpatial = false;
    other.eps = 0.5f;
    // The earlier Create used default Params, which report acrossSpatial as true. Seeing true
    // after this failed Create shows that `other` was not stored.
    EXPECT_FALSE(shared.Create(other, CPUTensor(), false));
    EXPECT_TRUE(shared.GetParams().acrossSpatial);
    EXPECT_FALSE(shared.GetScale().IsCreated());
    CPUTensor in = MakeTensorOf<float>({1, 3, 1}, StorageDataKindFloat32, {1, 2, 3});
    CPUTensor out = MakeTensorOf<float>({1, 3, 1}, StorageDataKindFloat32, {9, 9, 9});
    // With no scale, Execute is refused and the 9s remain.
    EXPECT_FALSE(shared.Execute(out, in));
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{9, 9, 9}));
}

// A refusal returns false and leaves the output as it was.
TEST(ChannelL2NormRefusals, LeaveTheOutputUntouched) {
    struct Refusal {
        const char* what;
        int layout;
        bool shared;
        std::vector<int> inShape, outShape;
        int scaleCount; // 0: a rank-0 scale
        int channels;   // packing channel count of a blocked input
    };
    // Example for the blocked row: 3 channels in blocks of 4 need ceil(3/4) = 1 block, but the
    // shape {1, 2, 2, 4} holds 2.
    const std::vector<Refusal> refusals = {
        {"rank 2", 1, true, {2, 3}, {2, 3}, 3, 0},
        {"blocked rank 3", 7, true, {1, 1, 4}, {1, 1, 4}, 3, 3},
        {"output sizes differ", 1, true, {1, 3, 2}, {1, 3, 1}, 3, 0},
        {"output batch differs", 2, true, {2, 2, 3}, {1, 2, 3}, 3, 0},
        {"scale shorter than the channels", 1, false, {1, 3, 2}, {1, 3, 2}, 2, 0},
        {"rank-0 scale for three channels", 2, false, {1, 2, 3}, {1, 2, 3}, 0, 0},
        {"block count not ceil(C / B)", 7, false, {1, 2, 2, 4}, {1, 2, 2, 4}, 8, 3},
        {"no channel count", 7, true, {1, 1, 2, 4}, {1, 1, 2, 4}, 4, 0},
    };
    for (const Refusal& r : refusals) {
        L2NormCall call;
        call.layout = r.layout;
        call.channelShared = r.shared;
        PackingInfo packing;
        packing.channels = r.channels;
        CPUTensor in = MakeTensor(r.inShape, StorageDataKindFloat32, nullptr, packing);
        CPUTensor out = MakeTensor(r.outShape, StorageDataKindFloat32);
        // Only the first four bytes are marked and checked. That is enough to see whether the
        // first element was written.
        std::memset(out.Data(), 0x7b, 4);
        // A scale count of 0 means a rank-0 scale, which still holds one value, hence the max(1,
        // count) below.
        const std::vector<int> scaleShape = r.scaleCount ? std::vector<int>{r.scaleCount} : std::vector<int>{};
        CPUTensor scale = MakeTensorOf<float>(scaleShape, StorageDataKindFloat32,
                                              std::vector<float>(size_t(std::max(1, r.scaleCount)), 1.0f));
        EXPECT_FALSE(RunL2NormCall(call, out, in, scale)) << r.what;
        EXPECT_EQ(out.DataAs<uint8_t>()[0], 0x7b) << r.what << " wrote the output";
    }
    // A shared scale still needs its one value: an empty one is refused, in
    // every layout, rather than read past its end.
    for (int layout : {1, 2, 7}) {
        L2NormCall shared;
        shared.layout = layout;
        shared.channelShared = true;
        PackingInfo packing;
        packing.channels = 2;
        const std::vector<int> shape = layout == 7 ? std::vector<int>{1, 1, 1, 4} : std::vector<int>{1, 2, 1};
        CPUTensor in = MakeTensor(shape, StorageDataKindFloat32, nullptr, packing);
        CPUTensor out = MakeTensor(shape, StorageDataKindFloat32);
        std::memset(out.Data(), 0x7b, 4);
        // One value is made, then the size is set to 0 and the strides recomputed. This gives a
        // zero-element scale in every layout.
        CPUTensor empty = MakeTensorOf<float>({1}, StorageDataKindFloat32, {1});
        empty.Shape()[0] = 0;
        ASSERT_TRUE(empty.UpdateStrides());
        EXPECT_FALSE(RunL2NormCall(shared, out, in, empty)) << "layout " << layout;
        EXPECT_EQ(out.DataAs<uint8_t>()[0], 0x7b) << "layout " << layout << " wrote the output";
    }
    // A rank-0 scale serves one channel, or any count when shared.
    L2NormCall call;
    // The default call (NCS, fp32, per-channel) accepts a rank-0 scale for one channel.
    CPUTensor one = MakeTensorOf<float>({}, StorageDataKindFloat32, {2});
    CPUTensor in = MakeTensorOf<float>({1, 1, 2}, StorageDataKindFloat32, {3, 4});
    CPUTensor out = MakeTensor({1, 1, 2}, StorageDataKindFloat32);
    EXPECT_TRUE(RunL2NormCall(call, out, in, one));
    // Another kind of output, a non-packed input, a grown shape.
    CPUTensor out16 = MakeHalfTensor({1, 1, 2}, {9, 9});
    EXPECT_FALSE(RunL2NormCall(call, out16, in, one));
    CPUTensor strided = in;
    // A stride of 2 on the last dimension makes the input no longer packed.
    strided.Strides()[2] = 2;
    EXPECT_FALSE(RunL2NormCall(call, out, strided, one));
    CPUTensor grownIn = in, grownOut = out;
    // Both tensors now claim 3 positions, more than the two values they were made with.
    grownIn.Shape()[2] = 3;
    grownOut.Shape()[2] = 3;
    grownIn.UpdateStrides();
    grownOut.UpdateStrides();
    EXPECT_FALSE(RunL2NormCall(call, grownOut, grownIn, one));
    // The refused fp16 output still holds its 9s.
    EXPECT_EQ(HalfValuesOf(out16), (std::vector<float>{9, 9}));
}

} // namespace channel_l2_norm_test
} // namespace test
} // namespace kova
