// Group and instance normalisation in NCS, NSC and NCScB, fp32 and fp16.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "ChannelLayouts.h"
#include "ChannelNormRunner.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"
#include "Support/KvTestTolerance.h"

namespace kova {
namespace uref {
namespace channel_norm_test {

using test::ChannelLayout;
using test::ChannelNormCall;
using test::ScratchPool;

using Half = KvFloat::Float16;

struct LayoutCase {
    ChannelLayout layout;
    int lanes; // NCScB block size
};
// Blocks of 4 and 8 leave padding lanes for most channel counts of the data.
const LayoutCase kLayouts[] = {
    {ChannelLayout::NCS, 0}, {ChannelLayout::NSC, 0}, {ChannelLayout::NCScB, 4}, {ChannelLayout::NCScB, 8}};

std::string Describe(const std::string& name, const LayoutCase& l) {
    return name + " " + test::LayoutName(l.layout) + (l.lanes ? std::to_string(l.lanes) : "");
}

bool Normalize(ChannelLayout layout, EStorageDataKind kind, const ChannelNormCall& call, CPUTensor& out,
               const CPUTensor& in, const CPUTensor& scale, const CPUTensor& bias,
               StorageManager<DeviceKindCPU>& scratch) {
    if (kind == StorageDataKindFloat16) return test::RunChannelNorm<Half>(layout, call, out, in, scale, bias, scratch);
    return test::RunChannelNorm<float>(layout, call, out, in, scale, bias, scratch);
}

// Raw elements of `values` in the NumPy dtype of `like`, for ExpectArrayNear.
std::vector<uint8_t> RawLike(const std::vector<float>& values, const test::NpyArray& like) {
    std::vector<uint8_t> raw;
    if (like.dtype == "<f2") {
        for (float v : values) {
            const uint16_t h = test::FloatToHalfBits(v);
            raw.insert(raw.end(), reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + 2);
        }
    } else {
        raw.resize(values.size() * 4);
        std::memcpy(raw.data(), values.data(), raw.size());
    }
    return raw;
}

// Every NumPy case in every layout: the same logical data gives the
// reference result, whose statistics never see the NaN the input holds in
// its padding lanes, and padding lanes of the output come out +0. The output
// may also be the input. Groups over a channel count that G does not divide
// take their statistics over the values they hold (PyTorch and ONNX refuse
// such a count; the blocked layout has always served it, so all layouts do).
// Scale and bias are per channel, as in ONNX GroupNormalization from opset 21
// (opset 18 had them per group).
TEST(RefCnnChannelNorm, MatchesNumPyInEveryLayout) {
    for (const std::string family : {"groupnorm", "instnorm"}) {
        for (const auto& c : test::LoadRefCases(family, "stat_norm_cases.txt")) {
            ChannelNormCall call;
            call.group = family == "groupnorm";
            call.groups = c.Int("groups");
            call.eps = c.Float("eps");
            call.affine = c.Int("affine") != 0;
            const std::vector<int> shape(c.inputs[0].shape.begin(), c.inputs[0].shape.end());
            const EStorageDataKind kind = test::KindOfDtype(c.inputs[0].dtype);
            const std::vector<float> x = test::FloatsOfNpy(c.inputs[0]);
            CPUTensor scale, bias;
            if (call.affine) {
                scale = test::TensorFromNpy(c.inputs[1]);
                bias = test::TensorFromNpy(c.inputs[2]);
            }
            for (const LayoutCase& l : kLayouts) {
                const std::string what = Describe(c.name, l);
                ScratchPool pool;
                CPUTensor in = test::LayOutChannels(x, shape, l.layout, l.lanes, kind);
                CPUTensor out =
                    test::LayOutChannels(std::vector<float>(x.size(), 7.0f), shape, l.layout, l.lanes, kind);
                ASSERT_TRUE(Normalize(l.layout, kind, call, out, in, scale, bias, pool.manager)) << what;
                bool paddingZero = false;
                const std::vector<float> y = test::ReadChannels(out, shape, l.layout, l.lanes, &paddingZero);
                EXPECT_TRUE(paddingZero) << what;
                test::ExpectArrayNear(what, RawLike(y, c.outputs[0]).data(), c.outputs[0], 2e-5, 1e-3);

                CPUTensor inPlace = test::LayOutChannels(x, shape, l.layout, l.lanes, kind);
                ASSERT_TRUE(Normalize(l.layout, kind, call, inPlace, inPlace, scale, bias, pool.manager)) << what;
                EXPECT_EQ(test::ReadChannels(inPlace, shape, l.layout, l.lanes), y) << what << " in place";
            }
        }
    }
}

// A constant group or channel has mean exactly its value and variance 0:
// the outputs are exactly 0, or exactly the bias. The fp16 maps of 8192 ones
// would stop summing at 2048 in half precision (mean 0.25); fp32 statistics
// keep them exact.
TEST(RefCnnChannelNorm, ConstantMapsGiveExactlyZeroOrBias) {
    const std::vector<int> shape = {1, 2, 64, 64};
    const std::vector<float> ones(2 * 64 * 64, 1.0f);
    for (const EStorageDataKind kind : {StorageDataKindFloat32, StorageDataKindFloat16}) {
        for (const bool group : {true, false}) {
            for (const bool affine : {false, true}) {
                ChannelNormCall call;
                call.group = group;
                call.groups = 1; // one group of both channels
                call.affine = affine;
                CPUTensor scale =
                    test::MakeTensorOf<float>({2}, StorageDataKindFloat32, std::vector<float>{3.0f, -2.0f});
                CPUTensor bias =
                    test::MakeTensorOf<float>({2}, StorageDataKindFloat32, std::vector<float>{0.5f, -0.25f});
                for (const LayoutCase& l : kLayouts) {
                    const std::string what = Describe(group ? "group" : "instance", l) + (affine ? " affine " : " ") +
                                             (kind == StorageDataKindFloat16 ? "fp16" : "fp32");
                    ScratchPool pool;
                    CPUTensor in = test::LayOutChannels(ones, shape, l.layout, l.lanes, kind);
                    CPUTensor out = test::LayOutChannels(ones, shape, l.layout, l.lanes, kind);
                    ASSERT_TRUE(Normalize(l.layout, kind, call, out, in, scale, bias, pool.manager)) << what;
                    const std::vector<float> y = test::ReadChannels(out, shape, l.layout, l.lanes);
                    size_t wrong = 0;
                    for (size_t i = 0; i < y.size(); ++i) {
                        wrong += y[i] != (affine ? (i < y.size() / 2 ? 0.5f : -0.25f) : 0.0f);
                    }
                    EXPECT_EQ(wrong, 0u) << what;
                }
            }
        }
    }
}

// Group counts the operator does not validate. G < 1 leaves the output as it
// was; G beyond C gives one channel per group, exactly instance
// normalisation, with scratch for the C groups that hold channels rather
// than for G of them.
TEST(RefCnnGroupNorm, GroupCountsBeyondTheChannels) {
    const std::vector<int> shape = {2, 5, 3};
    std::vector<float> x(30);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(float(i)) * 3.0f;
    for (const LayoutCase& l : kLayouts) {
        const std::string what = Describe("G", l);
        CPUTensor in = test::LayOutChannels(x, shape, l.layout, l.lanes, StorageDataKindFloat32);
        for (const int groups : {0, -3}) {
            ScratchPool pool;
            CPUTensor out =
                test::LayOutChannels(std::vector<float>(30, 7.0f), shape, l.layout, l.lanes, StorageDataKindFloat32);
            const std::vector<float> before = test::FloatsOf(out);
            ChannelNormCall call;
            call.groups = groups;
            ASSERT_TRUE(
                Normalize(l.layout, StorageDataKindFloat32, call, out, in, CPUTensor(), CPUTensor(), pool.manager))
                << what << groups;
            const std::vector<float> after = test::FloatsOf(out);
            EXPECT_EQ(0, std::memcmp(before.data(), after.data(), before.size() * sizeof(float))) << what << groups;
            EXPECT_EQ(pool.manager.GetAcquireCount(), 0u) << what;
        }
        ChannelNormCall inst;
        inst.group = false;
        CPUTensor expectedOut = test::LayOutChannels(x, shape, l.layout, l.lanes, StorageDataKindFloat32);
        ScratchPool pool;
        ASSERT_TRUE(
            Normalize(l.layout, StorageDataKindFloat32, inst, expectedOut, in, CPUTensor(), CPUTensor(), pool.manager));
        for (const int groups : {5, 6, INT_MAX}) {
            ScratchPool groupPool;
            CPUTensor out = test::LayOutChannels(x, shape, l.layout, l.lanes, StorageDataKindFloat32);
            ChannelNormCall call;
            call.groups = groups;
            ASSERT_TRUE(
                Normalize(l.layout, StorageDataKindFloat32, call, out, in, CPUTensor(), CPUTensor(), groupPool.manager))
                << what << groups;
            EXPECT_EQ(test::ReadChannels(out, shape, l.layout, l.lanes),
                      test::ReadChannels(expectedOut, shape, l.layout, l.lanes))
                << what << groups;
            if (groupPool.manager.GetPooledCount() == 1) {
                EXPECT_EQ(groupPool.manager.GetPooled(0).Size(), 2 * 5 * sizeof(float)) << what << groups;
            }
        }
    }
}

// Only the channel-last and channel-blocked group normalisations take
// scratch; a pool that cannot grow refuses them without writing, and the
// others do not notice it.
TEST(RefCnnChannelNorm, ScratchOnlyWhereGroupsAreGathered) {
    const std::vector<int> shape = {1, 4, 3};
    const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};
    for (const LayoutCase& l : kLayouts) {
        for (const bool group : {true, false}) {
            StorageManager<DeviceKindCPU> noGrowth; // no device: no block can be made
            CPUTensor in = test::LayOutChannels(x, shape, l.layout, l.lanes, StorageDataKindFloat32);
            CPUTensor out =
                test::LayOutChannels(std::vector<float>(12, 7.0f), shape, l.layout, l.lanes, StorageDataKindFloat32);
            ChannelNormCall call;
            call.group = group;
            call.groups = 2;
            const bool gathers = group && l.layout != ChannelLayout::NCS;
            EXPECT_EQ(Normalize(l.layout, StorageDataKindFloat32, call, out, in, CPUTensor(), CPUTensor(), noGrowth),
                      !gathers)
                << Describe(group ? "group" : "instance", l);
            if (gathers) {
                EXPECT_EQ(test::ReadChannels(out, shape, l.layout, l.lanes), std::vector<float>(12, 7.0f));
            }
        }
    }
}

// The affine step follows the tensors held after Create: loaded only when the
// parameters ask for it, dropped by Destroy, of any shape holding C values,
// converted to the class's element type.
TEST(RefCnnChannelNorm, AffineOperandsFollowCreate) {
    const std::vector<float> x = {1, -2, 3, 4, 0.5f, 6, -7, 8};
    const std::vector<int> shape = {1, 2, 4};
    CPUTensor in = test::LayOutChannels(x, shape, ChannelLayout::NCS, 0, StorageDataKindFloat32);
    auto run = [&](auto& norm) {
        ScratchPool pool;
        CPUTensor out = test::LayOutChannels(x, shape, ChannelLayout::NCS, 0, StorageDataKindFloat32);
        bool ok;
        if constexpr (std::is_same_v<std::decay_t<decltype(norm)>, RefCnnGroupNorm<1, float>>) {
            ok = norm.Execute(out, in, pool.manager);
        } else {
            ok = norm.Execute(out, in);
        }
        EXPECT_TRUE(ok);
        return test::FloatsOf(out);
    };
    const std::vector<float> sv = {2.0f, -1.0f}, bv = {0.25f, 3.0f};
    CPUTensor scale = test::MakeTensorOf<float>({2}, StorageDataKindFloat32, sv);
    CPUTensor bias = test::MakeTensorOf<float>({2}, StorageDataKindFloat32, bv);

    RefCnnGroupNorm<1, float>::Params gp;
    gp.groups = 2;
    RefCnnGroupNorm<1, float> group;
    RefCnnInstNorm<1, float>::Params ip;
    ip.affine = false;
    RefCnnInstNorm<1, float> inst;
    ASSERT_TRUE(group.Create(gp, scale, bias, false));
    ASSERT_TRUE(inst.Create(ip, scale, bias, false));
    EXPECT_FALSE(group.GetScale().IsCreated());
    EXPECT_FALSE(inst.GetScale().IsCreated());
    const std::vector<float> plain = run(group);
    EXPECT_EQ(run(inst), plain);

    gp.affine = ip.affine = true;
    std::vector<float> affine;
    for (const std::vector<int>& paramShape : {std::vector<int>{2}, {1, 2, 1, 1}, {2, 1}}) {
        CPUTensor s = test::MakeTensorOf<float>(paramShape, StorageDataKindFloat32, sv);
        CPUTensor b = test::MakeTensorOf<float>(paramShape, StorageDataKindFloat32, bv);
        ASSERT_TRUE(group.Create(gp, s, b, false));
        ASSERT_TRUE(inst.Create(ip, s, b, false));
        const std::vector<float> g = run(group);
        EXPECT_EQ(run(inst), g);
        if (affine.empty()) affine = g;
        EXPECT_EQ(g, affine);
    }
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_FLOAT_EQ(affine[i], plain[i] * sv[i / 4] + bv[i / 4]) << i;
    }
    group.Destroy();
    inst.Destroy();
    EXPECT_EQ(run(group), plain);
    EXPECT_EQ(run(inst), plain);

    // A load that fails (no scale tensor) fails Create.
    EXPECT_FALSE(group.Create(gp, CPUTensor(), bias, false));
    EXPECT_FALSE(inst.Create(ip, scale, CPUTensor(), false));

    // fp32 operands of an fp16 class are held as fp16.
    RefCnnInstNorm<1, Half> half;
    RefCnnInstNorm<1, Half>::Params hp;
    ASSERT_TRUE(half.Create(hp, scale, bias, false));
    EXPECT_EQ(half.GetScale().DataKind(), StorageDataKindFloat16);
    CPUTensor hin = test::LayOutChannels(x, shape, ChannelLayout::NCS, 0, StorageDataKindFloat16);
    CPUTensor hout = test::LayOutChannels(x, shape, ChannelLayout::NCS, 0, StorageDataKindFloat16);
    ASSERT_TRUE(half.Execute(hout, hin));
    test::CompareContext context;
    context.shape.assign(shape.begin(), shape.end());
    context.layout = "NCS";
    context.kind = StorageDataKindFloat16;
    EXPECT_TRUE(test::ValuesMatch(test::Widened(test::FloatsOf(hout)), test::Widened(affine),
                                  test::Tolerance::Relative(0, 4e-3), context));
}

// Tensors that do not fit are refused, output untouched, before anything is
// read: the bodies are called directly so that operands Create would have
// repaired (a strided bias is copied dense there) reach them too.
TEST(RefCnnChannelNorm, RefusesTensorsThatDoNotFit) {
    struct Row {
        const char* what;
        ChannelLayout layout;
        std::function<void(CPUTensor& out, CPUTensor& in, CPUTensor& scale, CPUTensor& bias)> spoil;
    };
    auto f32 = [](std::vector<int> shape) { return test::MakeTensor(shape, StorageDataKindFloat32); };
    auto unpack = [](CPUTensor& t) { t.Strides()[t.Rank() - 1] = 2; };
    const std::vector<Row> rows = {
        {"input not created", ChannelLayout::NCS, [](auto&, auto& in, auto&, auto&) { in = CPUTensor(); }},
        {"output not created", ChannelLayout::NSC, [](auto& out, auto&, auto&, auto&) { out = CPUTensor(); }},
        {"rank 2", ChannelLayout::NCS,
         [&](auto& out, auto& in, auto&, auto&) {
             in = f32({2, 4}), out = f32({2, 4});
         }},
        {"rank 2", ChannelLayout::NSC,
         [&](auto& out, auto& in, auto&, auto&) {
             in = f32({2, 4}), out = f32({2, 4});
         }},
        {"blocked rank 3", ChannelLayout::NCScB,
         [&](auto& out, auto& in, auto&, auto&) {
             PackingInfo p;
             p.channels = 4;
             in = test::MakeTensor({1, 1, 4}, StorageDataKindFloat32, nullptr, p), out = in;
         }},
        {"output rank", ChannelLayout::NCS,
         [&](auto& out, auto&, auto&, auto&) {
             out = f32({1, 4, 3, 1});
         }},
        {"output shape", ChannelLayout::NSC,
         [&](auto& out, auto&, auto&, auto&) {
             out = f32({1, 3, 3});
         }},
        {"input kind", ChannelLayout::NCS,
         [&](auto&, auto& in, auto&, auto&) {
             in = test::MakeTensor({1, 4, 3}, StorageDataKindFloat16);
         }},
        {"output kind", ChannelLayout::NCS,
         [&](auto& out, auto&, auto&, auto&) {
             out = test::MakeTensor({1, 4, 3}, StorageDataKindFloat16);
         }},
        {"input strided", ChannelLayout::NCS, [&](auto&, auto& in, auto&, auto&) { unpack(in); }},
        {"output strided", ChannelLayout::NSC, [&](auto& out, auto&, auto&, auto&) { unpack(out); }},
        {"block count", ChannelLayout::NCScB,
         [&](auto& out, auto& in, auto&, auto&) {
             PackingInfo p;
             p.channels = 4; // one block of 4, not two
             in = test::MakeTensor({1, 2, 3, 4}, StorageDataKindFloat32, nullptr, p), out = in;
         }},
        {"block count for B = 0", ChannelLayout::NCScB,
         [&](auto& out, auto& in, auto&, auto&) {
             PackingInfo p;
             p.channels = 4;
             in = test::MakeTensor({1, 1, 3, 0}, StorageDataKindFloat32, nullptr, p), out = in;
         }},
        {"scale of C + 1", ChannelLayout::NCS, [&](auto&, auto&, auto& scale, auto&) { scale = f32({5}); }},
        {"bias of C - 1", ChannelLayout::NCScB, [&](auto&, auto&, auto&, auto& bias) { bias = f32({3}); }},
        {"bias strided", ChannelLayout::NSC,
         [&](auto&, auto&, auto&, auto& bias) {
             bias = f32({2, 2});
             unpack(bias);
         }},
        {"scale kind", ChannelLayout::NSC,
         [&](auto&, auto&, auto& scale, auto&) { scale = test::MakeTensor({4}, StorageDataKindFloat16); }},
    };
    const std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Row& row : rows) {
        for (const bool group : {true, false}) {
            CPUTensor in = test::LayOutChannels(x, {1, 4, 3}, row.layout, 4, StorageDataKindFloat32);
            CPUTensor out = test::LayOutChannels(x, {1, 4, 3}, row.layout, 4, StorageDataKindFloat32);
            CPUTensor scale = f32({4}), bias = f32({4});
            row.spoil(out, in, scale, bias);
            std::vector<uint8_t> before;
            if (out.IsCreated()) {
                before.assign(out.DataAs<uint8_t>(), out.DataAs<uint8_t>() + out.GetStorage().Size());
            }
            ChannelNormCall call;
            call.group = group;
            call.groups = 2;
            ScratchPool pool;
            EXPECT_FALSE(test::RunChannelNormBody<float>(row.layout, call, out, in, scale, bias, pool.manager))
                << row.what << (group ? " group" : " instance");
            if (out.IsCreated()) {
                EXPECT_EQ(0, std::memcmp(before.data(), out.Data(), before.size())) << row.what;
            }
        }
    }
}

// An input without elements (no samples, a spatial size of 0) has nothing
// to normalise: true, nothing written.
TEST(RefCnnChannelNorm, EmptyInputsAreServed) {
    for (const LayoutCase& l : kLayouts) {
        for (const std::vector<int>& shape : {std::vector<int>{0, 4, 3}, {2, 4, 0}}) {
            for (const bool group : {true, false}) {
                CPUTensor in = test::LayOutChannels({}, shape, l.layout, l.lanes ? l.lanes : 4, StorageDataKindFloat32);
                CPUTensor out = in;
                ChannelNormCall call;
                call.group = group;
                call.groups = 2;
                ScratchPool pool;
                EXPECT_TRUE(
                    test::RunChannelNormBody<float>(l.layout, call, out, in, CPUTensor(), CPUTensor(), pool.manager))
                    << Describe(group ? "group" : "instance", l);
            }
        }
    }
}

} // namespace channel_norm_test
} // namespace uref
} // namespace kova
