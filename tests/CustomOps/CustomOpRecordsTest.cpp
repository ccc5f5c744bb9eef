// The four operators' records in model files: exact bytes, a round trip
// through a .kova file, every cut of a record refused, and hostile list
// counts refused before anything is sized.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "CustomOpBytes.h"
#include "CustomOps/CustomOpsRegistry.h"
#include "CustomOps/GraphOps/OpBucketize.h"
#include "CustomOps/GraphOps/OpOneHot.h"
#include "CustomOps/GraphOps/OpTrilu.h"
#include "CustomOps/GraphOps/SSD/OpPriorBox.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "DnnTestGraph.h"
#include "DnnTestLog.h"

namespace kova {
namespace dnn {
namespace test {
namespace custom_op_records_test {

OpPriorBox::Params SsdParams() {
    OpPriorBox::Params p;
    p.inPhyscLayout = DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
    p.minSizes = {30.f, 60.f};
    p.maxSizes = {60.f, 111.f};
    p.aspectRatios = {2.f, 3.f};
    p.flip = 1;
    p.clip = 1;
    p.variances = {0.1f, 0.1f, 0.2f, 0.2f};
    p.imgH = 300;
    p.imgW = 320;
    p.stepH = 8.f;
    p.stepW = 16.f;
    p.offset = 0.5f;
    p.generatorKind = OpPriorBox::GeneratorKindTFMultiGridAnchor;
    return p;
}

DnnCustomOperatorPtr SsdPriorBox() {
    auto* op = new OpPriorBox();
    EXPECT_TRUE(op->SetParams(SsdParams()));
    return DnnCustomOperatorPtr(op);
}

DnnCustomOperatorPtr LowerTrilu() {
    auto* op = new OpTrilu();
    op->upper = 0;
    return DnnCustomOperatorPtr(op);
}

DnnCustomOperatorPtr RightBucketize() {
    auto* op = new OpBucketize();
    op->GetParams().boundaries = {-1.5f, 0.f, 2.25f};
    op->GetParams().reserved = 7;
    op->GetParams().right = 1;
    return DnnCustomOperatorPtr(op);
}

DnnCustomOperatorPtr OneHotAxis(int32_t axis) {
    auto* op = new OpOneHot();
    op->axis = axis;
    return DnnCustomOperatorPtr(op);
}

struct RecordCase {
    const char* name;
    std::function<DnnCustomOperatorPtr()> make;
    Bytes expected;
};

std::vector<RecordCase> RecordCases() {
    ByteWriter priorBox;
    priorBox.I32(DeviceKindCPU).I32(TensorLayoutKindNHWC); // device kind first
    priorBox.Floats<uint32_t>({30.f, 60.f}).Floats<uint32_t>({60.f, 111.f}).Floats<uint32_t>({2.f, 3.f});
    priorBox.I32(1).I32(1).Floats<uint32_t>({0.1f, 0.1f, 0.2f, 0.2f});
    priorBox.I32(300).I32(320).F32(8.f).F32(16.f).F32(0.5f).I32(1);
    ByteWriter defaultPriorBox; // a new operator: NCHW, flip on, everything else empty or 0
    defaultPriorBox.I32(0).I32(TensorLayoutKindNCHW).U32(0).U32(0).U32(0).I32(1).I32(0).U32(0);
    defaultPriorBox.I32(0).I32(0).F32(0).F32(0).F32(0).I32(0);
    return {
        {"Trilu new", [] { return DnnCustomOperatorPtr(new OpTrilu()); }, {1}},
        {"Trilu lower", LowerTrilu, {0}},
        {"Bucketize new", [] { return DnnCustomOperatorPtr(new OpBucketize()); }, ByteWriter().I32(0).U8(0).U8(0).b},
        {"Bucketize right", RightBucketize, ByteWriter().Floats<int32_t>({-1.5f, 0.f, 2.25f}).U8(7).U8(1).b},
        {"OneHot new", [] { return DnnCustomOperatorPtr(new OpOneHot()); }, ByteWriter().I32(-1).b},
        {"OneHot axis 2", [] { return OneHotAxis(2); }, ByteWriter().I32(2).b},
        {"PriorBox new", [] { return DnnCustomOperatorPtr(new OpPriorBox()); }, defaultPriorBox.b},
        {"PriorBox SSD", SsdPriorBox, priorBox.b},
    };
}

TEST(CustomOpRecords, ExactBytesAndReadBack) {
    RegisterCustomOps();
    for (const RecordCase& c : RecordCases()) {
        SCOPED_TRACE(c.name);
        const DnnCustomOperatorPtr op = c.make();
        bool ok = false;
        EXPECT_EQ(SaveRecord(*op, &ok), c.expected);
        EXPECT_TRUE(ok);
        if (std::string(c.name) == "PriorBox new") continue; // a new prior box has no min size: not loadable
        // A fresh object of the type reads exactly the record and writes it again.
        DnnCustomOperatorPtr back = DnnOperator::CreateCustomOp(op->GetTypeID());
        ASSERT_TRUE(back.Get());
        uint64_t consumed = 0;
        ASSERT_TRUE(LoadRecord(*back, c.expected, &consumed));
        EXPECT_EQ(consumed, c.expected.size());
        EXPECT_EQ(SaveRecord(*back), c.expected);
    }
}

TEST(CustomOpRecords, EveryCutIsRefused) {
    RegisterCustomOps();
    for (const RecordCase& c : RecordCases()) {
        if (std::string(c.name) == "PriorBox new") continue;
        SCOPED_TRACE(c.name);
        for (size_t n = 0; n < c.expected.size(); ++n) {
            DnnCustomOperatorPtr back = DnnOperator::CreateCustomOp(c.make()->GetTypeID());
            LogCapture log;
            EXPECT_FALSE(LoadRecord(*back, Bytes(c.expected.begin(), c.expected.begin() + n))) << n;
        }
    }
}

TEST(CustomOpRecords, AnyTriluByteIsReadAndNonzeroMeansUpper) {
    for (int byte : {0, 1, 2, 255}) {
        OpTrilu op;
        ASSERT_TRUE(LoadRecord(op, {static_cast<uint8_t>(byte)}));
        EXPECT_EQ(op.upper, byte);
    }
}

TEST(CustomOpRecords, PriorBoxReadKeepsTheDataKindOfItsLayout) {
    // The record carries device and layout kind, not the data kind.
    OpPriorBox op;
    const Bytes record = SaveRecord(*SsdPriorBox());
    ASSERT_TRUE(LoadRecord(op, record));
    EXPECT_TRUE(op.GetParams().inPhyscLayout == DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, 0));
    EXPECT_EQ(op.NumPriors(), 2 * 5 + 2);
    EXPECT_EQ(op.GetParams().offset, 0.5f);
    EXPECT_EQ(op.Variances(), (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
}

// Hostile list counts: refused before the list is sized (AddressSanitizer
// would report an allocation of gigabytes), and never read past the bytes.
TEST(CustomOpRecords, HostileCountsAreRefusedBeforeSizing) {
    struct Case {
        const char* name;
        std::function<IDnnCustomOperator*()> make;
        Bytes bytes;
    };
    ByteWriter bigMinSizes;
    bigMinSizes.I32(0).I32(TensorLayoutKindNCHW).U32(0xFFFFFFFFu).F32(30.f);
    ByteWriter bigVariances; // valid up to the variances, whose count is large
    bigVariances.I32(0).I32(TensorLayoutKindNCHW).Floats<uint32_t>({30.f}).U32(0).U32(0).I32(1).I32(0);
    bigVariances.U32(0x40000000u).F32(0.1f);
    const std::vector<Case> cases = {
        {"Bucketize count INT32_MAX", [] { return new OpBucketize(); },
         ByteWriter().I32(INT32_MAX).F32(1.f).U8(0).U8(0).b},
        {"Bucketize count -1", [] { return new OpBucketize(); }, ByteWriter().I32(-1).U8(0).U8(0).b},
        {"Bucketize count INT32_MIN", [] { return new OpBucketize(); }, ByteWriter().I32(INT32_MIN).U8(0).U8(0).b},
        {"Bucketize count one past the bytes", [] { return new OpBucketize(); },
         ByteWriter().I32(3).F32(1.f).F32(2.f).U8(0).U8(0).b},
        {"PriorBox min sizes 2^32-1", [] { return new OpPriorBox(); }, bigMinSizes.b},
        {"PriorBox variances 2^30", [] { return new OpPriorBox(); }, bigVariances.b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IDnnCustomOperator> op(c.make());
        LogCapture log;
        EXPECT_FALSE(LoadRecord(*op, c.bytes));
        EXPECT_TRUE(log.Errors().empty()) << log.Errors()[0];
        if (auto* b = dynamic_cast<OpBucketize*>(op.get())) {
            EXPECT_LE(b->GetParams().boundaries.size(), 3u);
        }
        if (auto* p = dynamic_cast<OpPriorBox*>(op.get())) {
            EXPECT_LE(p->GetParams().minSizes.size(), 1u);
            EXPECT_LE(p->GetParams().variances.size(), 1u);
        }
    }
}

// ---------------------------------------------------------------------------
// Through a .kova file

DnnReadWriteOperand Operand(const std::string& name, int dataKind, DnnSizeLimitedArray<int, 8> shape) {
    DnnReadWriteOperand o;
    o.name = name;
    o.tensorParams.dataKind = dataKind;
    o.tensorParams.logicShape = shape;
    return o;
}

// Trilu (0 -> 1), Bucketize (2 -> 3), OneHot (4, 5, 6 -> 7), PriorBox (8, 9 -> 10);
// `only` >= 0 keeps just that operator (and its operands).
DnnModel FourOperatorModel(int only = -1) {
    DnnModel m;
    const std::vector<std::vector<DnnReadWriteOperand>> operands = {
        {Operand("x", StorageDataKindFloat32, {2, 3, 3}), Operand("tri", StorageDataKindFloat32, {})},
        {Operand("v", StorageDataKindFloat32, {4}), Operand("bucket", StorageDataKindInt32, {})},
        {Operand("idx", StorageDataKindInt32, {2}), Operand("depth", StorageDataKindInt32, {1}),
         Operand("values", StorageDataKindFloat32, {2}), Operand("hot", StorageDataKindFloat32, {})},
        {Operand("feature", StorageDataKindFloat32, {1, 8, 3, 4}),
         Operand("image", StorageDataKindFloat32, {1, 3, 24, 32}), Operand("priors", StorageDataKindFloat32, {})},
    };
    const std::vector<DnnCustomOperatorPtr> objects = {LowerTrilu(), RightBucketize(), OneHotAxis(0), SsdPriorBox()};
    for (int i = 0; i < 4; ++i) {
        if (only >= 0 && i != only) continue;
        const int first = static_cast<int>(m.readWriteOperands.size());
        for (const DnnReadWriteOperand& o : operands[i]) EXPECT_GE(m.AddOperand(o), 0);
        DnnOperator op(objects[i]);
        // Long names: a file cut inside the record still holds enough bytes
        // for the reader's count checks, which run before the record.
        op.name = "op" + std::to_string(i) + std::string(160, '_');
        const int count = static_cast<int>(operands[i].size());
        for (int k = 0; k < count - 1; ++k) op.inputs.push_back(first + k);
        op.outputs = {first + count - 1};
        EXPECT_GE(m.AddOperator(op), 0) << op.name;
    }
    EXPECT_TRUE(m.Link(true));
    return m;
}

TEST(CustomOpRecords, ModelFileRoundTrip) {
    RegisterCustomOps();
    LogCapture log;
    const DnnModel m = FourOperatorModel();
    const std::string path = ::testing::TempDir() + "kova_custom_ops_roundtrip.kova";
    ASSERT_TRUE(m.SaveBin(path.c_str()));
    DnnModel back;
    ASSERT_TRUE(back.LoadBin(path.c_str(), true));
    std::remove(path.c_str());
    ASSERT_EQ(back.operators.size(), 4u);
    const int ids[] = {CustomOpTypeIDTrilu, CustomOpTypeIDBucketize, CustomOpTypeIDOneHot, CustomOpTypeIDPriorBox};
    for (size_t i = 0; i < 4; ++i) {
        const DnnOperator& op = back.operators[i];
        ASSERT_TRUE(op.customOp.Get());
        EXPECT_EQ(op.customOp->GetTypeID(), ids[i]);
        EXPECT_EQ(op.params.CustomParams.customOpTypeID, ids[i]);
        EXPECT_EQ(SaveRecord(*op.customOp), SaveRecord(*m.operators[i].customOp)) << i;
    }
    // The prior box's layouts come from its record: in {NHWC (CPU)}, out {0}.
    const DnnOperator& priorBox = back.operators[3];
    EXPECT_TRUE(priorBox.physcLayout == DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, 0));
    ASSERT_EQ(priorBox.inLayouts.size(), 1u);
    ASSERT_EQ(priorBox.outLayouts.size(), 1u);
    EXPECT_TRUE(priorBox.outLayouts[0] == DnnPhyscLayout());
    EXPECT_EQ(dynamic_cast<const OpPriorBox&>(*priorBox.customOp).NumPriors(), 12);
    EXPECT_TRUE(log.Errors().empty()) << log.Errors()[0];
}

// A record cut short inside a model: the reader names the type ID.
TEST(CustomOpRecords, ShortRecordInModelNamesTheTypeID) {
    RegisterCustomOps();
    const int ids[] = {CustomOpTypeIDTrilu, CustomOpTypeIDBucketize, CustomOpTypeIDOneHot, CustomOpTypeIDPriorBox};
    for (int which = 0; which < 4; ++which) {
        const int id = ids[which];
        const DnnModel m = FourOperatorModel(which);
        KvStream::SequentialOutputMem out;
        ASSERT_TRUE(m.SaveBin(out));
        const auto* p = static_cast<const uint8_t*>(out.GetData());
        Bytes file(p, p + out.GetSize());
        // The record follows its operator's type ID.
        const Bytes record = SaveRecord(*m.operators[0].customOp);
        ByteWriter idThenRecord;
        idThenRecord.I32(id);
        idThenRecord.b.insert(idThenRecord.b.end(), record.begin(), record.end());
        const auto at = std::search(file.begin(), file.end(), idThenRecord.b.begin(), idThenRecord.b.end());
        ASSERT_NE(at, file.end()) << id;
        // Cut the file one byte before the record's end.
        file.resize(static_cast<size_t>(at - file.begin()) + 4 + record.size() - 1);
        KvStream::SequentialInputMem in;
        ASSERT_TRUE(in.Open(file.data(), file.size()));
        LogCapture log;
        DnnModel back;
        EXPECT_FALSE(back.LoadBin(in, false));
        EXPECT_EQ(log.SingleError(), "LoadBin() failed for customOp typeID: " + std::to_string(id));
    }
}

// A damaged file holding the four operators: cut at every byte and with every
// 4-byte window replaced by large or negative values, it is refused or
// loads; a model that loads also gets its data kinds and shapes computed.
// Nothing may crash or read out of bounds (the sanitizer build checks).
TEST(CustomOpRecords, DamagedFilesAreRefusedCleanly) {
    RegisterCustomOps();
    const DnnModel m = FourOperatorModel();
    KvStream::SequentialOutputMem out;
    ASSERT_TRUE(m.SaveBin(out));
    const auto* p = static_cast<const uint8_t*>(out.GetData());
    const Bytes file(p, p + out.GetSize());
    LogCapture log;
    int loaded = 0;
    auto tryLoad = [&loaded](const Bytes& bytes) {
        KvStream::SequentialInputMem in;
        if (bytes.empty() || !in.Open(bytes.data(), bytes.size())) return;
        DnnModel back;
        if (!back.LoadBin(in, true)) return;
        ++loaded;
        std::vector<int> order;
        if (!back.FillExecutionOrder(order, false)) return;
        if (!back.CalculateDataKind(order, StorageDataKindFloat32)) return;
        DnnCpuDevice cpu;
        back.CalculateShape(order, cpu, true, {});
    };
    for (size_t n = 0; n < file.size(); ++n) tryLoad(Bytes(file.begin(), file.begin() + static_cast<long>(n)));
    for (uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x00010000u}) {
        for (size_t at = 0; at + 4 <= file.size(); ++at) {
            Bytes damaged = file;
            std::memcpy(&damaged[at], &value, 4);
            tryLoad(damaged);
        }
    }
    EXPECT_GT(loaded, 0); // some damage stays within what the records accept
}

} // namespace custom_op_records_test
} // namespace test
} // namespace dnn
} // namespace kova
