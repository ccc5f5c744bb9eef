// The model-extension operator: its record read from hand-made bytes
// (grouping of repeated operands, rank 0, damaged and hostile records), the
// record written back, a round trip through a whole .kova model, and its
// "change nothing" answers to layout, data-kind and shape questions.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "DNN/GraphOps/Vendor/OpModelExt.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {
namespace test {
namespace op_model_ext_test {

using Shape = OpModelExt::Shape;

// Builds the byte image of a sequence of int32 fields, written in native byte order, one after the
// other.
std::vector<uint8_t> Record(std::initializer_list<int32_t> fields) {
    std::vector<uint8_t> bytes(fields.size() * sizeof(int32_t));
    size_t at = 0;
    for (const int32_t f : fields) {
        std::memcpy(bytes.data() + at, &f, sizeof f); // little-endian on every target
        at += sizeof f;
    }
    return bytes;
}

// Fails if the memory stream cannot be opened; otherwise returns what LoadBin returns.
bool Load(const std::vector<uint8_t>& bytes, OpModelExt& op) {
    KvStream::SequentialInputMem stream;
    if (!stream.Open(bytes.data(), bytes.size())) return false;
    return op.LoadBin(stream);
}

// The SaveBin result goes to `ok` when one is given; the bytes returned are whatever the stream
// holds either way.
std::vector<uint8_t> Save(const OpModelExt& op, bool* ok = nullptr) {
    KvStream::SequentialOutputMem stream;
    const bool saved = op.SaveBin(stream);
    if (ok != nullptr) *ok = saved;
    const auto* data = static_cast<const uint8_t*>(stream.GetData());
    return std::vector<uint8_t>(data, data + stream.GetSize());
}

// Plain vectors compare with EXPECT_EQ and print readably on failure.
std::vector<int> Sizes(const Shape& shape) {
    return std::vector<int>(shape.begin(), shape.end());
}

TEST(OpModelExt, ReadsRecordsAndWritesThemBackGrouped) {
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        OpModelExt::EntryTable expected;
        std::vector<uint8_t> written;
    };
    // A record is: entry count, then for each entry the operand id, its shape count and each shape
    // as rank followed by sizes, then a trailing reserved 0. On writing, shapes of the same
    // operand are grouped under one entry, so two entries for operand 3 come back as one entry
    // holding two shapes.
    const Case cases[] = {
        {"no entries", Record({0, 0}), {}, Record({0, 0})},
        {"a negative entry count reads as none", Record({-5, 0}), {}, Record({0, 0})},
        {"operand 3 twice, one shape each",
         Record({2, 3, 1, 2, 1, 224, 3, 1, 2, 1, 320, 0}),
         {{3, {Shape{1, 224}, Shape{1, 320}}}},
         Record({1, 3, 2, 2, 1, 224, 2, 1, 320, 0})},
        {"rank 0 has no sizes", Record({1, 5, 1, 0, 0}), {{5, {Shape{}}}}, Record({1, 5, 1, 0, 0})},
        {"entries come back in operand order",
         Record({2, 9, 1, 1, 7, 2, 1, 1, 8, 0}),
         {{2, {Shape{8}}}, {9, {Shape{7}}}},
         Record({2, 2, 1, 1, 8, 9, 1, 1, 7, 0})},
        {"a rank-8 shape",
         Record({1, 0, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0}),
         {{0, {Shape{1, 2, 3, 4, 5, 6, 7, 8}}}},
         Record({1, 0, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpModelExt op;
        ASSERT_TRUE(Load(c.record, op));
        // All shapes of an operand land under one key, so the key count is compared first, then
        // each operand's shapes in order.
        ASSERT_EQ(op.entries.size(), c.expected.size());
        for (const auto& entry : c.expected) {
            ASSERT_EQ(op.entries.count(entry.first), 1u);
            const std::vector<Shape>& got = op.entries.at(entry.first);
            ASSERT_EQ(got.size(), entry.second.size());
            for (size_t s = 0; s < got.size(); ++s) EXPECT_EQ(Sizes(got[s]), Sizes(entry.second[s]));
        }
        bool ok = false;
        EXPECT_EQ(Save(op, &ok), c.written);
        EXPECT_TRUE(ok);
    }
}

TEST(OpModelExt, RefusesDamagedAndHostileRecords) {
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
    };
    std::vector<uint8_t> cutInSize = Record({1, 3, 1, 2, 1, 224, 0});
    // 5 int32 fields make 20 bytes, so two more bytes end inside field 5, the size 224.
    cutInSize.resize(5 * sizeof(int32_t) + 2); // inside the second size
    // The reserved word must be 0, a rank may not exceed 8, and counts larger than the remaining
    // bytes can hold are refused rather than trusted.
    const Case cases[] = {
        {"reserved word 1", Record({0, 1})},
        {"no reserved word", Record({0})},
        {"cut inside a size", cutInSize},
        {"cut before the shape count", Record({1, 3})},
        {"rank 9", Record({1, 0, 1, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0})},
        {"entry count far beyond the bytes", Record({0x7FFFFFFF, 0, 0})},
        {"shape count far beyond the bytes", Record({1, 0, 0x7FFFFFFF, 0, 0})},
        {"two bytes only", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpModelExt op;
        EXPECT_FALSE(Load(c.record, op));
    }
}

TEST(OpModelExt, TravelsInsideAModelFile) {
    // Registered before the round trip, whose load is expected to rebuild the operator as an
    // OpModelExt.
    DnnOperator::RegisterCustomOp<OpModelExt>();
    DnnModel model;
    DnnReadWriteOperand operand;
    operand.name = "x";
    operand.tensorParams.dataKind = StorageDataKindFloat32;
    operand.tensorParams.logicShape = Shape{1, 4};
    const int in = model.AddOperand(operand);
    operand.name = "y";
    const int out = model.AddOperand(operand);
    // The raw pointer is handed to DnnCustomOperatorPtr below and is not deleted here.
    auto* ext = new OpModelExt();
    ext->entries[in] = {Shape{1, 4}, Shape{2, 4}};
    ext->entries[out] = {Shape{1, 4}, Shape{2, 4}};
    DnnOperator op{DnnCustomOperatorPtr(ext)};
    op.name = "ext";
    op.inputs = {in};
    op.outputs = {out};
    ASSERT_GE(model.AddOperator(op), 0);
    // The model is linked before it is saved.
    ASSERT_TRUE(model.Link(true));

    KvStream::SequentialOutputMem file;
    ASSERT_TRUE(model.SaveBin(file));
    KvStream::SequentialInputMem reader;
    ASSERT_TRUE(reader.Open(file.GetData(), file.GetSize()));
    DnnModel loaded;
    ASSERT_TRUE(loaded.LoadBin(reader, true));
    ASSERT_EQ(loaded.operators.size(), 1u);
    ASSERT_TRUE(loaded.operators[0].customOp);
    ASSERT_EQ(loaded.operators[0].customOp->GetTypeID(), CustomOpTypeIDModelExt);
    // The type id alone does not prove the concrete class, so it is checked with dynamic_cast as
    // well.
    const auto* back = dynamic_cast<const OpModelExt*>(loaded.operators[0].customOp.Get());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->entries.size(), 2u);
    // The second shape stored for the output must survive the save and load.
    EXPECT_EQ(Sizes(back->entries.at(out)[1]), (std::vector<int>{2, 4}));
}

TEST(OpModelExt, AnswersEveryQuestionWithoutChange) {
    OpModelExt op;
    std::string type;
    op.GetTypeString(type);
    EXPECT_EQ(type, "ModelExt");
    EXPECT_EQ(op.GetTypeID(), 65273);

    DnnPhyscLayouts layouts;
    layouts.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32)};
    DnnPhyscLayout layout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat16);
    op.GetInitPhyscLayouts(layouts, layout); // the interface's default would empty both
    ASSERT_EQ(layouts.inLayouts.size(), 1u);
    EXPECT_EQ(layouts.inLayouts[0].layoutKind, TensorLayoutKindNCHW);
    EXPECT_EQ(layout.layoutKind, TensorLayoutKindNHWC);
    // Conversion is accepted, and the target layout keeps its Float16 data kind.
    EXPECT_TRUE(op.ConvertPhyscLayouts(layouts, layout));
    EXPECT_EQ(layout.dataKind, StorageDataKindFloat16);
}

} // namespace op_model_ext_test
} // namespace test
} // namespace dnn
} // namespace kova
