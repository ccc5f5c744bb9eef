// Model utilities: physical layout deduction for the model's inputs, outputs
// and read-write operands, layout requirements per operator, tuning tables
// by device model, the weight passes' choice of operands, name maps, name
// normalisation and the list of used operator kinds.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "DnnTestGraph.h"
#include "DnnTestLog.h"
#include "Foundation/RCI/KvRciDeviceModel.h"

namespace kova {
namespace dnn {
namespace dnn_model_utilities_test {

using test::LogCapture;
using test::MakeOp;
using Layouts = DnnPhyscLayouts::List;

// A default-constructed layout; the expectations below use it for an operand whose consumer or
// producer gives no layout.
const DnnPhyscLayout kNone;
// Three fp32 CPU layouts that differ only in tensor layout kind, so each expectation shows which
// operator position a layout was read from.
const DnnPhyscLayout kNCHW(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32);
const DnnPhyscLayout kNHWC(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32);
const DnnPhyscLayout kNCW(TensorLayoutKindNCW, DeviceKindCPU, StorageDataKindFloat32);

// Takes the operator by value and returns it with its per-position input and output layout lists
// replaced, so an operator and its layouts can be built inline inside a case table.
DnnOperator WithLayouts(DnnOperator op, Layouts in, Layouts out) {
    op.inLayouts = std::move(in);
    op.outLayouts = std::move(out);
    return op;
}

// `operandCount` unnamed fp32 operands, the given operators, linked.
DnnModel Linked(int operandCount, std::vector<DnnOperator> ops, std::vector<int> inputs, std::vector<int> outputs) {
    // Each operand gets only an fp32 data kind; the refusal cases later overwrite the producer and
    // consumer fields that the link below sets up.
    DnnModel m;
    m.readWriteOperands.resize(operandCount);
    for (DnnReadWriteOperand& operand : m.readWriteOperands) operand.tensorParams.dataKind = StorageDataKindFloat32;
    m.operators = std::move(ops);
    m.inputs = std::move(inputs);
    m.outputs = std::move(outputs);
    // EXPECT_TRUE is non-fatal, so a failed link is recorded and the model is still returned to
    // the caller.
    EXPECT_TRUE(m.GraphRef().Link(false));
    return m;
}

TEST(DnnModelLayouts, DeduceModelInputOutputLayouts) {
    // Each case pairs a linked model with the full input and output layout lists the deduction
    // must produce.
    struct Case {
        const char* name;
        DnnModel model;
        Layouts in;
        Layouts out;
    };
    const int act = OperatorKindActivation;
    const int bin = OperatorKindBinary;
    // Inputs take the layout their consumer reads at the operand's position, and outputs take the
    // layout their producer writes. When every input comes out equal the list collapses to one
    // entry: case one reads 0, 1 and 2 as NCHW and expects {kNCHW}, while case two reads input 2
    // as NHWC, so all three entries stay. The last case keeps {kNCHW, kNone} because the input
    // without a consumer differs from the other input.
    const std::vector<Case> cases = {
        // Three inputs read in NCHW by their consumers: one entry says it all.
        {"equal layouts collapse",
         Linked(6,
                {WithLayouts(MakeOp(bin, {0, 1}, {3}), {kNCHW}, {kNCHW}),
                 WithLayouts(MakeOp(bin, {3, 2}, {4}), {kNCHW, kNCHW}, {kNCHW}),
                 WithLayouts(MakeOp(act, {4}, {5}), {kNCHW}, {kNCHW})},
                {0, 1, 2}, {5}),
         {kNCHW},
         {kNCHW}},
        {"one input in another layout keeps one entry per input",
         Linked(6,
                {WithLayouts(MakeOp(bin, {0, 1}, {3}), {kNCHW}, {kNCHW}),
                 WithLayouts(MakeOp(bin, {3, 2}, {4}), {kNCHW, kNHWC}, {kNCHW}),
                 WithLayouts(MakeOp(act, {4}, {5}), {kNCHW}, {kNCHW})},
                {0, 1, 2}, {5}),
         {kNCHW, kNCHW, kNHWC},
         {kNCHW}},
        // The first consumer has no layout; the second one decides.
        {"first consumer without layout",
         Linked(3, {WithLayouts(MakeOp(act, {0}, {1}), {}, {}), WithLayouts(MakeOp(act, {0}, {2}), {kNCW}, {kNCW})},
                {0}, {1, 2}),
         {kNCW},
         {kNone, kNCW}},
        // Operand 0 is read as the second input of its consumer.
        {"position of the operand in the consumer",
         Linked(3, {WithLayouts(MakeOp(bin, {1, 0}, {2}), {kNHWC, kNCHW}, {kNCW})}, {1, 0}, {2}),
         {kNHWC, kNCHW},
         {kNCW}},
        // An output that is a model input takes that input's deduced layout.
        {"output that is a model input",
         Linked(2, {WithLayouts(MakeOp(act, {0}, {1}), {kNHWC}, {kNCHW})}, {0}, {1, 0}),
         {kNHWC},
         {kNCHW, kNHWC}},
        {"input without consumer",
         Linked(3, {WithLayouts(MakeOp(act, {0}, {1}), {kNCHW}, {kNCHW})}, {0, 2}, {1}),
         {kNCHW, kNone},
         {kNCHW}},
    };
    // Each case runs under its name in SCOPED_TRACE, so a failure names the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the cases are const and the deduction writes the model's layout lists.
        DnnModel m = c.model;
        m.inLayouts = {kNCW, kNCW, kNCW, kNCW}; // replaced, never extended
        // ASSERT returns from the whole test, so a refused deduction also skips the remaining
        // cases.
        ASSERT_TRUE(m.DeducePhyscLayoutsForModelInputOutputs());
        EXPECT_EQ(m.inLayouts, c.in);
        EXPECT_EQ(m.outLayouts, c.out);
    }
}

TEST(DnnModelLayouts, DeduceModelInputOutputLayoutsRefusals) {
    const int act = OperatorKindActivation;
    struct Case {
        const char* name;
        // A plain function pointer, so each edit lambda must capture nothing and can work only on
        // the model it is given.
        void (*edit)(DnnModel&);
    };
    const std::vector<Case> cases = {
        {"consumer that names no operator", [](DnnModel& m) { m.readWriteOperands[0].consumers = {4}; }},
        {"consumer that does not read the operand",
         [](DnnModel& m) {
             // Operator 0 reads only operand 0, so listing it as operand 2's consumer is a
             // mismatch; appending 2 to the model inputs makes the deduction visit that operand.
             m.readWriteOperands[2].consumers = {0};
             m.inputs.push_back(2);
         }},
        {"input layout list too short for the operand's position",
         [](DnnModel& m) {
             // Operand 0 is now read at position 2, while the layout list has entries for
             // positions 0 and 1 only.
             m.operators[0].inputs = {2, 2, 0};
             m.operators[0].inLayouts = {kNone, kNone};
         }},
        {"output without producer", [](DnnModel& m) { m.readWriteOperands[1].producer = -1; }},
        {"output layout list too short",
         [](DnnModel& m) {
             // Model output 1 is now written at position 2, past the two-entry output layout list.
             m.operators[0].outputs = {3, 4, 1};
             m.operators[0].outLayouts = {kNCHW, kNCHW};
         }},
        {"model input out of range", [](DnnModel& m) { m.inputs = {9}; }},
        {"model output out of range", [](DnnModel& m) { m.outputs = {-1}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh base model per case keeps one case's edit from leaking into the next.
        DnnModel m = Linked(5, {WithLayouts(MakeOp(act, {0}, {1}), {kNCHW}, {kNCHW})}, {0}, {1});
        c.edit(m);
        EXPECT_FALSE(m.DeducePhyscLayoutsForModelInputOutputs());
    }
    // A default model with no operands, operators, inputs or outputs is refused as well, instead
    // of yielding empty layout lists.
    EXPECT_FALSE(DnnModel().DeducePhyscLayoutsForModelInputOutputs());
}

TEST(DnnModelLayouts, DeduceReadWriteOperandLayouts) {
    const int act = OperatorKindActivation;
    // Operator 1 reads operands 1 and 0 with no input layouts and writes operands 2 and 3 with two
    // different output layouts.
    DnnModel m =
        Linked(4,
               {WithLayouts(MakeOp(act, {0}, {1}), {kNCHW}, {kNHWC}),
                WithLayouts(MakeOp(act, {1, 0}, {2, 3}), {}, {kNCW, DnnPhyscLayout(TensorLayoutKindNCW, 8, 0)})},
               {0}, {2, 3});
    // Every operand starts with int8 and zero layout and device kinds, so the check can tell which
    // fields the deduction overwrote.
    for (DnnReadWriteOperand& operand : m.readWriteOperands) {
        operand.physcLayout = DnnPhyscLayout(0, 0, StorageDataKindInt8);
    }
    // The model input layout carries fp16, yet operand 0 is expected to stay int8.
    m.inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat16)};
    // The argument lists the operators whose outputs get layouts. Only operator 1 is listed, so
    // operands 2 and 3 take its output layouts by position, operand 0 gets the NCHW CPU kinds of
    // the model input layout, and operand 1, written by operator 0, keeps its preset.
    ASSERT_TRUE(m.DeducePhyscLayoutsForReadWriteOperands({1}));
    // Layout and device kinds are taken; the operand keeps its data kind.
    const std::vector<DnnPhyscLayout> expected = {
        DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindInt8),
        DnnPhyscLayout(0, 0, StorageDataKindInt8), // operator 0 is not in the order
        DnnPhyscLayout(TensorLayoutKindNCW, DeviceKindCPU, StorageDataKindInt8),
        DnnPhyscLayout(TensorLayoutKindNCW, 8, StorageDataKindInt8)};
    // The streamed index names the operand when one comparison fails.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(m.readWriteOperands[i].physcLayout, expected[i]) << i;

    EXPECT_TRUE(m.DeducePhyscLayoutsForReadWriteOperands({}));
    // Operator index 2 lies past the model's two operators, so this order is refused.
    EXPECT_FALSE(m.DeducePhyscLayoutsForReadWriteOperands({2}));
    // Three output layouts for two outputs: an output layout list whose length differs from the
    // operator's outputs is refused.
    m.operators[1].outLayouts = {kNCW, kNCW, kNCW};
    EXPECT_FALSE(m.DeducePhyscLayoutsForReadWriteOperands({1}));
    // Two model input layouts for one model input. The empty order keeps operator 1's oversized
    // list out of play, so this refusal comes from the input list alone.
    m.inLayouts = {kNCW, kNCW};
    EXPECT_FALSE(m.DeducePhyscLayoutsForReadWriteOperands({}));
}

TEST(DnnModelLayouts, LayoutRequirementsPerOperator) {
    // Builds an operator reading operand 0 and writing operand 1, whose own CPU physical layout
    // has the given layout and data kinds.
    auto op = [](int kind, int layoutKind, int dataKind) {
        DnnOperator o = MakeOp(kind, {0}, {1});
        o.physcLayout = DnnPhyscLayout(layoutKind, DeviceKindCPU, dataKind);
        return o;
    };
    const DnnPhyscLayout floatLayout(TensorLayoutKindNHWC, DeviceKindCPU, 0);
    const DnnPhyscLayout int8Layout(TensorLayoutKindNHWCc4, DeviceKindCPU, StorageDataKindInt8);
    const DnnPhyscLayout softmaxLayout(TensorLayoutKindNCHW, DeviceKindCPU, 0);
    // As the expectations show, the second argument is the requirement for float operators and the
    // third the one for s8 operators. The map gives per-kind layouts that win over the data kind,
    // as the int8 Softmax operator shows. Results keep the requirement's own data kind 0 instead
    // of taking the operator's.
    DnnLayoutRequirements req(DnnPhyscLayout(), floatLayout, int8Layout, {{OperatorKindSoftmax, softmaxLayout}});
    const std::vector<DnnOperator> ops = {
        op(OperatorKindActivation, 0, StorageDataKindFloat32),                   // float, own layout undecided
        op(OperatorKindActivation, TensorLayoutKindNCW, StorageDataKindFloat32), // NHWC adapted to rank 3
        op(OperatorKindConv2D, TensorLayoutKindNCHW, StorageDataKindInt8),       // s8
        op(OperatorKindSoftmax, TensorLayoutKindNCDHW, StorageDataKindInt8),     // override, adapted to rank 5
    };
    // Initialize fills opLayouts with one requirement per operator, in operator order, and sets
    // initialized.
    ASSERT_TRUE(req.Initialize(ops));
    EXPECT_TRUE(req.initialized);
    // Adaptation changes only the rank of the chosen layout. NHWC against the rank-3 NCW operator
    // becomes NWC, and the NCHW override against the rank-5 NCDHW operator becomes NCDHW.
    const std::vector<DnnPhyscLayout> expected = {floatLayout, DnnPhyscLayout(TensorLayoutKindNWC, DeviceKindCPU, 0),
                                                  int8Layout, DnnPhyscLayout(TensorLayoutKindNCDHW, DeviceKindCPU, 0)};
    EXPECT_EQ(req.opLayouts, expected);
    // Initialised requirements stay as they are for as many operators, and
    // are refused for another count.
    req.opLayouts[0] = kNCW;
    // Four operators again: the call returns true without recomputing, so the hand-written kNCW is
    // still there.
    EXPECT_TRUE(req.Initialize(ops));
    EXPECT_EQ(req.opLayouts[0], kNCW);
    // A one-operator list no longer matches the four stored requirements, so the call fails and
    // clears initialized.
    EXPECT_FALSE(req.Initialize({ops[0]}));
    EXPECT_FALSE(req.initialized);

    // A blocked layout has no rank-5 form.
    DnnLayoutRequirements blocked(DnnPhyscLayout(), DnnPhyscLayout(TensorLayoutKindNCHWcB, DeviceKindCPU, 0),
                                  DnnPhyscLayout(), {});
    // Collects the error that the refused Initialize logs, so the test can check it is the only
    // one.
    LogCapture log;
    // The operator's own layout is rank 5 (NCDHW), and the NCHWcB float requirement cannot be
    // adapted to that rank.
    EXPECT_FALSE(blocked.Initialize({op(OperatorKindActivation, TensorLayoutKindNCDHW, StorageDataKindFloat32)}));
    EXPECT_FALSE(blocked.initialized);
    EXPECT_EQ(log.SingleError(), "No layout defined for dimension: 5");
}

// Captures VERBOSE lines of the calling thread.
class VerboseCapture : public KvLogging::Logger {
public:
    // The constructor installs this object as the verbose logger and the destructor resets it, so
    // each instance sees only the lines logged during its own lifetime.
    VerboseCapture() : Logger(KvLogging::LogSeverityVerbose) {
        KvLogging::SetLogger(KvLogging::LogSeverityVerbose, this);
    }
    ~VerboseCapture() override { KvLogging::ResetLogger(KvLogging::LogSeverityVerbose); }
    // Drops one trailing newline so each stored line compares against the bare message; the bool
    // argument is ignored.
    void Write(const char* text, bool) override {
        std::string s = text;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        lines.push_back(s);
    }
    void Flush() override {}
    // Verbose lines in the order they were written.
    std::vector<std::string> lines;
};

// A table with one empty parameter tree under the tag, so two such tables compare equal exactly
// when their tags match.
KvTuning::TuningTable TableNamed(const char* tag) {
    KvTuning::TuningTable t;
    t.table[tag] = KvTuning::TuningParamsTree();
    return t;
}

// Only arch, major and minor are set; every other device-model field keeps its default.
rci::RciDeviceModel Device(rci::ERciDeviceArch arch, uint16_t major, uint16_t minor = 0) {
    rci::RciDeviceModel d;
    d.arch = arch;
    d.major = major;
    d.minor = minor;
    return d;
}

TEST(DnnModelTuning, TablesByDeviceModel) {
    DnnModel m;
    ASSERT_TRUE(m.SaveTuningTableFrom(TableNamed("A2"), DeviceKindMetal, Device(rci::AppleCustomA, 2, 7)));
    ASSERT_TRUE(m.SaveTuningTableFrom(TableNamed("A5"), DeviceKindMetal, Device(rci::AppleCustomA, 5)));
    // Three saves give three keys. The count check below builds a key as the architecture shifted
    // up 32 bits OR'ed with the major shifted up 16, leaving the low 16 bits zero, and finds the
    // 2.7 table under it.
    ASSERT_TRUE(m.SaveTuningTableFrom(TableNamed("AX1"), DeviceKindMetal, Device(rci::AppleCustomAX, 1)));
    // The minor version is not part of the key.
    EXPECT_EQ(m.tuningTablesForMtl.count(uint64_t(rci::AppleCustomA) << 32 | 2u << 16), 1u);

    struct Case {
        const char* name;
        int deviceKind;
        rci::RciDeviceModel device;
        const char* table; // nullptr: emptied
    };
    // A lookup takes the exact key, or else the next key above it, and uses that only if it has
    // the same architecture. Major 3 lies between the A2 and A5 keys and gets A5, major 1 lies
    // below A2 and gets A2, and major 6 finds no AppleCustomA key above it.
    const std::vector<Case> cases = {
        {"exact major", DeviceKindMetal, Device(rci::AppleCustomA, 5), "A5"},
        {"minor differs", DeviceKindMetal, Device(rci::AppleCustomA, 2, 1), "A2"},
        {"next higher major", DeviceKindMetal, Device(rci::AppleCustomA, 3), "A5"},
        {"lower major than every table", DeviceKindMetal, Device(rci::AppleCustomA, 1), "A2"},
        // Beyond the highest major of its architecture the next key belongs
        // to another architecture: nothing fits.
        {"higher major than every table", DeviceKindMetal, Device(rci::AppleCustomA, 6), nullptr},
        {"architecture without tables", DeviceKindMetal, Device(rci::AppleCustomM, 1), nullptr},
        {"not Metal", DeviceKindCPU, Device(rci::AppleCustomA, 5), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Prefilled with a stale tag, so an emptied table can be told apart from an untouched one.
        KvTuning::TuningTable out = TableNamed("stale");
        VerboseCapture verbose;
        // Loading reports success even when no table fits; a miss shows only as an empty table.
        EXPECT_TRUE(m.LoadTuningTableTo(out, c.deviceKind, c.device));
        if (c.table) {
            EXPECT_EQ(out, TableNamed(c.table));
            ASSERT_EQ(verbose.lines.size(), 1u);
            // The log names the major of the table found, not the one asked for: the minor-differs
            // and lower-major cases expect 2, and the next-higher case expects 5.
            const std::string major = std::strcmp(c.table, "A5") == 0 ? "5" : "2";
            EXPECT_EQ(verbose.lines[0], "Load tuning table for AppleCustomA: " + major);
        } else {
            // The stale entry is removed and nothing is logged.
            EXPECT_TRUE(out.table.empty());
            EXPECT_TRUE(verbose.lines.empty());
        }
    }

    // Saving replaces the table of the same key; other device kinds store nothing.
    VerboseCapture verbose;
    // Minor 3 is dropped from the key, so this overwrites the A5 table instead of adding a fourth
    // entry.
    ASSERT_TRUE(m.SaveTuningTableFrom(TableNamed("A5b"), DeviceKindMetal, Device(rci::AppleCustomA, 5, 3)));
    EXPECT_EQ(verbose.lines, std::vector<std::string>{"Save tuning table for AppleCustomA: 5"});
    EXPECT_EQ(m.tuningTablesForMtl.size(), 3u);
    KvTuning::TuningTable out;
    // Major 4 has no exact key, and the next key above it is A5, which now holds A5b.
    EXPECT_TRUE(m.LoadTuningTableTo(out, DeviceKindMetal, Device(rci::AppleCustomA, 4)));
    EXPECT_EQ(out, TableNamed("A5b"));
    // Saving for the CPU still returns true but changes none of the per-device maps.
    EXPECT_TRUE(m.SaveTuningTableFrom(TableNamed("cpu"), DeviceKindCPU, Device(rci::AppleCustomM, 1)));
    EXPECT_EQ(m.tuningTablesForMtl.size(), 3u);
    EXPECT_TRUE(m.tuningTablesForCuda.empty() && m.tuningTablesForOcl.empty() && m.tuningTablesForRci.empty());
}

// An s8 weight of four values quantised per tensor (scale 0.5, zero point 1).
DnnReadOnlyOperand QuantizedS8(const std::vector<int8_t>& values) {
    DnnReadOnlyOperand w;
    w.tensorParams.dataKind = StorageDataKindInt8;
    w.tensorParams.isQuantized = 1;
    // A one-dimensional logic shape whose only extent is the number of values.
    w.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{static_cast<int>(values.size())};
    DnnQuantParams& q = w.tensorParams.quantParams;
    // An 8-bit full range with a single scale and zero point makes the quantisation per tensor.
    q.range.bitDepth = 8;
    q.range.fullRange = 1;
    q.numScaleAndZeroPoints = 1;
    // Four bytes hold the one float scale.
    EXPECT_TRUE(q.scales.Create(4, 64));
    EXPECT_TRUE(q.zeroPoints.Create(1, 64));
    q.ScalesData()[0] = 0.5f;
    q.ZeroPointsData()[0] = 1;
    EXPECT_TRUE(w.data.Create(values.size(), 64));
    // int8 values are one byte each, so the byte count equals the value count.
    std::memcpy(w.data.Data(), values.data(), values.size());
    return w;
}

TEST(DnnModelWeights, DequantizeOnlyWeightsOfOneFloatConsumer) {
    DnnModel m;
    m.readWriteOperands.resize(4);
    const std::vector<int8_t> values = {-128, -1, 1, 127};
    for (int i = 0; i < 4; ++i) m.readOnlyOperands.push_back(QuantizedS8(values));
    // Operand 3 keeps its s8 data but is marked as not quantised.
    m.readOnlyOperands[3].tensorParams.isQuantized = 0;
    // The fourth list names read-only operands: the float operator reads 0, 1 and 3, and the s8
    // operator reads 1 and 2.
    DnnOperator floatOp = MakeOp(OperatorKindBinary, {0}, {1}, {0, 1, 3});
    floatOp.physcLayout.dataKind = StorageDataKindFloat32;
    DnnOperator int8Op = MakeOp(OperatorKindBinary, {1}, {2}, {1, 2});
    int8Op.physcLayout.dataKind = StorageDataKindInt8;
    m.operators = {floatOp, int8Op};
    // Fills each read-only operand's consumers from the operators' lists; the dequantize pass
    // reads them.
    ASSERT_TRUE(m.GraphRef().LinkForReadOnlyOperands());
    ASSERT_TRUE(m.ApplyDequantizeOnReadOnlyOperands());
    // 0: one float consumer -> fp32 (q - zp) * scale; 1: two consumers;
    // 2: an s8 consumer; 3: not quantised.
    ASSERT_EQ(m.readOnlyOperands[0].tensorParams.dataKind, StorageDataKindFloat32);
    const float* dequantized = static_cast<const float*>(m.readOnlyOperands[0].data.Data());
    // With zero point 1 and scale 0.5, -128 becomes -64.5, -1 becomes -1, 1 becomes 0 and 127
    // becomes 63.
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(dequantized[i], (values[i] - 1) * 0.5f) << i;
    for (int i = 1; i < 4; ++i) EXPECT_EQ(m.readOnlyOperands[i].tensorParams.dataKind, StorageDataKindInt8) << i;

    // There is no operator 5 among the two operators, so the pass refuses the model.
    m.readOnlyOperands[1].consumers = {5};
    EXPECT_FALSE(m.ApplyDequantizeOnReadOnlyOperands());
}

TEST(DnnModelWeights, FakeQuantizeOnlyQuantisedFp32Weights) {
    DnnModel m;
    DnnReadOnlyOperand w = QuantizedS8({0, 0, 0, 0});
    // The record keeps its per-tensor quantisation (scale 0.5, zero point 1) but now states fp32
    // data.
    w.tensorParams.dataKind = StorageDataKindFloat32;
    // Replaces the four-byte buffer with 16 bytes for four floats.
    ASSERT_TRUE(w.data.Create(16, 64));
    const float in[4] = {-1.2f, 0.26f, 0.74f, 100.f};
    std::memcpy(w.data.Data(), in, sizeof(in));
    m.readOnlyOperands.push_back(w);
    // An fp32 operand without quantisation, which the pass must leave unchanged byte for byte.
    DnnReadOnlyOperand plain;
    plain.tensorParams.dataKind = StorageDataKindFloat32;
    plain.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{4};
    ASSERT_TRUE(plain.data.Create(16, 64));
    std::memcpy(plain.data.Data(), in, sizeof(in));
    m.readOnlyOperands.push_back(plain);
    ASSERT_TRUE(m.ApplyFakeQuantizeOnReadOnlyOperands());
    // round(x / 0.5) + 1 clamped to [-128, 127], back as (q - 1) * 0.5.
    const float expected[4] = {-1.0f, 0.5f, 0.5f, 63.0f};
    // Traced: -1.2 / 0.5 = -2.4 rounds to -2, plus 1 gives -1, back to -1.0. 0.26 gives 0.52, then
    // 1, then 2, then 0.5. 0.74 gives 1.48, then 1, then 2, then 0.5. 100 gives 200, then 201,
    // clamped to 127, back to 63.0.
    const float* out = static_cast<const float*>(m.readOnlyOperands[0].data.Data());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    // The operand comes out as plain fp32 with its quantisation flag cleared.
    EXPECT_EQ(m.readOnlyOperands[0].tensorParams.isQuantized, 0);
    EXPECT_EQ(std::memcmp(m.readOnlyOperands[1].data.Data(), in, sizeof(in)), 0);
}

TEST(DnnModelNames, IndirectIndexMap) {
    DnnModel m;
    // Eight operands named t0 to t7; then operand 3 is left unnamed and operand 5 also takes t7,
    // which gives one duplicate name.
    m.readWriteOperands.resize(8);
    for (int i = 0; i < 8; ++i) m.readWriteOperands[i].name = "t" + std::to_string(i);
    m.readWriteOperands[3].name.clear();
    m.readWriteOperands[5].name = "t7";
    struct Case {
        std::vector<int> indices;
        bool result;
        std::map<std::string, int> map;
    };
    // An index outside the operands returns false and keeps the entries added before it, so {0, 8,
    // 1} stops at 8 holding only t0. An empty list stands for every operand in order, so operand
    // 5's t7 entry is overwritten by operand 7 at position 7, and no t5 entry appears.
    const std::vector<Case> cases = {
        // Positions, not operand indices; an unnamed operand under its position.
        {{7, 3}, true, {{"t7", 0}, {"1", 1}}},
        // A repeated name keeps the last position.
        {{7, 5, 0}, true, {{"t7", 1}, {"t0", 2}}},
        {{0, 8, 1}, false, {{"t0", 0}}},
        {{-1}, false, {}},
        {{}, true, {{"t0", 0}, {"t1", 1}, {"t2", 2}, {"3", 3}, {"t4", 4}, {"t6", 6}, {"t7", 7}}},
    };
    for (const Case& c : cases) {
        // The stale entry checks that the map is cleared before it is filled.
        std::map<std::string, int> out = {{"stale", 9}};
        EXPECT_EQ(m.BuildIndirectIndexMap(out, c.indices), c.result);
        EXPECT_EQ(out, c.map);
    }
}

TEST(DnnModelNames, NormalizeNameStrings) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Every byte other than letters, digits and underscores becomes one underscore, including the
    // NUL inside the three-byte string.
    const std::vector<Case> cases = {
        {"conv1/weight:0", "conv1_weight_0"}, {"Already_fine_09", "Already_fine_09"},
        {"a.b-c d+e", "a_b_c_d_e"},           {"caf\xc3\xa9", "caf__"}, // every byte of a multi-byte character
        {std::string("x\0y", 3), "x_y"},      {"/", "_"},
    };
    DnnModel m;
    for (const Case& c : cases) {
        // The same name goes to a read-write operand, a read-only operand and an operator, so all
        // three lists are checked alike.
        DnnReadWriteOperand rw;
        rw.name = c.in;
        m.readWriteOperands.push_back(rw);
        DnnReadOnlyOperand ro;
        ro.name = c.in;
        m.readOnlyOperands.push_back(ro);
        DnnOperator op;
        op.name = c.in;
        m.operators.push_back(op);
    }
    // Adds one unnamed entry to each list, at index cases.size().
    m.readWriteOperands.emplace_back();
    m.readOnlyOperands.emplace_back();
    m.operators.emplace_back();
    m.NormalizeNameStrings();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(m.readWriteOperands[i].name, cases[i].out);
        EXPECT_EQ(m.readOnlyOperands[i].name, cases[i].out);
        EXPECT_EQ(m.operators[i].name, cases[i].out);
    }
    // With six cases the unnamed entries sit at index 6 and receive RW_6, RO_6 and Op_6: a prefix
    // per list plus the entry's own index.
    const std::string last = std::to_string(cases.size());
    EXPECT_EQ(m.readWriteOperands.back().name, "RW_" + last);
    EXPECT_EQ(m.readOnlyOperands.back().name, "RO_" + last);
    EXPECT_EQ(m.operators.back().name, "Op_" + last);
    // Names made equal are left equal.
    DnnModel twins;
    // Two names that both normalise to a_b, plus an unnamed third operator.
    twins.operators.resize(3);
    twins.operators[0].name = "a/b";
    twins.operators[1].name = "a:b";
    twins.NormalizeNameStrings();
    EXPECT_EQ(twins.operators[0].name, "a_b");
    EXPECT_EQ(twins.operators[1].name, "a_b");
    // The generated name uses the index within its own list, 2 here.
    EXPECT_EQ(twins.operators[2].name, "Op_2");
}

TEST(DnnModelKinds, CountSelectedOperators) {
    struct Case {
        std::vector<int> kinds;
        uint64_t low;
        uint64_t high;
    };
    // Bit 43 of the low word. Every expected low value includes it, even for a model with no
    // operators.
    const uint64_t relayout = uint64_t(1) << 43;
    // Kind k sets bit k of low for 0 to 63, and bit k - 64 of high for 64 to 127. A repeated kind
    // changes nothing, and kind 43 coincides with the relayout bit.
    const std::vector<Case> cases = {
        {{}, relayout, 0},
        {{OperatorKindConv2D, OperatorKindCumSum}, relayout | uint64_t(1) << 11, 1},
        {{0, 63, 63, 43}, relayout | 1u | uint64_t(1) << 63, 0},
        // Kinds outside the 128 bits are skipped, not shifted out of range.
        {{-1, 127, 128, 1000}, relayout, uint64_t(1) << 63},
    };
    for (const Case& c : cases) {
        DnnModel m;
        for (int kind : c.kinds) m.operators.push_back(MakeOp(kind, {}, {}));
        // Both words start at 7, so the check shows they are overwritten rather than OR'ed into.
        uint64_t low = 7, high = 7;
        m.CountSelectedOperators(low, high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
}

} // namespace dnn_model_utilities_test
} // namespace dnn
} // namespace kova
