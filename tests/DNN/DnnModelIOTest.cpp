// .kova files: exact bytes of the smallest file and of records whose file
// order differs from memory, a round trip through every operator kind, every
// refusal with its message, and damaged files (cut at every byte, counts
// replaced) refused cleanly.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DNN/DnnOpParamsValidators.h"
#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnModelIO.h"
#include "DnnTestGraph.h"
#include "DnnTestModels.h"
#include "DnnTestLog.h"
#include "Foundation/KvStream.h"

namespace kova {
namespace dnn {
namespace dnn_model_iotest {

using test::EveryKindModel;
using test::FilterAxis;
using test::LogCapture;
using test::MakeOp;
using test::OperatorOfKind;
using test::PayloadCustomOp;
using test::RW;
using Bytes = std::vector<uint8_t>;
using Shape = DnnSizeLimitedArray<int, 8>;

// Keeps the interface's default LoadBin/SaveBin: cannot be stored.
class UnstorableCustomOp : public DnnCustomOperator<7302> {
public:
    bool CalculateShape(const DnnOperator&, DnnWorkspace&, OpStats&, bool) const override { return true; }
};

// Little-endian byte builder for expected files.
struct ByteWriter {
    Bytes b;
    template<typename T>
    ByteWriter& V(T v) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof(T));
        return *this;
    }
    ByteWriter& U32(uint32_t v) { return V(v); }
    ByteWriter& I32(int32_t v) { return V(v); }
    ByteWriter& Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    ByteWriter& Layout(int a, int d, int k) { return I32(a).I32(d).I32(k); }
};

Bytes Save(const DnnModel& m, bool* ok = nullptr) {
    KvStream::SequentialOutputMem out;
    const bool saved = m.SaveBin(out);
    if (ok) *ok = saved;
    const uint8_t* p = static_cast<const uint8_t*>(out.GetData());
    return Bytes(p, p + out.GetSize());
}

bool Load(const Bytes& bytes, DnnModel& m) {
    KvStream::SequentialInputMem in;
    if (bytes.empty() || !in.Open(bytes.data(), bytes.size())) return false;
    return LoadModelBin(in, m);
}

// One Unary operator over one operand.
DnnModel Smallest() {
    DnnModel m;
    m.readWriteOperands.push_back(DnnReadWriteOperand{});
    DnnOperator op = MakeOp(OperatorKindUnary, {0}, {0});
    m.operators.push_back(op);
    m.inputs = {0};
    m.outputs = {0};
    return m;
}

Bytes SmallestBytes() {
    ByteWriter w;
    w.U32(0x41564F4Bu).U32(26).Str("");
    w.U32(1).Str("").I32(OperatorKindUnary).U32(0).U32(1).I32(0).U32(1).I32(0).U32(0).U32(0).Layout(0, 0, 0).I32(0);
    w.I32(0);                                    // unaryKind
    w.U32(1).I32(0).U32(1).I32(0).U32(0).U32(0); // inputs, outputs, layouts
    w.U32(1).Str("");                            // one read-write operand
    for (int i = 0; i < 6; ++i) w.I32(0);        // tensor params up to the count
    w.U32(0).U32(0).U32(0);                      // scales, zero points, logicShape
    w.U32(0);                                    // read-only operands
    for (int i = 0; i < 4; ++i) w.U32(0);        // tuning maps
    return w.b;
}

TEST(DnnModelIO, SmallestFileBytes) {
    LogCapture log;
    const Bytes expected = SmallestBytes();
    EXPECT_EQ(Save(Smallest()), expected);
    DnnModel back;
    EXPECT_TRUE(Load(expected, back));
    EXPECT_EQ(Save(back), expected);
    EXPECT_TRUE(log.Errors().empty());

    // Only the header: the header reader accepts it, the model reader stops at the name.
    Bytes header(expected.begin(), expected.begin() + 8);
    KvStream::SequentialInputMem in;
    ASSERT_TRUE(in.Open(header.data(), header.size()));
    DnnModelHeader h;
    EXPECT_TRUE(LoadModelBin(in, h));
    EXPECT_EQ(in.GetPosition(), 8u);
    DnnModel m;
    EXPECT_FALSE(Load(header, m));
    EXPECT_EQ(log.SingleError(), "Model file refused: model, field \"name\" at byte 8: 4 bytes wanted, 0 left "
                                 "(truncated file)");
    log.Clear();

    // Trailing bytes are never read.
    Bytes trailing = expected;
    trailing.push_back(0xAB);
    EXPECT_TRUE(Load(trailing, m));
}

TEST(DnnModelIO, HeaderRefusals) {
    const Bytes good = SmallestBytes();
    struct Case {
        uint32_t magic, version;
        const char* message;
    } cases[] = {
        {0x41564F4Bu, 25, "Illegal parameter: Incorrect model format version"},
        {0x41564F4Bu, 27, "Illegal parameter: Incorrect model format version"},
        {0x584E4E4Fu, 26, "Illegal parameter: Incorrect model file header"},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        std::memcpy(&b[0], &c.magic, 4);
        std::memcpy(&b[4], &c.version, 4);
        LogCapture log;
        DnnModel m;
        EXPECT_FALSE(Load(b, m));
        EXPECT_EQ(log.SingleError(), c.message);
    }
}

// Operator bytes start after magic, version, empty name and the operator count.
constexpr size_t kFirstOperator = 16;
// ...and its record after name (4), kind (4), no weights (4), one input and
// one output (2 x 8), in/out layouts (2 x 4), physcLayout (12), shapeCalcMode (4).
constexpr size_t kFirstParams = kFirstOperator + 4 + 4 + 4 + 16 + 8 + 12 + 4;

DnnModel WithOperator(const DnnOperator& op) {
    DnnModel m = Smallest();
    m.operators[0] = op;
    m.operators[0].inputs = {0};
    m.operators[0].outputs = {0};
    return m;
}

TEST(DnnModelIO, GroupNormStoresEpsThenHasScaleBiasThenGroups) {
    DnnOperator op;
    op.kind = OperatorKindGroupNorm;
    op.params.GroupNormParams.eps = 1e-5f;
    op.params.GroupNormParams.groups = 32;
    op.params.GroupNormParams.hasScaleBias = 1;
    const Bytes b = Save(WithOperator(op));
    ASSERT_GT(b.size(), kFirstParams + 12);
    const Bytes expected = ByteWriter().V(1e-5f).I32(1).I32(32).b;
    EXPECT_EQ(Bytes(b.begin() + kFirstParams, b.begin() + kFirstParams + 12), expected);
    DnnModel back;
    ASSERT_TRUE(Load(b, back));
    EXPECT_EQ(back.operators[0].params.GroupNormParams.groups, 32);
    EXPECT_EQ(back.operators[0].params.GroupNormParams.hasScaleBias, 1);
}

TEST(DnnModelIO, FilterRecordOrderAndWidthPaddingKind) {
    DnnOperator op;
    op.kind = OperatorKindConv2D;
    DnnOpConv2DParams& c = op.params.Conv2DParams;
    c.inputC = c.outputC = c.groups = 1;
    c.filter2DParams.width = FilterAxis(3, 4, 5, 6, 7, PaddingKindSame);
    c.filter2DParams.height = FilterAxis(13, 14, 15, 16, 17, PaddingKindExplicit);
    const Bytes b = Save(WithOperator(op));
    const Bytes expected = ByteWriter()
                               .I32(0)
                               .V(0.0f)
                               .V(0.0f) // activation
                               .I32(13)
                               .I32(3)
                               .I32(0)
                               .I32(14)
                               .I32(15)
                               .I32(4)
                               .I32(5)
                               .I32(16)
                               .I32(6)
                               .I32(17)
                               .I32(7)
                               .I32(1)
                               .I32(1)
                               .I32(1)
                               .I32(0)
                               .b;
    ASSERT_GE(b.size(), kFirstParams + 72);
    EXPECT_EQ(Bytes(b.begin() + kFirstParams, b.begin() + kFirstParams + 72), expected);
    DnnModel back;
    ASSERT_TRUE(Load(b, back));
    const DnnOpFilter2DParams& f = back.operators[0].params.Conv2DParams.filter2DParams;
    EXPECT_EQ(f.width.paddingKind, PaddingKindExplicit);
    EXPECT_EQ(f.width.paddingBefore, 4);
    EXPECT_EQ(f.height.kernelSize, 13);

    DnnOperator op3;
    op3.kind = OperatorKindConv3D;
    DnnOpConv3DParams& c3 = op3.params.Conv3DParams;
    c3.inputC = c3.outputC = c3.groups = 1;
    c3.filter3DParams.width = FilterAxis(1, 2, 3, 4, 5);
    c3.filter3DParams.height = FilterAxis(11, 12, 13, 14, 15);
    c3.filter3DParams.depth = DnnOpFilterDepthParams{21, 22, 23, 24, 25};
    const Bytes b3 = Save(WithOperator(op3));
    const Bytes expected3 = ByteWriter()
                                .I32(21)
                                .I32(11)
                                .I32(1)
                                .I32(0)
                                .I32(22)
                                .I32(23)
                                .I32(12)
                                .I32(13)
                                .I32(2)
                                .I32(3)
                                .I32(24)
                                .I32(14)
                                .I32(4)
                                .I32(25)
                                .I32(15)
                                .I32(5)
                                .b;
    ASSERT_GE(b3.size(), kFirstParams + 12 + 64);
    EXPECT_EQ(Bytes(b3.begin() + kFirstParams + 12, b3.begin() + kFirstParams + 12 + 64), expected3);
}

TEST(DnnModelIO, EveryKindRoundTrip) {
    DnnOperator::RegisterCustomOp<PayloadCustomOp>();
    LogCapture log;
    const DnnModel m = EveryKindModel();
    bool ok = false;
    const Bytes b = Save(m, &ok);
    ASSERT_TRUE(ok) << (log.Errors().empty() ? "" : log.Errors()[0]);
    DnnModel back;
    ASSERT_TRUE(Load(b, back)) << (log.Errors().empty() ? "" : log.Errors()[0]);
    EXPECT_EQ(Save(back), b);
    ASSERT_EQ(back.operators.size(), 65u);
    for (int kind = 0; kind < OperatorKindCount; ++kind) {
        const DnnOperator& x = m.operators[kind];
        const DnnOperator& y = back.operators[kind];
        EXPECT_EQ(y.kind, kind);
        EXPECT_EQ(y.name, x.name);
        EXPECT_EQ(y.shapeCalcMode, x.shapeCalcMode);
        // Parameters are compared through their bytes in the file (identical
        // re-saved bytes above): the records' unused capacity and padding
        // carry no meaning and are not compared.
        EXPECT_TRUE(y.physcLayout == x.physcLayout) << GetOperatorName(kind);
    }
    const auto* custom = dynamic_cast<const PayloadCustomOp*>(back.operators[OperatorKindCustom].customOp.Get());
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->value, 0x12345678);
    EXPECT_EQ(back.tuningTablesForMtl, m.tuningTablesForMtl);
    EXPECT_EQ(back.tuningTablesForCuda.size(), 1u);
    EXPECT_EQ(static_cast<const float*>(back.readOnlyOperands[0].data.Data())[1], -2.0f);
    EXPECT_FALSE(back.readOnlyOperands[1].data.HasData());
    EXPECT_EQ(back.readWriteOperands[1].tensorParams.quantParams.ZeroPointsData()[0], -3);
    EXPECT_TRUE(log.Errors().empty());
}

// Offset of `kind`'s operator record in the every-kind file.
size_t FindOperator(const Bytes& b, int kind) {
    const std::string name = "op" + std::to_string(kind);
    Bytes needle = ByteWriter().Str(name).I32(kind).b;
    for (size_t i = 0; i + needle.size() <= b.size(); ++i) {
        if (std::memcmp(&b[i], needle.data(), needle.size()) == 0) return i;
    }
    return 0;
}

TEST(DnnModelIO, RefusedFilesAndMessages) {
    DnnOperator::RegisterCustomOp<PayloadCustomOp>();
    const Bytes good = Save(EveryKindModel());
    ASSERT_FALSE(good.empty());
    // Offset of an operator's parameter record, stepping over its lists.
    auto paramsAt = [&](int kind) {
        size_t at = FindOperator(good, kind) + 4 + ("op" + std::to_string(kind)).size() + 4;
        auto count = [&](size_t off) {
            uint32_t n = 0;
            std::memcpy(&n, &good[off], 4);
            return static_cast<size_t>(n);
        };
        for (int list = 0; list < 3; ++list) at += 4 + 4 * count(at);
        for (int list = 0; list < 2; ++list) at += 4 + 12 * count(at);
        return at + 12 + 4;
    };
    struct Case {
        const char* label;
        size_t offset;
        uint32_t value;
        std::string message; // empty: refused without a message
    } cases[] = {
        {"kind 70", FindOperator(good, OperatorKindWhere) + 4 + 4, 70,
         "Illegal parameter: kind MUST in [0, OperatorKindCount)"},
        {"activation kind 21", paramsAt(OperatorKindConv2D), 21,
         "Illegal parameter: activationKind MUST in [0, ActivationKindCount)"},
        {"offsets count 9", paramsAt(OperatorKindCrop) + 20, 9, ""},
        {"coeffs count 33", paramsAt(OperatorKindElementWise) + 16, 33, ""},
        {"custom type unregistered", paramsAt(OperatorKindCustom), 65279,
         "Failed to create custom operator typeID: 65279"},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        ASSERT_LT(c.offset + 4, b.size()) << c.label;
        std::memcpy(&b[c.offset], &c.value, 4);
        LogCapture log;
        DnnModel m;
        EXPECT_FALSE(Load(b, m)) << c.label;
        if (!c.message.empty()) {
            EXPECT_EQ(log.Errors().empty() ? "" : log.Errors()[0], c.message) << c.label;
        }
    }
}

TEST(DnnModelIO, ShortCustomPayload) {
    DnnOperator::RegisterCustomOp<PayloadCustomOp>();
    DnnModel m = WithOperator(OperatorOfKind(OperatorKindCustom));
    const Bytes b = Save(m);
    ASSERT_FALSE(b.empty());
    // Payload is the 4 bytes after the type ID, just before the model lists.
    // (after the 4-byte name "op59" and the type ID)
    Bytes cut(b.begin(), b.begin() + kFirstParams + 4 + 4 + 2);
    LogCapture log;
    DnnModel back;
    EXPECT_FALSE(Load(cut, back));
    EXPECT_EQ(log.SingleError(), "LoadBin() failed for customOp typeID: 7301");
}

TEST(DnnModelIO, WriterRefusals) {
    LogCapture log;
    // Index out of range: validation fails and nothing is written.
    DnnModel bad = Smallest();
    bad.operators[0].inputs = {3};
    bool ok = true;
    EXPECT_TRUE(Save(bad, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.SingleError(), "Illegal parameter: Input index out of range");

    // No operator at all.
    log.Clear();
    DnnModel empty;
    EXPECT_TRUE(Save(empty, &ok).empty());
    EXPECT_FALSE(ok);

    // A file path for a refused model is not even created.
    const std::string path = ::testing::TempDir() + "kova_modelio_refused.kova";
    std::remove(path.c_str());
    EXPECT_FALSE(bad.SaveBin(path.c_str()));
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
    EXPECT_FALSE(bad.SaveBin(static_cast<const char*>(nullptr)));

    // Custom object with another type ID, and one that cannot be stored.
    DnnModel custom = WithOperator(OperatorOfKind(OperatorKindCustom));
    custom.operators[0].customOp = DnnCustomOperatorPtr(new UnstorableCustomOp());
    custom.operators[0].params.CustomParams.customOpTypeID = 7302;
    log.Clear();
    KvStream::SequentialOutputMem out1, out2;
    EXPECT_FALSE(custom.SaveBin(out1)); // default SaveBin
    custom.operators[0].params.CustomParams.customOpTypeID = 7301;
    EXPECT_FALSE(custom.SaveBin(out2)); // type ID mismatch
}

TEST(DnnModelIO, FileFormsAndLink) {
    DnnOperator::RegisterCustomOp<PayloadCustomOp>();
    LogCapture log;
    DnnModel m;
    m.AddOperand(RW("x"));
    m.AddOperand(RW("y"));
    m.AddOperator(MakeOp(OperatorKindActivation, {0}, {1}));
    m.SetInputsAndOutputs({0}, {1});
    const std::string path = ::testing::TempDir() + "kova_modelio_roundtrip.kova";
    ASSERT_TRUE(m.SaveBin(path.c_str()));
    DnnModel back;
    ASSERT_TRUE(back.LoadBin(path.c_str(), true));
    EXPECT_EQ(back.readWriteOperands[1].producer, 0);
    EXPECT_EQ(Save(back), Save(m));
    std::remove(path.c_str());
    EXPECT_TRUE(log.Errors().empty());
    // Refusals name their cause: the path that cannot be opened, no path.
    EXPECT_FALSE(back.LoadBin(path.c_str(), false));
    EXPECT_FALSE(back.LoadBin(static_cast<const char*>(nullptr), false));
    EXPECT_EQ(log.Errors(),
              (std::vector<std::string>{"Model file refused: cannot open " + path + ": No such file or directory",
                                        "Model file refused: no path"}));
}

// The largest element count any container of `m` was sized to. The reader
// sizes a container from its count before reading the elements, and a failed
// load leaves the failing container at that size: so this shows the largest
// allocation a damaged file asked for.
size_t LargestContainer(const DnnModel& m) {
    size_t largest = 0;
    auto see = [&](size_t n) { largest = std::max(largest, n); };
    auto storage = [&](const CPUStorage& s) { see(s.HasData() ? s.Size() : 0); };
    see(m.name.size());
    see(m.operators.size());
    for (const DnnOperator& op : m.operators) {
        for (size_t n : {op.name.size(), op.weights.size(), op.inputs.size(), op.outputs.size(), op.inLayouts.size(),
                         op.outLayouts.size()}) {
            see(n);
        }
    }
    for (size_t n : {m.inputs.size(), m.outputs.size(), m.inLayouts.size(), m.outLayouts.size(),
                     m.readWriteOperands.size(), m.readOnlyOperands.size()}) {
        see(n);
    }
    for (const DnnReadWriteOperand& o : m.readWriteOperands) {
        see(o.name.size());
        storage(o.tensorParams.quantParams.scales);
        storage(o.tensorParams.quantParams.zeroPoints);
    }
    for (const DnnReadOnlyOperand& o : m.readOnlyOperands) {
        see(o.name.size());
        storage(o.tensorParams.quantParams.scales);
        storage(o.tensorParams.quantParams.zeroPoints);
        storage(o.data);
    }
    return largest;
}

// A damaged file must be refused cleanly: cut at every byte, and with every
// 4-byte window replaced by large counts (the reader bounds counts by the
// bytes left, so none of these can allocate more than the file holds).
// A truncated file is never refused without a word: every cut leaves one
// ERROR line, and the refusal record says where the reader stopped.
TEST(DnnModelIO, TruncatedFilesLeaveOneErrorNamingTheCause) {
    DnnOperator::RegisterCustomOp<PayloadCustomOp>();
    const Bytes good = Save(EveryKindModel());
    ASSERT_FALSE(good.empty());
    for (size_t cut = 1; cut < good.size(); ++cut) {
        LogCapture log;
        KvStream::SequentialInputMem in;
        ASSERT_TRUE(in.Open(good.data(), cut));
        DnnModel m;
        DnnModelReadRefusal refusal;
        ASSERT_FALSE(LoadModelBin(in, m, &refusal)) << cut;
        ASSERT_EQ(log.Errors().size(), 1u) << "cut at " << cut;
        EXPECT_NE(refusal.kind, DnnModelReadRefusal::KindNone) << cut;
        EXPECT_LE(refusal.offset, cut) << cut;
        if (refusal.kind == DnnModelReadRefusal::KindTruncated ||
            refusal.kind == DnnModelReadRefusal::KindCountTooLarge) {
            EXPECT_EQ(log.Errors()[0], "Model file refused: " + refusal.Describe()) << cut;
        }
    }

    // Records and fields as the reader met them. A list's count is checked
    // against the bytes left before its records are read, so a cut inside
    // the smallest file's only operator is refused at the operator count.
    const Bytes small = SmallestBytes();
    const size_t whereKind =
        FindOperator(good, OperatorKindWhere) + 4 + ("op" + std::to_string(OperatorKindWhere)).size();
    const std::string whereText = "model, operator " + std::to_string(OperatorKindWhere) + ", field \"kind\" at byte " +
                                  std::to_string(whereKind) + ": 4 bytes wanted, 2 left (truncated file)";
    const struct {
        const Bytes& file;
        size_t cut;
        DnnModelReadRefusal::EKind kind;
        const char* record;
        int64_t index;
        const char* field;
        uint64_t offset;
        std::string text;
    } cases[] = {
        {small, 6, DnnModelReadRefusal::KindTruncated, "header", -1, "version", 4,
         "header, field \"version\" at byte 4: 4 bytes wanted, 2 left (truncated file)"},
        {small, kFirstOperator + 6, DnnModelReadRefusal::KindCountTooLarge, "model", -1, "operators", 12,
         "model, field \"operators\" at byte 12: count 1 cannot fit in the 6 bytes left (damaged or truncated file)"},
        {good, whereKind + 2, DnnModelReadRefusal::KindTruncated, "operator", OperatorKindWhere, "kind", whereKind,
         whereText},
    };
    for (const auto& c : cases) {
        LogCapture log;
        KvStream::SequentialInputMem in;
        ASSERT_TRUE(in.Open(c.file.data(), c.cut));
        DnnModel m;
        DnnModelReadRefusal refusal;
        EXPECT_FALSE(LoadModelBin(in, m, &refusal));
        EXPECT_EQ(refusal.kind, c.kind) << c.cut;
        EXPECT_STREQ(refusal.record, c.record) << c.cut;
        EXPECT_EQ(refusal.index, c.index) << c.cut;
        EXPECT_STREQ(refusal.field, c.field) << c.cut;
        EXPECT_EQ(refusal.offset, c.offset) << c.cut;
        EXPECT_EQ(refusal.Describe(), c.text) << c.cut;
        EXPECT_EQ(log.SingleError(), "Model file refused: " + c.text) << c.cut;
    }
}

// A file that cannot be opened is named in its refusal, with the cause; a
// FIFO is refused without waiting for a writer, and so is a folder.
TEST(DnnModelIO, MissingFileIsNamed) {
    const std::string path = ::testing::TempDir() + "kova_no_such_model.kova";
    const std::string fifo = ::testing::TempDir() + "kova_model_fifo.kova";
    std::remove(path.c_str());
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string cause;
    } cases[] = {
        {path, "No such file or directory"},
        {fifo, "not a regular file"},
        {::testing::TempDir(), "not a regular file"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        DnnModel m;
        EXPECT_FALSE(m.LoadBin(c.path.c_str(), false));
        EXPECT_EQ(log.SingleError(), "Model file refused: cannot open " + c.path + ": " + c.cause);
    }
    std::remove(fifo.c_str());
}

TEST(DnnModelIO, DamagedFilesAreRefusedCleanly) {
    DnnOperator::RegisterCustomOp<PayloadCustomOp>();
    const Bytes good = Save(EveryKindModel());
    ASSERT_FALSE(good.empty());
    LogCapture log;
    for (size_t cut = 0; cut < good.size(); ++cut) {
        DnnModel m;
        EXPECT_FALSE(Load(Bytes(good.begin(), good.begin() + cut), m)) << cut;
    }
    const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000000u, 9};
    for (size_t at = 0; at + 4 <= good.size(); at += 1) {
        for (uint32_t v : values) {
            Bytes b = good;
            std::memcpy(&b[at], &v, 4);
            DnnModel m;
            Load(b, m); // may or may not load; must not crash or over-allocate
            ASSERT_LE(LargestContainer(m), b.size()) << "count " << v << " at " << at;
        }
    }
}

// What a file stores for its shapes must be what its operators give: the
// demo's network with one byte changed as found in hostile files (an output
// far larger than stored, which runs would then allocate and compute) is
// refused at load, naming the operator and both shapes; so is an input
// dimension below 1. The network itself loads, and so does a file that
// stores no shapes for its operators' outputs: they take the inferred ones.
TEST(DnnModelIO, StoredShapesAreCheckedAgainstTheOperators) {
    const auto loadLinked = [](const Bytes& bytes, DnnModel& m) {
        KvStream::SequentialInputMem in;
        return !bytes.empty() && in.Open(bytes.data(), bytes.size()) && m.LoadBin(in, true);
    };
    LogCapture log;
    {
        DnnModel m;
        ASSERT_TRUE(loadLinked(Save(test::SuperResolutionNet()), m));
        EXPECT_TRUE(log.Errors().empty());
    }
    const struct {
        test::SuperResolutionFlip flip;
        const char* error;
    } flips[] = {
        {test::SuperResolutionFlip::Up2Dilation,
         "Model file refused: operator \"up2\" (Conv2DTranspose) gives its output \"upscaled\" the shape "
         "(1,1,262400,256) from its parameters, but the file stores (1,1,256,256)"},
        {test::SuperResolutionFlip::Up2Stride,
         "Model file refused: operator \"up2\" (Conv2DTranspose) gives its output \"upscaled\" the shape "
         "(1,1,2081024,256) from its parameters, but the file stores (1,1,256,256)"},
        {test::SuperResolutionFlip::InputBatch,
         "Model file refused: operator \"cast\" (Cast) gives its output \"pixels\" the shape (2049,1,64,64) from "
         "its parameters, but the file stores (1,1,64,64)"},
    };
    for (const auto& f : flips) {
        const Bytes bytes = test::SuperResolutionFileWith(f.flip);
        ASSERT_FALSE(bytes.empty()) << "not a one-byte change: " << f.error;
        log.Clear();
        DnnModel m;
        EXPECT_FALSE(loadLinked(bytes, m));
        EXPECT_EQ(log.SingleError(), f.error);
        // Read without linking, the file is the reader's alone: it loads.
        DnnModel unlinked;
        EXPECT_TRUE(Load(bytes, unlinked));
    }
    {
        DnnModel net = test::SuperResolutionNet();
        const Shape upscaled = net.readWriteOperands[4].tensorParams.logicShape;
        for (size_t i = 1; i < net.readWriteOperands.size(); ++i) net.readWriteOperands[i].tensorParams.logicShape = {};
        log.Clear();
        DnnModel m;
        ASSERT_TRUE(loadLinked(Save(net), m));
        EXPECT_TRUE(log.Errors().empty());
        EXPECT_EQ(m.readWriteOperands[4].tensorParams.logicShape, upscaled);
        EXPECT_EQ(m.readWriteOperands[2].tensorParams.logicShape, (Shape{1, 8, 64, 64}));
    }
    {
        // An unnamed operator is named by its index.
        DnnModel net = test::SuperResolutionNet();
        net.operators[3].name.clear();
        net.operators[3].params.Conv2DTransposeParams.filter2DParams.height.stride = 16386;
        log.Clear();
        DnnModel m;
        EXPECT_FALSE(loadLinked(Save(net), m));
        EXPECT_EQ(log.SingleError(), "Model file refused: operator 3 (Conv2DTranspose) gives its output \"upscaled\" "
                                     "the shape (1,1,2081024,256) from its parameters, but the file stores (1,1,256,256)");
    }
    for (const int dimension : {0, -64}) {
        DnnModel net = test::SuperResolutionNet();
        net.readWriteOperands[size_t(net.inputs[0])].tensorParams.logicShape[2] = dimension;
        log.Clear();
        DnnModel m;
        EXPECT_FALSE(loadLinked(Save(net), m));
        EXPECT_EQ(log.SingleError(), "Model file refused: input \"image\" has the dimension " +
                                         std::to_string(dimension) + " at axis 2 of its shape (1,1," +
                                         std::to_string(dimension) + ",64) (every dimension must be at least 1)");
    }
}

} // namespace dnn_model_iotest
} // namespace dnn
} // namespace kova
