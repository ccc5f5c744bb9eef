// Typed reads of node attributes.

#include <gtest/gtest.h>

#include "OnnxPrepTestUtil.h"
#include "OnnxTestGraph.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_attribute_test {

// The code Get returns for a missing attribute. The limited-array test shows it is also returned
// for a list too long to hold.
const uint32_t MissingAttributeCode = 0x80020006u;

// An int64 attribute is read into int, unsigned, long long and bool. Values the target cannot hold
// are refused with a range message.
TEST(OnnxAttribute, IntegersAreReadFromTheIntegerField) {
    onnx::NodeProto node;
    AttrInt(&node, "axis", -1);
    AttrInt(&node, "big", 0x123456789LL);
    OnnxAttribute reader(node);
    int i = 7;
    unsigned int u = 7;
    long long ll = 7;
    bool b = false;
    EXPECT_TRUE(reader.Get(i, "axis").IsOk());
    EXPECT_EQ(i, -1);
    // A value the output type cannot hold is refused and leaves it as it was.
    const Status negative = reader.Get(u, "axis");
    EXPECT_EQ(negative.LastDesc(), "Attribute: axis value -1 is outside [0, 4294967295]");
    EXPECT_EQ(u, 7u);
    EXPECT_TRUE(reader.Get(ll, "big").IsOk());
    EXPECT_EQ(ll, 0x123456789LL);
    i = 7;
    const Status big = reader.Get(i, "big");
    // 0x123456789 is printed as 4886718345, beyond the int range shown.
    EXPECT_EQ(big.LastDesc(), "Attribute: big value 4886718345 is outside [-2147483648, 2147483647]");
    EXPECT_EQ(i, 7);
    // -1 read as bool gives true: any nonzero value does.
    EXPECT_TRUE(reader.Get(b, "axis").IsOk());
    EXPECT_TRUE(b);
}

// A float given for an integer logs one warning in every case. Whole values convert. 2.5 is not
// whole, so `group` becomes 0 while the status stays Ok. 1e20, -1e20 and 3e9 are outside int, so
// they fail and `group` keeps 99.
TEST(OnnxAttribute, IntegerGivenAsFloatIsTakenWhenWhole) {
    const struct {
        float f;
        int expected;
        bool refused; // beyond the int range: refused, `group` keeps 99
    } cases[] = {{2.0f, 2, false},  {2.5f, 0, false},   {-3.0f, -3, false},
                 {1e20f, 99, true}, {-1e20f, 99, true}, {3e9f, 99, true}};
    for (const auto& c : cases) {
        onnx::NodeProto node;
        AttrFloat(&node, "group", c.f);
        AllLogLines log;
        int group = 99;
        EXPECT_EQ(OnnxAttribute(node).Get(group, "group").IsOk(), !c.refused) << c.f;
        EXPECT_EQ(group, c.expected) << c.f;
        EXPECT_EQ(log.Warnings(), (Names{"Attribute: group MUST BE of type int, but got float"}));
    }
    onnx::NodeProto node;
    AttrFloat(&node, "n", -2.0f);
    unsigned int u = 5;
    // -2.0 is whole but negative, so it is refused for an unsigned target.
    EXPECT_FALSE(OnnxAttribute(node).Get(u, "n").IsOk());
    EXPECT_EQ(u, 5u); // no negative value fits an unsigned
}

// An attribute of another kind gives the output's empty value (0, "", 0.0 or an empty tensor) and
// Ok, and logs nothing. This differs from the float-for-int case, which warns.
TEST(OnnxAttribute, AnotherTypeGivesTheEmptyValueSilently) {
    onnx::NodeProto node;
    AttrString(&node, "mode", "linear");
    AttrInt(&node, "count", 3);
    OnnxAttribute reader(node);
    AllLogLines log;
    int i = 5;
    EXPECT_TRUE(reader.Get(i, "mode").IsOk());
    EXPECT_EQ(i, 0);
    std::string s = "x";
    EXPECT_TRUE(reader.Get(s, "count").IsOk());
    EXPECT_EQ(s, "");
    float f = 1.0f;
    EXPECT_TRUE(reader.Get(f, "count").IsOk());
    EXPECT_EQ(f, 0.0f);
    onnx::TensorProto tensor;
    tensor.set_name("old");
    EXPECT_TRUE(reader.Get(tensor, "count").IsOk());
    // Size 0 shows the tensor was fully cleared, including the name "old".
    EXPECT_EQ(tensor.ByteSizeLong(), 0u);
    EXPECT_TRUE(log.Warnings().empty());
    EXPECT_TRUE(log.Errors().empty());
}

TEST(OnnxAttribute, MissingAttributeLeavesTheOutputAndReturnsItsCode) {
    onnx::NodeProto node;
    AttrInts(&node, "pads", {1, 2, 3, 4});
    OnnxAttribute reader(node);
    std::vector<int> list{9, 9};
    EXPECT_TRUE(reader.Get(list, "pads").IsOk());
    EXPECT_EQ(list, (std::vector<int>{1, 2, 3, 4}));
    list = {9, 9};
    AllLogLines log;
    Status status = reader.Get(list, "strides");
    EXPECT_EQ(status.LastCode().Value(), MissingAttributeCode);
    EXPECT_EQ(status.LastDesc(), "Attribute: \"strides\" DOES NOT exist");
    EXPECT_EQ(list, (std::vector<int>{9, 9}));
    int i = 4;
    EXPECT_EQ(reader.Get(i, "strides").LastCode().Value(), MissingAttributeCode);
    EXPECT_EQ(i, 4);
    const onnx::AttributeProto* attribute = &node.attribute(0);
    // At with an output pointer sets that pointer to null when the name is missing, even though it
    // pointed at a real attribute.
    EXPECT_FALSE(reader.At(attribute, "strides").IsOk());
    EXPECT_EQ(attribute, nullptr);
    EXPECT_EQ(reader.At("pads"), &node.attribute(0));
    // Nothing is logged for any of the four checked indices, so a missing attribute is silent.
    for (int s = 0; s < 4; ++s) EXPECT_TRUE(log.At(s).empty());
}

TEST(OnnxAttribute, LaterAttributeOfTheSameNameIsSeen) {
    onnx::NodeProto node;
    AttrFloat(&node, "alpha", 0.1f);
    AttrFloat(&node, "alpha", 0.2f);
    float alpha = 0.0f;
    // With two attributes of one name, the later one is returned.
    EXPECT_TRUE(OnnxAttribute(node).Get(alpha, "alpha").IsOk());
    EXPECT_EQ(alpha, 0.2f);
}

TEST(OnnxAttribute, ListsAndTensors) {
    onnx::NodeProto node;
    AttrInts(&node, "shape", {1, -1, 0x100000000LL});
    onnx::AttributeProto* floats = node.add_attribute();
    floats->set_name("scales");
    floats->add_floats(1.5f);
    floats->add_floats(2.0f);
    onnx::AttributeProto* strings = node.add_attribute();
    strings->set_name("names");
    strings->add_strings("a");
    strings->add_strings("b");
    onnx::AttributeProto* tensor = node.add_attribute();
    tensor->set_name("value");
    tensor->mutable_t()->set_name("t");
    tensor->mutable_t()->add_dims(2);
    OnnxAttribute reader(node);

    // An int64 list fits long long in full, including 2^32.
    std::vector<long long> ll{5};
    EXPECT_TRUE(reader.Get(ll, "shape").IsOk());
    EXPECT_EQ(ll, (std::vector<long long>{1, -1, 0x100000000LL}));
    // 2^32 does not fit an int: the whole list is refused, the output kept.
    std::vector<int> i{9};
    EXPECT_EQ(reader.Get(i, "shape").LastDesc(), "Attribute: shape value 4294967296 is outside [-2147483648, 2147483647]");
    EXPECT_EQ(i, (std::vector<int>{9}));
    std::vector<float> f{3.0f};
    EXPECT_TRUE(reader.Get(f, "scales").IsOk());
    EXPECT_EQ(f, (std::vector<float>{1.5f, 2.0f}));
    std::vector<std::string> s;
    EXPECT_TRUE(reader.Get(s, "names").IsOk());
    EXPECT_EQ(s, (Names{"a", "b"}));
    onnx::TensorProto t;
    // The tensor attribute is copied with its name and dims.
    EXPECT_TRUE(reader.Get(t, "value").IsOk());
    EXPECT_EQ(t.name(), "t");
    EXPECT_EQ(t.dims_size(), 1);

    dnn::DnnSizeLimitedArray<long long, 8> array;
    // A limited array takes the list when it fits in 8 slots and every value fits the element
    // type.
    EXPECT_TRUE(reader.Get(array, "shape").IsOk());
    ASSERT_EQ(array.Size(), 3);
    EXPECT_EQ(array[2], 0x100000000LL);
    dnn::DnnSizeLimitedArray<int, 8> narrow{4};
    // The int array refuses 2^32 and keeps its earlier content {4}.
    EXPECT_FALSE(reader.Get(narrow, "shape").IsOk());
    EXPECT_EQ(narrow, (dnn::DnnSizeLimitedArray<int, 8>{4}));
}

TEST(OnnxAttribute, ListLongerThanALimitedArrayIsRefused) {
    // The array holds 8 values; a ninth would abort the process.
    onnx::NodeProto node;
    AttrInts(&node, "pads", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    AttrInts(&node, "eight", {1, 2, 3, 4, 5, 6, 7, 8});
    OnnxAttribute reader(node);
    dnn::DnnSizeLimitedArray<int, 8> ints{4, 4};
    Status status = reader.Get(ints, "pads");
    // A ninth value gives the missing-attribute code and the "at most 8" text, and leaves the
    // array as it was.
    EXPECT_EQ(status.LastCode().Value(), MissingAttributeCode);
    EXPECT_EQ(status.LastDesc(), "Attribute: pads has 9 values, at most 8 are supported");
    EXPECT_EQ(ints, (dnn::DnnSizeLimitedArray<int, 8>{4, 4}));
    dnn::DnnSizeLimitedArray<long long, 8> longs;
    EXPECT_FALSE(reader.Get(longs, "pads").IsOk());
    EXPECT_EQ(longs.Size(), 0);
    // Exactly eight values fill the array.
    EXPECT_TRUE(reader.Get(ints, "eight").IsOk());
    EXPECT_EQ(ints.Size(), 8);
    EXPECT_EQ(ints[7], 8);
}

} // namespace onnx_attribute_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
