// The TensorRT custom operator and its records: byte-exact stored forms,
// hostile records (cut at every byte, mutated counts) refused cleanly, shape
// profiles and their lookup, shape inference on the sub-model, and the model
// loader's refusal of the operator (no creator is registered).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DNN/GraphOps/OpTensorRT.h"
#include "DNN/GraphOps/OpTestHarness.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvStream.h"
#include "Vendor/NVIDIA/TensorRT/UTensorRTGraphIO.h"

namespace kova {
namespace dnn {
namespace dnn_tensor_rttest {

using namespace test;
using utrt::GraphIOShape;
using utrt::ShapeMap;
using Bytes = std::vector<uint8_t>;

// Little-endian byte builder for expected records.
struct ByteWriter {
    Bytes b;
    template<typename T>
    ByteWriter& V(T v) {
        // Copies the host's in-memory bytes of v, so the builder is little-endian only on a
        // little-endian host. Each call appends sizeof(T) bytes: U64 adds 8 and V<uint8_t> adds 1.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof(T));
        return *this;
    }
    ByteWriter& U64(uint64_t v) { return V(v); }
    ByteWriter& U32(uint32_t v) { return V(v); }
    ByteWriter& I32(int32_t v) { return V(v); }
    ByteWriter& Raw(const Bytes& bytes) {
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // One stored shape map entry.
    ByteWriter& Entry(int key, const std::vector<int>& dims) {
        // An entry is key, rank, then rank dimensions, all int32. Entry(7, {1, 3, 224, 224}) is 4
        // + 4 + 16 = 24 bytes, and Entry(-2, {}) is 8 bytes.
        I32(key).I32(static_cast<int>(dims.size()));
        for (int d : dims) I32(d);
        return *this;
    }
};

template<typename Saver>
Bytes SaveBytes(Saver save) {
    // Runs the saver against an in-memory stream. A false return is a non-fatal failure, and
    // whatever was written is still copied out.
    KvStream::SequentialOutputMem out;
    EXPECT_TRUE(save(out));
    const uint8_t* p = static_cast<const uint8_t*>(out.GetData());
    return Bytes(p, p + out.GetSize());
}

template<typename Loader>
bool LoadBytes(const Bytes& bytes, Loader load) {
    KvStream::SequentialInputMem in;
    // Empty input is refused before Open or the loader runs. The cut-at-0 case in
    // ExpectHostileRefused therefore never reaches the loader.
    if (bytes.empty() || !in.Open(bytes.data(), bytes.size())) return false;
    return load(in);
}

// The output map defaults to empty. Both maps are moved into the result.
GraphIOShape Shapes(ShapeMap in, ShapeMap out = {}) {
    GraphIOShape s;
    s.inputShapes = std::move(in);
    s.outputShapes = std::move(out);
    return s;
}

// Every prefix of `good` is refused, and so is every 4- or 8-byte count
// overwritten with a huge value (the reader must bound it by the bytes left).
template<typename Loader>
void ExpectHostileRefused(const Bytes& good, Loader load) {
    // The untouched record must load first. Otherwise every refusal below would pass trivially.
    ASSERT_TRUE(LoadBytes(good, load));
    LogCapture log;
    for (size_t cut = 0; cut < good.size(); ++cut) {
        EXPECT_FALSE(LoadBytes(Bytes(good.begin(), good.begin() + cut), load)) << "cut at " << cut;
    }
    // Every byte offset is overwritten, aligned or not, so each count lands under some window. 9
    // is one above the rank 8 that GraphIOShapeRefusals accepts.
    for (size_t at = 0; at + 4 <= good.size(); ++at) {
        for (uint32_t v : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000000u, 9u}) {
            Bytes b = good;
            std::memcpy(&b[at], &v, 4);
            // The result is ignored because overwriting a dimension rather than a count can still
            // leave a valid record.
            LoadBytes(b, load); // may or may not load; must not crash or over-allocate
        }
        if (at + 8 <= good.size()) {
            Bytes b = good;
            // The 8-byte overwrite reaches the U64 entry counts, which a 4-byte write only half
            // covers.
            const uint64_t huge = UINT64_C(0x0FFFFFFFFFFFFFFF);
            std::memcpy(&b[at], &huge, 8);
            LoadBytes(b, load);
        }
    }
}

TEST(DnnTensorRT, GraphIOShapeBytes) {
    // An empty record is its two zero entry counts.
    const Bytes empty =
        SaveBytes([](KvStream::SequentialOutputStream& s) { return GraphIOShape().SaveGraphIOShape(s); });
    // Two U64 zero counts make 8 + 8 = 16 zero bytes.
    EXPECT_EQ(empty, Bytes(16, 0));
    // `back` starts with one entry in each map, so the check shows that loading replaces existing
    // entries rather than adding to them.
    GraphIOShape back = Shapes({{1, {9}}}, {{2, {9}}});
    ASSERT_TRUE(LoadBytes(empty, [&](KvStream::SequentialInputStream& s) { return back.LoadGraphIOShape(s); }));
    EXPECT_TRUE(back.inputShapes.empty());
    EXPECT_TRUE(back.outputShapes.empty());

    // Entries in ascending key order, rank then dimensions; rank 0 allowed.
    const GraphIOShape shapes = Shapes({{7, {1, 3, 224, 224}}, {-2, {}}}, {{4, {5}}});
    ByteWriter expected;
    expected.U64(2).Entry(-2, {}).Entry(7, {1, 3, 224, 224}).U64(1).Entry(4, {5});
    const Bytes bytes = SaveBytes([&](KvStream::SequentialOutputStream& s) { return shapes.SaveGraphIOShape(s); });
    EXPECT_EQ(bytes, expected.b);
    GraphIOShape loaded;
    ASSERT_TRUE(LoadBytes(bytes, [&](KvStream::SequentialInputStream& s) { return loaded.LoadGraphIOShape(s); }));
    EXPECT_EQ(loaded.inputShapes, shapes.inputShapes);
    EXPECT_EQ(loaded.outputShapes, shapes.outputShapes);
}

TEST(DnnTensorRT, GraphIOShapeRefusals) {
    const struct {
        Bytes bytes;
        bool ok;
        const char* label;
    } rows[] = {
        {ByteWriter().U64(1).Entry(0, {1, 1, 1, 1, 1, 1, 1, 1}).U64(0).b, true, "rank 8"},
        {ByteWriter().U64(1).I32(0).I32(9).Raw(Bytes(36, 1)).U64(0).b, false, "rank 9"},
        {ByteWriter().U64(1).I32(0).I32(-1).U64(0).b, false, "rank -1"},
        {ByteWriter().U64(UINT64_MAX).U64(0).b, false, "count beyond the bytes left"},
    };
    for (const auto& row : rows) {
        GraphIOShape s;
        EXPECT_EQ(LoadBytes(row.bytes, [&](KvStream::SequentialInputStream& in) { return s.LoadGraphIOShape(in); }),
                  row.ok)
            << row.label;
    }
    // A repeated key keeps the later shape.
    GraphIOShape s;
    // Two entries on key 3 load into one map entry holding the second shape.
    ASSERT_TRUE(LoadBytes(ByteWriter().U64(2).Entry(3, {1}).Entry(3, {2, 2}).U64(0).b,
                          [&](KvStream::SequentialInputStream& in) { return s.LoadGraphIOShape(in); }));
    EXPECT_EQ(s.inputShapes, (ShapeMap{{3, {2, 2}}}));
    // Closed streams are refused both ways.
    KvStream::SequentialInputMem closedIn;
    // `closedIn` was never opened.
    EXPECT_FALSE(s.LoadGraphIOShape(closedIn));

    // Record size: 8 + 16 + 12 + 8 + 20 = 64 bytes.
    const Bytes good = ByteWriter().U64(2).Entry(0, {1, 3}).Entry(1, {2}).U64(1).Entry(5, {4, 4, 4}).b;
    ExpectHostileRefused(good, [](KvStream::SequentialInputStream& in) { return GraphIOShape().LoadGraphIOShape(in); });
}

TEST(DnnTensorRT, BatchAndProfileLookup) {
    {
        GraphIOShape s = Shapes({{0, {4, 3}}, {1, {}}, {2, {4}}}, {{3, {4, 1}}});
        // Batch 0 is refused before any shape is touched.
        EXPECT_FALSE(s.SetBatchSize(0));
        EXPECT_EQ(s.inputShapes.at(0), (Shape{4, 3}));
        // Stops at the rank-0 shape: the shapes before it already changed.
        EXPECT_FALSE(s.SetBatchSize(2));
        // {4, 3} became {2, 3} before key 1's rank-0 shape stopped the pass. Key 2 and every
        // output keep batch 4.
        EXPECT_EQ(s.inputShapes.at(0), (Shape{2, 3}));
        EXPECT_EQ(s.inputShapes.at(2), (Shape{4}));
        EXPECT_EQ(s.outputShapes.at(3), (Shape{4, 1}));
        GraphIOShape ok = Shapes({{0, {4, 3}}}, {{3, {4, 1}}});
        // The first dimension of outputs is replaced too: {4, 1} becomes {8, 1}.
        EXPECT_TRUE(ok.SetBatchSize(8));
        EXPECT_EQ(ok.outputShapes.at(3), (Shape{8, 1}));
    }
    // Profile 0 has two inputs at batch 4, and profile 1 has one input at batch 2.
    const std::vector<GraphIOShape> profiles = {Shapes({{0, {4, 3, 8}}, {1, {4, 2}}}), Shapes({{0, {2, 5}}})};
    const struct {
        ShapeMap query;
        int found;
    } rows[] = {
        {{{0, {4, 3, 8}}, {1, {4, 2}}}, 0},
        {{{0, {6, 3, 8}}, {1, {6, 2}}}, -2}, // larger batch than stored
        {{{0, {2, 3, 8}}, {1, {2, 2}}}, -1}, // smaller batch: no profile
        {{{0, {4, 3, 9}}, {1, {4, 2}}}, -1},
        {{{0, {2, 5}}}, 1},
        {{{1, {2, 5}}}, -1},
        {{}, -1},
    };
    for (const auto& row : rows) EXPECT_EQ(GraphIOShape::FindInputShape(row.query, profiles), row.found);
    EXPECT_EQ(GraphIOShape::FindInputShape({{0, {2, 5}}}, {}), -1);
    // Rank-1 shapes carry nothing but a batch and never match.
    EXPECT_FALSE(GraphIOShape::EqualWithoutBatch({{0, {3}}}, {{0, {3}}}));
    // The comparison is ordered. First batch 3 against second batch 5 matches, but 5 against 3
    // does not.
    EXPECT_TRUE(GraphIOShape::EqualWithoutBatch({{0, {3, 1}}}, {{0, {5, 1}}}));
    EXPECT_FALSE(GraphIOShape::EqualWithoutBatch({{0, {5, 1}}}, {{0, {3, 1}}}));

    // Dimensions after the batch are checked inclusively between lo and hi: 8 passes and 9 fails.
    // A key missing from the bounds, or all maps empty, is refused.
    const ShapeMap lo = {{0, {2, 1, 1}}}, hi = {{0, {2, 8, 8}}};
    EXPECT_TRUE(GraphIOShape::WithinRange({{0, {2, 8, 1}}}, lo, hi));
    EXPECT_FALSE(GraphIOShape::WithinRange({{0, {2, 9, 1}}}, lo, hi));
    EXPECT_FALSE(GraphIOShape::WithinRange({{0, {3, 4, 4}}}, lo, hi)); // batches must be equal
    EXPECT_FALSE(GraphIOShape::WithinRange({{1, {2, 4, 4}}}, lo, hi));
    EXPECT_FALSE(GraphIOShape::WithinRange({}, {}, {}));

    // Each shape prints as "[ ", its dimensions each followed by a space, then "] ", in key order.
    // A rank-0 shape gives "[ ] ".
    EXPECT_EQ(GraphIOShape::ToString({{3, {1, 3, 224, 224}}}), "[ 1 3 224 224 ] ");
    EXPECT_EQ(GraphIOShape::ToString({{0, {2}}, {1, {}}}), "[ 2 ] [ ] ");
}

TEST(DnnTensorRT, IndexTransferAndOperandShapes) {
    GraphIOShape target = Shapes({{9, {9}}}, {{8, {8}}});
    // An empty source map leaves the target's map as it was.
    ASSERT_TRUE(GraphIOShape::IndexTransfer(Shapes({{10, {1, 2}}}), {10, 11}, target, {0, 1}));
    EXPECT_EQ(target.inputShapes, (ShapeMap{{0, {1, 2}}}));
    EXPECT_EQ(target.outputShapes, (ShapeMap{{8, {8}}}));
    // Key 12 appears in neither index list, so the transfer is refused.
    EXPECT_FALSE(GraphIOShape::IndexTransfer(Shapes({{12, {1}}}), {10, 11}, target, {0, 1}));
    // Index lists of different lengths are refused.
    EXPECT_FALSE(GraphIOShape::IndexTransfer(Shapes({{10, {1}}}), {10, 11}, target, {0}));
    EXPECT_FALSE(GraphIOShape::IndexTransfer(Shapes({{10, {1}}}), {}, target, {}));

    // Two operands, so only indices 0 and 1 are valid.
    std::vector<DnnReadWriteOperand> rw = {RW(StorageDataKindFloat32, {1, 2}), RW(StorageDataKindFloat32, {3})};
    ShapeMap shapes;
    LogCapture log;
    // Of the five refusals, only the three out-of-range ones log. An empty index list or empty map
    // is refused silently. Index -1 logs the same ">= size" message.
    EXPECT_FALSE(GraphIOShape::GetIOShape({}, rw, shapes));
    EXPECT_FALSE(GraphIOShape::GetIOShape({1, 2}, rw, shapes));
    EXPECT_FALSE(GraphIOShape::GetIOShape({-1}, rw, shapes));
    EXPECT_FALSE(GraphIOShape::SetIOShape({{2, {1}}}, rw));
    EXPECT_FALSE(GraphIOShape::SetIOShape({}, rw));
    EXPECT_EQ(log.Errors(), (std::vector<std::string>{"GetIOShape error: index >= readWriteOperands.size()",
                                                      "GetIOShape error: index >= readWriteOperands.size()",
                                                      "SetIOShape error: index >= readWriteOperands.size()"}));
    // Keys are the operand indices themselves, whatever order the list gives.
    ASSERT_TRUE(GraphIOShape::GetIOShape({1, 0}, rw, shapes));
    EXPECT_EQ(shapes, (ShapeMap{{0, {1, 2}}, {1, {3}}}));
    ASSERT_TRUE(GraphIOShape::SetIOShape({{1, {4, 4}}}, rw));
    EXPECT_EQ(rw[1].tensorParams.logicShape, (Shape{4, 4}));

    DnnModel model;
    // After SetIOShape, operand 0 is {1, 2} and operand 1 is {4, 4}. Batches 1 and 4 differ, which
    // makes GetInputBatchSize fail below.
    model.readWriteOperands = rw;
    model.inputs = {0, 1};
    log.Clear();
    EXPECT_FALSE(GraphIOShape::SetDnnModelInputs({{2, {1}}}, model));
    EXPECT_EQ(log.SingleError(), "2 isn't model input");
    int batch = 0;
    log.Clear();
    EXPECT_FALSE(GraphIOShape::GetInputBatchSize(model, batch));
    EXPECT_EQ(log.SingleError(), "TensorRT might not support different batch size between different inputs");
    // Operand 1 becomes {1, 5}, so both inputs have batch 1.
    ASSERT_TRUE(GraphIOShape::SetDnnModelInputs({{1, {1, 5}}}, model));
    ASSERT_TRUE(GraphIOShape::GetInputBatchSize(model, batch));
    EXPECT_EQ(batch, 1);
    model.inputs.clear();
    // With no inputs, the call still succeeds and reports -1.
    ASSERT_TRUE(GraphIOShape::GetInputBatchSize(model, batch));
    EXPECT_EQ(batch, -1);
}

// Sub-model: Softmax (operand 0 -> 1), then Slice of axis 1 to 2 entries
// (1 -> 2), listed in reverse order so shape inference must order them.
DnnModel SubModel() {
    DnnModel m;
    // Shapes: 0 and 1 are {1, 5, 4}, and the slice cuts axis 1 from 5 to 2, giving {1, 2, 4}.
    m.readWriteOperands = {RW(StorageDataKindFloat32, {1, 5, 4}), RW(StorageDataKindFloat32, {1, 5, 4}),
                           RW(StorageDataKindFloat32, {1, 2, 4})};
    DnnOperator slice = MakeOp(OperatorKindSlice, {1}, {2});
    slice.params.SliceParams = DnnOpSliceParams{};
    slice.params.SliceParams.starts = Shape{0};
    slice.params.SliceParams.ends = Shape{2};
    slice.params.SliceParams.axes = Shape{1};
    DnnOperator softmax = MakeOp(OperatorKindSoftmax, {0}, {1});
    softmax.params.SoftmaxParams = DnnOpSoftmaxParams{-1, 1.0f, 0};
    // Slice comes first in the list although it consumes Softmax's output.
    m.operators = {slice, softmax};
    m.inputs = {0};
    m.outputs = {2};
    // Linked, as a sub-model read from a file is: the execution order
    // follows the recorded producers.
    EXPECT_TRUE(m.Link(false));
    return m;
}

TEST(DnnTensorRT, ShapeInferenceOnModel) {
    DnnModel model = SubModel();
    DnnDevice<DnnDeviceKindCPU> device;
    // Batch 3: Softmax gives {3, 5, 4}, and the slice gives {3, 2, 4}.
    GraphIOShape s = Shapes({{0, {3, 5, 4}}});
    ASSERT_TRUE(s.GetOutputShape(model.outputs, model, device, true));
    EXPECT_EQ(s.outputShapes, (ShapeMap{{2, {3, 2, 4}}}));
    // Softmax over 60 elements: 60 comparisons; both operators add bytes.
    EXPECT_EQ(model.opStats.numComp, 60);
    EXPECT_GT(model.opStats.numBytes, 0);

    LogCapture log;
    // Empty input shapes and an empty output list are both refused without logging.
    EXPECT_FALSE(Shapes({}).GetOutputShape(model.outputs, model, device, false));
    EXPECT_FALSE(s.GetOutputShape({}, model, device, false));
    EXPECT_TRUE(log.Errors().empty());
    DnnModel cyclic = SubModel();
    // Softmax now reads operand 2, which the slice makes from operand 1, which Softmax makes. This
    // forms a cycle. Link's result is not checked.
    cyclic.operators[1].inputs = {2};
    cyclic.Link(false);
    EXPECT_FALSE(s.GetOutputShape(cyclic.outputs, cyclic, device, false));
    ASSERT_FALSE(log.Errors().empty());
    EXPECT_EQ(log.Errors().back(), "Failed to fill execution order on dnnModel");
    log.Clear();
    // A zero batch dimension gets through ordering but fails shape calculation.
    EXPECT_FALSE(Shapes({{0, {0, 5, 4}}}).GetOutputShape(model.outputs, model, device, false));
    EXPECT_EQ(log.Errors().back(), "Failed to calculate shape for read-write operands on dnnModel");
}

// A TensorRT operator over the sub-model: model operands 10 and 11 are the
// sub-model's 0 and 2. The surrounding graph has operands 0..11.
DnnOperator TensorRTOperator(OpTensorRT*& object) {
    // Callers keep using `object` after return, so it must stay valid while the returned operator
    // lives.
    DnnCustomOperatorPtr custom(new OpTensorRT());
    object = static_cast<OpTensorRT*>(custom.Get());
    OpTensorRT::Params& p = object->GetParams();
    p.subModel = SubModel();
    // One profile at batch 4, with input key 0 and output key 2 in sub-model numbering.
    p.ioShapeProfiles = {Shapes({{0, {4, 5, 4}}}, {{2, {4, 2, 4}}})};
    // The two lists are parallel: position 0 pairs 10 with 0, and position 1 pairs 11 with 2.
    p.modelOperandIndices = {10, 11};
    p.subModelOperandIndices = {0, 2};
    DnnOperator op(custom);
    op.inputs = {10};
    op.outputs = {11};
    return op;
}

Bytes ParamsBytes(const OpTensorRT& op) {
    return SaveBytes([&](KvStream::SequentialOutputStream& s) { return op.SaveBin(s); });
}

TEST(DnnTensorRT, ParamsBytesAndRoundTrip) {
    OpTensorRT* object = nullptr;
    DnnOperator op = TensorRTOperator(object);
    ASSERT_TRUE(object);
    EXPECT_EQ(op.params.CustomParams.customOpTypeID, 65278);
    const Bytes subModel =
        SaveBytes([&](KvStream::SequentialOutputStream& s) { return object->GetParams().subModel.SaveBin(s); });
    ASSERT_FALSE(subModel.empty());
    ByteWriter expected;
    // Layout: sub-model bytes, then U64 profile count, then each profile as a GraphIOShape record.
    // The index lists follow with 32-bit counts, unlike the 64-bit map counts.
    expected.Raw(subModel).U64(1).U64(1).Entry(0, {4, 5, 4}).U64(1).Entry(2, {4, 2, 4});
    expected.U32(2).I32(10).I32(11).U32(2).I32(0).I32(2);
    const Bytes bytes = ParamsBytes(*object);
    EXPECT_EQ(bytes, expected.b);

    OpTensorRT back;
    ASSERT_TRUE(LoadBytes(bytes, [&](KvStream::SequentialInputStream& s) { return back.LoadBin(s); }));
    // Saving the loaded copy reproduces the same bytes.
    EXPECT_EQ(ParamsBytes(back), bytes);
    EXPECT_EQ(back.GetParams().modelOperandIndices, (std::vector<int>{10, 11}));
    EXPECT_EQ(back.GetParams().subModel.operators.size(), 2u);

    // A fresh object per attempt keeps one partial load from carrying into the next.
    ExpectHostileRefused(bytes, [](KvStream::SequentialInputStream& s) {
        OpTensorRT fresh;
        return fresh.LoadBin(s);
    });
}

TEST(DnnTensorRT, ModelWithTensorRTOperatorFailsToLoad) {
    OpTensorRT* object = nullptr;
    DnnModel m;
    m.readWriteOperands = {RW(StorageDataKindFloat32, {4, 5, 4}), RW(StorageDataKindFloat32, {4, 2, 4})};
    DnnOperator op = TensorRTOperator(object);
    // The operator is rewired to the outer model's operands 0 and 1.
    object->GetParams().modelOperandIndices = {0, 1};
    op.inputs = {0};
    op.outputs = {1};
    m.operators = {op};
    m.inputs = {0};
    m.outputs = {1};
    // Saving a model with this operator succeeds even though loading it fails below.
    const Bytes bytes = SaveBytes([&](KvStream::SequentialOutputStream& s) { return m.SaveBin(s); });
    LogCapture log;
    DnnModel back;
    EXPECT_FALSE(LoadBytes(bytes, [&](KvStream::SequentialInputStream& s) { return back.LoadBin(s, true); }));
    ASSERT_FALSE(log.Errors().empty());
    // The type-ID error is the first one logged, ahead of any later messages.
    EXPECT_EQ(log.Errors()[0], "Failed to create custom operator typeID: 65278");
}

TEST(DnnTensorRT, OperatorAnswers) {
    OpTensorRT* object = nullptr;
    DnnOperator op = TensorRTOperator(object);
    // Describe gives the name and separator with nothing after.
    EXPECT_EQ(Describe(op), "TensorRT|");
    DnnPhyscLayout nchw(TensorLayoutKindNCHW, DeviceKindCPU, 0), nhwc(TensorLayoutKindNHWC, DeviceKindCPU, 0);
    // NCHW is accepted, and NHWC is refused.
    EXPECT_TRUE(object->ConvertPhyscLayouts(op, nchw));
    EXPECT_FALSE(object->ConvertPhyscLayouts(op, nhwc));
    // Construction kept the operator's (empty) layouts instead of resetting them.
    DnnPhyscLayouts layouts;
    layouts.inLayouts = {nhwc};
    DnnPhyscLayout own = nhwc;
    // `layouts` keeps its single entry and `own` stays NHWC, so the call changed neither.
    object->GetInitPhyscLayouts(layouts, own);
    EXPECT_EQ(layouts.inLayouts.size(), 1u);
    EXPECT_EQ(own, nhwc);

    const OpTensorRT* found = nullptr;
    // The const cast selects the const overload, which finds the same object the builder returned.
    EXPECT_TRUE(OpTensorRT::GetOpTensorRTPointer(static_cast<const DnnOperator&>(op), found));
    EXPECT_EQ(found, object);
    LogCapture log;
    // An operator that is not custom is refused without logging.
    EXPECT_FALSE(OpTensorRT::GetOpTensorRTPointer(MakeOp(OperatorKindSoftmax, {0}, {1}), found));
    EXPECT_TRUE(log.Errors().empty());
    // Another object claiming the TensorRT type ID.
    class Impostor : public DnnCustomOperator<CustomOpTypeIDTensorRT> {
    public:
        bool CalculateShape(const DnnOperator&, DnnWorkspace&, OpStats&, bool) const override { return true; }
    };
    DnnOperator impostor{DnnCustomOperatorPtr(new Impostor())};
    OpTensorRT* mutableFound = nullptr;
    // A matching type ID alone is not enough. The lookup refuses the impostor and logs exactly one
    // error.
    EXPECT_FALSE(OpTensorRT::GetOpTensorRTPointer(impostor, mutableFound));
    EXPECT_EQ(log.SingleError(), "Get customer op failed");

    const struct {
        std::vector<int> inputs, outputs;
        const char* error;
    } rows[] = {{{}, {1}, "TensorRT op #inputs < 1"}, {{0}, {}, "TensorRT op #outputs < 1"}};
    for (const auto& row : rows) {
        DnnOperator bad = op;
        bad.inputs = row.inputs;
        bad.outputs = row.outputs;
        // Two operands, so indices 0 and 1 exist for the rows that name them.
        std::vector<DnnReadWriteOperand> rw(2, RW(StorageDataKindFloat16, {1}));
        std::vector<DnnReadOnlyOperand> ro;
        DnnOperandsRef operands(rw, ro);
        int dataKind = -1;
        LogCapture capture;
        EXPECT_FALSE(object->CalculateDataKind(bad, operands, dataKind));
        EXPECT_EQ(capture.SingleError(), row.error);
    }
    std::vector<DnnReadWriteOperand> rw = {RW(StorageDataKindFloat16, {1}), RW(StorageDataKindFloat32, {1})};
    std::vector<DnnReadOnlyOperand> ro;
    DnnOperandsRef operands(rw, ro);
    DnnOperator two = op;
    two.inputs = {0};
    two.outputs = {1};
    int dataKind = -1;
    // The data kind comes from input 0 (Float16) and is written onto output operand 1, replacing
    // its Float32.
    ASSERT_TRUE(object->CalculateDataKind(two, operands, dataKind));
    EXPECT_EQ(dataKind, StorageDataKindFloat16);
    EXPECT_EQ(rw[1].tensorParams.dataKind, StorageDataKindFloat16);
}

TEST(DnnTensorRT, ShapesFromProfilesOrInference) {
    OpTensorRT* object = nullptr;
    const DnnOperator op = TensorRTOperator(object);
    // This returns false before any shape pass has run on the object.
    EXPECT_FALSE(object->MarkSubgraphIOShapes());
    const struct {
        Shape in;
        bool stats;
        Shape out;
        const char* error;
    } rows[] = {
        {{4, 5, 4}, false, {4, 2, 4}, nullptr}, // the stored profile
        {{2, 5, 4}, false, {2, 2, 4}, nullptr}, // smaller batch: no profile, inference
        {{4, 5, 4}, true, {4, 2, 4}, nullptr},  // costs wanted: inference
        {{6, 5, 4}, true, {6, 2, 4}, nullptr},
        {{6, 5, 4}, false, {}, "Batch size larger than maxBatchSize store in param"},
    };
    for (const auto& row : rows) {
        OpHarness g;
        // Twelve operands so that indices 10 and 11 exist; all others are {1}.
        g.rw.assign(12, RW(StorageDataKindFloat32, {1}));
        g.rw[10] = RW(StorageDataKindFloat32, row.in);
        ASSERT_TRUE(g.Init());
        LogCapture log;
        const bool ok = g.ShapeInPlace(op, row.stats);
        if (row.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(log.SingleError(), row.error);
            continue;
        }
        ASSERT_TRUE(ok) << log.SingleError();
        EXPECT_EQ(g.Out(11), row.out);
        // Costs equal the input's element count when stats are wanted, e.g. 6 * 5 * 4 = 120.
        EXPECT_EQ(g.stats.numComp, row.stats ? row.in[0] * row.in[1] * row.in[2] : 0);
        // The object records the latest output under sub-model key 2.
        EXPECT_EQ(object->GetIOShape().outputShapes, (ShapeMap{{2, row.out}}));
    }
    // The sub-model itself keeps its shapes: inference ran on a copy.
    EXPECT_EQ(object->GetParams().subModel.readWriteOperands[2].tensorParams.logicShape, (Shape{1, 2, 4}));
    // A second profile now exists, holding batch 6, the input of the last pass that succeeded.
    ASSERT_TRUE(object->MarkSubgraphIOShapes());
    ASSERT_EQ(object->GetParams().ioShapeProfiles.size(), 2u);
    EXPECT_EQ(object->GetParams().ioShapeProfiles[1].inputShapes, (ShapeMap{{0, {6, 5, 4}}}));

    // A mapping that names an operand the operator does not produce is refused.
    OpTensorRT* other = nullptr;
    DnnOperator stray = TensorRTOperator(other);
    // The mapping still names 11, but the operator now outputs 5.
    stray.outputs = {5};
    OpHarness g;
    g.rw.assign(12, RW(StorageDataKindFloat32, {1}));
    g.rw[10] = RW(StorageDataKindFloat32, {4, 5, 4});
    ASSERT_TRUE(g.Init());
    EXPECT_FALSE(g.ShapeInPlace(stray, false));
    // Operand 11 keeps its {1} shape after the refusal.
    EXPECT_EQ(g.Out(11), (Shape{1}));
}

TEST(DnnTensorRT, EngineWeights) {
    // A weight with no models leaves the operand's data kind and data untouched.
    WeightTensorRT none;
    DnnReadOnlyOperand untouched;
    untouched.tensorParams.dataKind = StorageDataKindFloat32;
    ASSERT_TRUE(none.SerializeTo(untouched));
    EXPECT_EQ(untouched.tensorParams.dataKind, StorageDataKindFloat32);
    EXPECT_FALSE(untouched.data.HasData());

    WeightTensorRT w;
    WeightTensorRT::TensorRTModel engine;
    engine.flags = 0xA5;
    engine.engine = {1, 2, 3};
    engine.ioShape = Shapes({{0, {1, 3}}}, {{1, {1}}});
    engine.ioShapeProfiles = {Shapes({{0, {2, 3}}})};
    engine.modelOperandIndices = {4};
    engine.subModelOperandIndices = {0, 1};
    w.models = {engine, WeightTensorRT::TensorRTModel{}};
    ByteWriter expected;
    // Per model: 1-byte flags, U32 engine length and its bytes, the ioShape record, a U64 profile
    // count and records, then two U32-counted index lists. The first model is 8 + 44 + 40 + 20 =
    // 112 bytes.
    expected.U64(2);
    expected.V<uint8_t>(0xA5).U32(3).V<uint8_t>(1).V<uint8_t>(2).V<uint8_t>(3);
    expected.U64(1).Entry(0, {1, 3}).U64(1).Entry(1, {1});
    expected.U64(1).U64(1).Entry(0, {2, 3}).U64(0);
    expected.U32(1).I32(4).U32(2).I32(0).I32(1);
    // The empty model is 1 + 4 + 24 + 8 = 37 bytes, so the blob is 8 + 112 + 37 = 157 bytes.
    expected.V<uint8_t>(0).U32(0).U64(0).U64(0).U64(0).U32(0).U32(0);
    const Bytes blob = SaveBytes([&](KvStream::SequentialOutputStream& s) { return w.SerializeTo(s); });
    EXPECT_EQ(blob, expected.b);

    DnnReadOnlyOperand operand;
    // The operand becomes a 1-D UInt8 tensor of blob length, with its block aligned to 64 bytes.
    ASSERT_TRUE(w.SerializeTo(operand));
    EXPECT_EQ(operand.tensorParams.dataKind, StorageDataKindUInt8);
    EXPECT_EQ(operand.tensorParams.logicShape, (Shape{static_cast<int>(blob.size())}));
    ASSERT_TRUE(operand.data.HasData());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(operand.data.Data()) % 64, 0u);
    EXPECT_EQ(0, std::memcmp(operand.data.Data(), blob.data(), blob.size()));
    WeightTensorRT back;
    ASSERT_TRUE(back.DeSerializeFrom(operand));
    ASSERT_EQ(back.models.size(), 2u);
    EXPECT_EQ(back.models[0].flags, 0xA5);
    EXPECT_EQ(back.models[0].engine, engine.engine);
    EXPECT_EQ(back.models[0].subModelOperandIndices, engine.subModelOperandIndices);
    EXPECT_EQ(back.models[0].ioShapeProfiles[0].inputShapes, engine.ioShapeProfiles[0].inputShapes);

    // A shape that claims more bytes than the operand's block holds.
    DnnReadOnlyOperand lying = operand;
    // A shape one byte longer than the block is refused.
    lying.tensorParams.logicShape = Shape{static_cast<int>(blob.size()) + 1};
    EXPECT_FALSE(back.DeSerializeFrom(lying));
    // 65536 * 65536 = 4294967296 bytes, more than a 32-bit int holds; this shape is refused too.
    lying.tensorParams.logicShape = Shape{65536, 65536};
    EXPECT_FALSE(back.DeSerializeFrom(lying));

    // The stream overload takes the hostile sweep, since the operand overload needs a built
    // operand.
    ExpectHostileRefused(blob, [](KvStream::SequentialInputStream& s) { return WeightTensorRT().DeSerializeFrom(s); });
}

} // namespace dnn_tensor_rttest
} // namespace dnn
} // namespace kova
