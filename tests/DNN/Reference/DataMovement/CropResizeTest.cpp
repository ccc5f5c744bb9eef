// Crop-and-resize on literal values: the positions of each axis (box
// centre, edges, outside the image, NaN boxes), mirrored boxes, and the
// refusals, including box indices outside the batch.

#include "DataMovementTestUtil.h"

#include "DNN/Reference/URefCnnCropResize.h"
#include "Foundation/KvFloat.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace kova {
namespace test {
namespace crop_resize_test {

using NearestCoord = uref::CropAndNearestResizeHelper::CachedCoord;
using BilinearCoord = uref::CropAndBilinearResizeHelper::CachedCoord;

std::vector<NearestCoord> NearestCrop(int in, int out, float c, float d) {
    std::vector<NearestCoord> r(static_cast<size_t>(out), NearestCoord{-7, false});
    uref::CropAndNearestResizeHelper::FillCachedCoords(r.data(), in, out, c, d);
    return r;
}

std::vector<BilinearCoord> BilinearCrop(int in, int out, float c, float d) {
    std::vector<BilinearCoord> r(static_cast<size_t>(out), BilinearCoord{-7, -7, -7.f, false});
    uref::CropAndBilinearResizeHelper::FillCachedCoords(r.data(), in, out, c, d);
    return r;
}

TEST(DataMoveCropResize, Coordinates) {
    const std::vector<NearestCoord> rows = NearestCrop(5, 3, 0.25f, 0.75f);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(rows[j].index, j + 1);
        EXPECT_FALSE(rows[j].outside);
    }
    // One output row samples the box centre, 1.5: nearest picks row 2 (half
    // away from zero), bilinear blends rows 1 and 2 evenly.
    EXPECT_EQ(NearestCrop(4, 1, 0.f, 1.f)[0].index, 2);
    const BilinearCoord centre = BilinearCrop(4, 1, 0.f, 1.f)[0];
    EXPECT_EQ(centre.lo, 1);
    EXPECT_EQ(centre.hi, 2);
    EXPECT_EQ(centre.frac, 0.5f);
    // Positions 0, 1.5, 3 on three rows: the last is outside, an exact 2.0
    // inside; -0.5 is outside for bilinear too, where floor would be -1.
    const std::vector<BilinearCoord> beyond = BilinearCrop(3, 3, 0.f, 1.5f);
    EXPECT_FALSE(beyond[1].outside);
    EXPECT_TRUE(beyond[2].outside);
    EXPECT_FALSE(BilinearCrop(3, 2, 0.f, 1.f)[1].outside);
    const BilinearCoord before = BilinearCrop(3, 3, -0.25f, 1.f)[0];
    EXPECT_TRUE(before.outside);
    EXPECT_EQ(before.lo, 0);
    EXPECT_EQ(before.hi, 0);
    // A NaN box coordinate gives positions outside the image, never an index.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const NearestCoord& r : NearestCrop(4, 3, nan, 1.f)) EXPECT_TRUE(r.outside);
    for (const BilinearCoord& r : BilinearCrop(4, 3, 0.f, nan)) EXPECT_TRUE(r.outside);
    EXPECT_TRUE(NearestCrop(4, 1, 0.f, std::numeric_limits<float>::infinity())[0].outside);
}

class DataMoveCropResizeCall : public ::testing::Test {
protected:
    void SetUp() override {
        p.resizeKind = 0;
        p.cropH = 2;
        p.cropW = 2;
        p.extrapolationValue = -1.f;
        ASSERT_TRUE(crop.Create(p));
    }
    uref::RefCnnCropAndResize<1, float> crop;
    uref::RefCnnCropAndResizeParams p;
    const CPUTensor images = TensorOf<float>({2, 1, 2, 2}, IotaF(8, 0));
    const CPUTensor boxes = TensorOf<float>({2, 4}, {0, 0, 1, 1, 1, 1, 0, 0});
};

TEST_F(DataMoveCropResizeCall, BoxIndexOutsideBatchStopsAfterEarlierBoxes) {
    for (int32_t bad : {2, -1, INT32_MAX, INT32_MIN}) {
        CPUTensor out = BlankF({2, 1, 2, 2});
        EXPECT_FALSE(crop.Execute(out, images, boxes, TensorOf<int32_t>({2}, {1, bad}))) << bad;
        EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{4, 5, 6, 7, kBlankF, kBlankF, kBlankF, kBlankF}));
    }
    CPUTensor out = BlankF({2, 1, 2, 2});
    ASSERT_TRUE(crop.Execute(out, images, boxes, TensorOf<int32_t>({2}, {1, 0})));
    EXPECT_EQ(ValuesOf<float>(out), (std::vector<float>{4, 5, 6, 7, 3, 2, 1, 0})) << "flipped box";
}

TEST_F(DataMoveCropResizeCall, Refusals) {
    const CPUTensor ind = TensorOf<int32_t>({2}, {0, 1});
    const struct {
        const char* what;
        CPUTensor boxes, ind;
        std::vector<int> out;
    } cases[] = {
        {"fp16 boxes", TensorOf<KvFloat::Float16>({2, 4}, std::vector<KvFloat::Float16>(8)), ind, {2, 1, 2, 2}},
        {"s64 box indices", boxes, TensorOf<int64_t>({2}, {0, 1}), {2, 1, 2, 2}},
        {"five values per box", TensorOf<float>({2, 5}, IotaF(10, 0)), ind, {2, 1, 2, 2}},
        {"fewer indices than boxes", boxes, TensorOf<int32_t>({1}, {0}), {2, 1, 2, 2}},
        {"output batch is not the box count", boxes, ind, {3, 1, 2, 2}},
        {"output height is not cropH", boxes, ind, {2, 1, 3, 2}},
        {"output channels differ", boxes, ind, {2, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        CPUTensor out = BlankF(c.out);
        EXPECT_FALSE(crop.Execute(out, images, c.boxes, c.ind)) << c.what;
        EXPECT_EQ(ValuesOf<float>(out), std::vector<float>(ValuesOf<float>(out).size(), kBlankF)) << c.what;
    }
    // With a dynamic crop size the output's own size is used.
    p.dynamicCropSize = true;
    ASSERT_TRUE(crop.Create(p));
    CPUTensor tall = BlankF({2, 1, 3, 2});
    EXPECT_TRUE(crop.Execute(tall, images, boxes, ind));
    p.resizeKind = 5;
    EXPECT_FALSE(crop.Create(p));
    EXPECT_FALSE(crop.Execute(tall, images, boxes, ind)) << "no strategy after a refused Create";
}

} // namespace crop_resize_test
} // namespace test
} // namespace kova
