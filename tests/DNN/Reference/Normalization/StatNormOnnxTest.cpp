// ONNX operator node tests (Debian's libonnx-testdata) for
// InstanceNormalization and LayerNormalization, run through the reference
// algorithms with the attributes an importer would hand them. Only the
// normalised output is compared: the mean and inverse deviation outputs of
// LayerNormalization are not produced here.

#include <gtest/gtest.h>

#include <climits>

#include "ChannelLayouts.h"
#include "ChannelNormRunner.h"
#include "DNN/Reference/URefCnnLayerNorm.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace uref {
namespace stat_norm_onnx_test {

using test::ChannelLayout;

TEST(OnnxNodeTests, InstanceAndLayerNormalization) {
    int ran = 0;
    for (const auto& c : test::LoadRefCases("onnx", "stat_norm_cases.txt")) {
        const std::string op = c.Str("op");
        ASSERT_EQ(test::KindOfDtype(c.inputs[0].dtype), StorageDataKindFloat32) << c.name;
        CPUTensor scale = test::TensorFromNpy(c.inputs[1]);
        CPUTensor bias = test::TensorFromNpy(c.inputs[2]);
        test::ScratchPool pool;
        if (op == "InstanceNormalization") {
            // ONNX data is channel-first; the same values laid out channel-last
            // and channel-blocked must give the same result.
            const std::vector<int> shape(c.inputs[0].shape.begin(), c.inputs[0].shape.end());
            const std::vector<float> x = test::FloatsOfNpy(c.inputs[0]);
            test::ChannelNormCall call;
            call.group = false;
            call.eps = c.Float("epsilon", 1e-5f);
            call.affine = true;
            for (const ChannelLayout layout : {ChannelLayout::NCS, ChannelLayout::NSC, ChannelLayout::NCScB}) {
                CPUTensor in = test::LayOutChannels(x, shape, layout, 4, StorageDataKindFloat32);
                CPUTensor out = test::LayOutChannels(x, shape, layout, 4, StorageDataKindFloat32);
                ASSERT_TRUE(test::RunChannelNorm<float>(layout, call, out, in, scale, bias, pool.manager)) << c.name;
                const std::vector<float> y = test::ReadChannels(out, shape, layout, 4);
                test::ExpectArrayNear(c.name + " " + test::LayoutName(layout), y.data(), c.outputs[0], 1e-5);
            }
        } else if (op == "LayerNormalization") {
            // ONNX normalises from `axis` to the last axis.
            CPUTensor in = test::TensorFromNpy(c.inputs[0]);
            CPUTensor out = test::TensorFromNpy(c.outputs[0]);
            std::memset(out.Data(), 0x7f, c.outputs[0].bytes.size());
            RefCnnLayerNorm<float>::Params p;
            p.eps = c.Float("epsilon", 1e-5f);
            p.startAxis = c.Int("axis", -1);
            p.endAxis = INT_MAX;
            RefCnnLayerNorm<float> norm;
            norm.Create(p);
            ASSERT_TRUE(norm.Execute(out, in, scale, bias, pool.manager)) << c.name;
            test::ExpectArrayNear(c.name, out.Data(), c.outputs[0], 1e-5);
        } else {
            ADD_FAILURE() << "unexpected operator " << op << " in " << c.name;
            continue;
        }
        ++ran;
    }
    EXPECT_GT(ran, 0);
}

} // namespace stat_norm_onnx_test
} // namespace uref
} // namespace kova
