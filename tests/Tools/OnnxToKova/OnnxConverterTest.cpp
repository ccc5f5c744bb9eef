// The converter registry: every registered op type with its fixed-input
// count, and what its factory builds before the converter reads the node.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DNN/KvDnnOperatorKind.h"
#include "Tools/OnnxToKova/Converters/ATen/CvtOnnxFakeQuantize.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxNeuron.h"
#include "OnnxPrepTestUtil.h"
#include "Tools/OnnxToKova/OnnxConverter.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace onnx_converter_test {

// Tests that check the OnnxConverter registry against the kRows table. The first test requires the
// key sets of both registry maps, mOpCvtCreators and mOpNumFixedInputs, to equal the table's keys.
// The next checks each key's fixed-input count, and that each factory returns a fresh converter
// whose operator record already carries the row's kind, activation preset and layouts before any
// node is read. The remaining tests cover the fake-quantize factories' per-channel flag, agreement
// with FixedInputTable, case-sensitive key lookup, and a later registration replacing a key's
// factory. Each test builds its own registry, and ContextFor supplies the node pointer and index a
// factory receives. kAll is the count expected for rows whose registry entry is
// std::numeric_limits<int>::max().
constexpr int kAll = std::numeric_limits<int>::max();

// Selects which layout expectation FactoriesBuildTheRowsConverter applies. Unset means empty
// inLayouts and outLayouts. NoLayout means exactly one default-constructed layout in each. NCHW
// means physcLayout and the single in/out layout all equal DnnPhyscLayout(6, 0, 0).
enum class Layouts { Unset, NoLayout, NCHW };

// One row of the registry. `subKind` is the activation kind of Activation
// operators (-1: not checked here); constA and constB are the preset
// constants of the activation record.
struct Row {
    // Registry key, compared by exact string equality, case and spacing included.
    const char* key;
    // Expected value of mOpNumFixedInputs for the key: 0, 1 or kAll in this table.
    int fixedInputs;
    // Expected op.kind straight after construction. Rows such as Conv, ConvTranspose and the
    // pooling ops expect -1, so their factories leave the kind unset until the node is read.
    int kind;
    int subKind;
    float constA;
    // Only Relu6 presets a nonzero constant, constB = 6; every other activation row expects 0 for
    // both.
    float constB;
    // Chooses the layout check; physcLayout is non-default only for NCHW rows.
    Layouts layouts;
};

// Must list every registered key and no others, because the first test compares whole key sets;
// adding a registration therefore needs a row here. Many keys share one kind (Binary, Unary,
// Reduce, Custom), so kind alone does not tell converters apart.
const Row kRows[] = {
    // Indexing, concatenation, padding, shape, slice and split.
    {"Concat", kAll, dnn::OperatorKindConcat, -1, 0, 0, Layouts::Unset},
    {"DepthToSpace", 0, dnn::OperatorKindDepthToSpace, -1, 0, 0, Layouts::Unset},
    {"Expand", 1, dnn::OperatorKindExpand, -1, 0, 0, Layouts::NoLayout},
    {"Flatten", kAll, dnn::OperatorKindFlatten, -1, 0, 0, Layouts::Unset},
    {"Gather", 1, dnn::OperatorKindGather, -1, 0, 0, Layouts::Unset},
    {"GatherElements", 1, dnn::OperatorKindGatherElements, -1, 0, 0, Layouts::Unset},
    {"Pad", 1, dnn::OperatorKindPad, -1, 0, 0, Layouts::Unset},
    {"Range", kAll, dnn::OperatorKindRange, -1, 0, 0, Layouts::Unset},
    {"Reshape", 1, dnn::OperatorKindReshape, -1, 0, 0, Layouts::Unset},
    {"ScatterND", kAll, dnn::OperatorKindScatterND, -1, 0, 0, Layouts::Unset},
    {"Shape", kAll, dnn::OperatorKindShape, -1, 0, 0, Layouts::Unset},
    {"Slice", 1, dnn::OperatorKindSlice, -1, 0, 0, Layouts::Unset},
    {"SpaceToDepth", 0, dnn::OperatorKindSpaceToDepth, -1, 0, 0, Layouts::Unset},
    {"Split", 1, dnn::OperatorKindSplit, -1, 0, 0, Layouts::NoLayout},
    {"Squeeze", 1, dnn::OperatorKindSqueeze, -1, 0, 0, Layouts::Unset},
    {"Tile", 1, dnn::OperatorKindTile, -1, 0, 0, Layouts::NoLayout},
    {"Transpose", kAll, dnn::OperatorKindPermute, -1, 0, 0, Layouts::Unset},
    {"Unsqueeze", 1, dnn::OperatorKindUnsqueeze, -1, 0, 0, Layouts::Unset},

    // Element-wise.
    {"Add", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Sub", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Mul", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Div", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Pow", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Max", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Min", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Mean", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"And", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Or", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Xor", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Equal", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Greater", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"GreaterOrEqual", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Less", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"LessOrEqual", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"BitShift", 1, dnn::OperatorKindBinary, -1, 0, 0, Layouts::Unset},
    {"Cast", kAll, dnn::OperatorKindCast, -1, 0, 0, Layouts::Unset},
    {"Neg", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Ceil", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Floor", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Reciprocal", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Sqrt", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Exp", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"ExpM1", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Log", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Log1P", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Erf", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Acos", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Acosh", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Asin", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Asinh", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Sin", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Sinh", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Atan", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Atanh", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Tan", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Not", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Cos", kAll, dnn::OperatorKindUnary, -1, 0, 0, Layouts::Unset},
    {"Where", kAll, dnn::OperatorKindWhere, -1, 0, 0, Layouts::Unset},
    {"Constant", 0, dnn::OperatorKindConst, -1, 0, 0, Layouts::NoLayout},
    {"ConstantOfShape", 0, dnn::OperatorKindConstOfShape, -1, 0, 0, Layouts::NoLayout},
    {"Dropout", kAll, dnn::OperatorKindDropout, -1, 0, 0, Layouts::Unset},

    {"Abs", 0, dnn::OperatorKindActivation, dnn::ActivationKindAbs, 0, 0, Layouts::Unset},
    {"AveragePool", kAll, -1, -1, 0, 0, Layouts::NCHW},
    {"BatchNormalization", 1, dnn::OperatorKindBatchNorm, -1, 0, 0, Layouts::Unset},
    {"Clip", 0, dnn::OperatorKindActivation, dnn::ActivationKindClip, 0, 0, Layouts::Unset},
    {"Conv", 1, -1, -1, 0, 0, Layouts::Unset},
    {"ConvTranspose", 1, -1, -1, 0, 0, Layouts::Unset},
    {"Elu", 0, dnn::OperatorKindActivation, dnn::ActivationKindSELU, 0, 0, Layouts::Unset},
    {"ATen.fake_quantize_per_channel_affine", 0, dnn::OperatorKindFakeQuantize, -1, 0, 0, Layouts::NoLayout},
    {"ATen.fake_quantize_per_tensor_affine", 1, dnn::OperatorKindFakeQuantize, -1, 0, 0, Layouts::NoLayout},
    {"GELU", 0, dnn::OperatorKindActivation, dnn::ActivationKindGELU, 0, 0, Layouts::Unset},
    {"Gemm", 1, dnn::OperatorKindFullyConnected, -1, 0, 0, Layouts::Unset},
    {"GlobalAveragePool", kAll, -1, -1, 0, 0, Layouts::NCHW},
    {"GlobalMaxPool", kAll, -1, -1, 0, 0, Layouts::NCHW},
    {"GroupNorm", 1, dnn::OperatorKindGroupNorm, -1, 0, 0, Layouts::Unset},
    {"HardSigmoid", 0, dnn::OperatorKindActivation, dnn::ActivationKindHardSigmoid, 0, 0, Layouts::Unset},
    {"HardSwish", 0, dnn::OperatorKindActivation, dnn::ActivationKindHardSwish, 0, 0, Layouts::Unset},
    {"HSigmoid", 0, dnn::OperatorKindActivation, dnn::ActivationKindHSigmoid, 0, 0, Layouts::Unset},
    {"HSwish", 0, dnn::OperatorKindActivation, dnn::ActivationKindHSwish, 0, 0, Layouts::Unset},
    {"InstanceNormalization", 1, dnn::OperatorKindInstanceNorm, -1, 0, 0, Layouts::Unset},
    {"LayerNorm", kAll, dnn::OperatorKindLayerNorm, -1, 0, 0, Layouts::Unset},
    {"LeakyRelu", 0, dnn::OperatorKindActivation, dnn::ActivationKindLeakyReLU, 0, 0, Layouts::Unset},
    {"LpNormalization", kAll, dnn::OperatorKindLpNorm, -1, 0, 0, Layouts::NoLayout},
    {"LRN", kAll, dnn::OperatorKindLrn, -1, 0, 0, Layouts::NCHW},
    {"MatMul", 0, dnn::OperatorKindMatMul, -1, 0, 0, Layouts::Unset},
    {"MaxPool", kAll, -1, -1, 0, 0, Layouts::NCHW},
    {"PRelu", 0, dnn::OperatorKindActivation, dnn::ActivationKindPReLU, 0, 0, Layouts::NoLayout},
    {"Relu", 0, dnn::OperatorKindActivation, dnn::ActivationKindReLU, 0, 0, Layouts::Unset},
    {"Relu6", 0, dnn::OperatorKindActivation, dnn::ActivationKindReLUN, 0, 6, Layouts::Unset},
    {"Resize", 1, dnn::OperatorKindResize2D, -1, 0, 0, Layouts::NCHW},
    {"Selu", 0, dnn::OperatorKindActivation, dnn::ActivationKindSELU, 0, 0, Layouts::Unset},
    {"Sigmoid", 0, dnn::OperatorKindActivation, dnn::ActivationKindSigmoid, 0, 0, Layouts::Unset},
    {"Softplus", 0, dnn::OperatorKindActivation, dnn::ActivationKindSoftPlus, 0, 0, Layouts::Unset},
    // ONNX's spelling: a registry key "SoftSign" would match no ONNX node.
    {"Softsign", 0, dnn::OperatorKindActivation, dnn::ActivationKindSoftSign, 0, 0, Layouts::Unset},
    {"Tanh", 0, dnn::OperatorKindActivation, dnn::ActivationKindTanh, 0, 0, Layouts::Unset},
    {"ThresholdedRelu", 0, dnn::OperatorKindActivation, dnn::ActivationKindThrReLU, 0, 0, Layouts::Unset},
    {"ReduceL1", 1, dnn::OperatorKindReduce, -1, 0, 0, Layouts::Unset},
    {"ReduceL2", 1, dnn::OperatorKindReduce, -1, 0, 0, Layouts::Unset},
    {"ReduceLogSum", 1, dnn::OperatorKindReduce, -1, 0, 0, Layouts::Unset},
    {"ReduceLogSumExp", 1, dnn::OperatorKindReduce, -1, 0, 0, Layouts::Unset},
    {"ReduceMax", 1, dnn::OperatorKindReduce, -1, 0, 0, Layouts::Unset},
    {"ReduceMean", 1, dnn::OperatorKindReduce, -1, 0, 0, Layouts::Unset},
    {"ReduceMin", 1, dnn::OperatorKindReduce, -1, 0, 0, Layouts::Unset},
    {"ReduceProd", 1, dnn::OperatorKindReduce, -1, 0, 0, Layouts::Unset},
    {"ReduceSum", 1, dnn::OperatorKindReduce, -1, 0, 0, Layouts::Unset},
    {"ReduceSumSquare", 1, dnn::OperatorKindReduce, -1, 0, 0, Layouts::Unset},
    {"ArgMax", kAll, dnn::OperatorKindArgMaxMin, -1, 0, 0, Layouts::Unset},
    {"ArgMin", kAll, dnn::OperatorKindArgMaxMin, -1, 0, 0, Layouts::Unset},
    {"Softmax", kAll, dnn::OperatorKindSoftmax, -1, 0, 0, Layouts::NoLayout},
    {"LogSoftmax", kAll, dnn::OperatorKindSoftmax, -1, 0, 0, Layouts::NoLayout},
    {"CumSum", 1, dnn::OperatorKindCumSum, -1, 0, 0, Layouts::Unset},
    {"LSTM", 1, dnn::OperatorKindLstm, -1, 0, 0, Layouts::Unset},
    {"GRU", 1, dnn::OperatorKindGru, -1, 0, 0, Layouts::Unset},
    {"RNN", 1, dnn::OperatorKindRnn, -1, 0, 0, Layouts::Unset},
    {"Upsample", 1, dnn::OperatorKindResize2D, -1, 0, 0, Layouts::NCHW},
    {"Trilu", kAll, dnn::OperatorKindCustom, -1, 0, 0, Layouts::Unset},
    {"PriorBox", kAll, dnn::OperatorKindCustom, -1, 0, 0, Layouts::Unset},
    {"Bucketize", kAll, dnn::OperatorKindCustom, -1, 0, 0, Layouts::Unset},
    {"OneHot", kAll, dnn::OperatorKindCustom, -1, 0, 0, Layouts::Unset},
};

// Fills only the node pointer and index, leaving every other Context field default-initialized.
// The context stores the node's address, so the node must outlive any converter built from it. The
// index shows up in the converter's label, e.g. 7 gives "Node[7]_Op_...".
CvtOnnxBase::Context ContextFor(const onnx::NodeProto& node, uint64_t index) {
    CvtOnnxBase::Context context;
    context.mpNode = &node;
    context.mNodeIndex = index;
    return context;
}

// Set equality fails on both missing and extra keys. Collecting the two maps separately catches a
// key that was put into only one of them.
TEST(OnnxConverter, HoldsExactlyTheRegisteredOpTypes) {
    const OnnxConverter registry(false);
    std::set<std::string> expected;
    for (const Row& row : kRows) expected.insert(row.key);
    std::set<std::string> creators, counts;
    for (const auto& entry : registry.mOpCvtCreators) creators.insert(entry.first);
    for (const auto& entry : registry.mOpNumFixedInputs) counts.insert(entry.first);
    EXPECT_EQ(creators, expected);
    EXPECT_EQ(counts, expected);
    // The constructor argument goes straight into mVerbose.
    EXPECT_TRUE(OnnxConverter(true).mVerbose);
    EXPECT_FALSE(registry.mVerbose);
}

TEST(OnnxConverter, FactoriesBuildTheRowsConverter) {
    const OnnxConverter registry(false);
    onnx::NodeProto node; // factories do not read the node
    // An op type that matches no row. The label check below still expects the registered name, so
    // the op-type part of the label does not come from the node.
    node.set_op_type("Unrelated");
    for (const Row& row : kRows) {
        // Tags every failure inside this iteration with the row's key.
        SCOPED_TRACE(row.key);
        auto count = registry.mOpNumFixedInputs.find(row.key);
        // ASSERT rather than EXPECT, so an end iterator is never dereferenced. It also ends the
        // whole test at the first missing key.
        ASSERT_NE(count, registry.mOpNumFixedInputs.end());
        EXPECT_EQ(count->second, row.fixedInputs);
        auto creator = registry.mOpCvtCreators.find(row.key);
        ASSERT_NE(creator, registry.mOpCvtCreators.end());
        // Two calls with identical contexts must yield two distinct objects, so each call
        // allocates a new converter. The unique_ptr takes ownership of what the factory returns.
        std::unique_ptr<CvtOnnxBase> first(creator->second(ContextFor(node, 7)));
        std::unique_ptr<CvtOnnxBase> second(creator->second(ContextFor(node, 7)));
        ASSERT_TRUE(first && second);
        EXPECT_NE(first.get(), second.get());

        // For example, "Gather" at index 7 gives "Node[7]_Op_Gather". Dotted keys such as
        // "ATen.fake_quantize_per_tensor_affine" appear in full.
        EXPECT_EQ(first->Label(), std::string("Node[7]_Op_") + row.key);
        const dnn::DnnOperator& op = first->Operator();
        EXPECT_EQ(op.kind, row.kind);
        // A freshly built operator has no name, inputs, outputs or weights; these are filled only
        // when the converter reads a node.
        EXPECT_TRUE(op.name.empty() && op.inputs.empty() && op.outputs.empty() && op.weights.empty());
        EXPECT_EQ(op.shapeCalcMode, 0);
        // Only activation rows have a subKind of 0 or more; their preset kind and constants are
        // checked here.
        if (row.subKind >= 0) {
            EXPECT_EQ(op.params.ActivationParams.activationKind, row.subKind);
            EXPECT_EQ(op.params.ActivationParams.constA, row.constA);
            EXPECT_EQ(op.params.ActivationParams.constB, row.constB);
        }
        // A default-constructed layout serves as the "no layout" value for both the physcLayout
        // and the list checks.
        const dnn::DnnPhyscLayout none;
        EXPECT_EQ(op.physcLayout, row.layouts == Layouts::NCHW ? dnn::DnnPhyscLayout(6, 0, 0) : none);
        switch (row.layouts) {
        case Layouts::Unset:
            EXPECT_TRUE(op.inLayouts.empty());
            EXPECT_TRUE(op.outLayouts.empty());
            break;
        case Layouts::NoLayout:
            // NoLayout differs from Unset: each list holds one default entry instead of being
            // empty.
            EXPECT_EQ(op.inLayouts, std::vector<dnn::DnnPhyscLayout>{none});
            EXPECT_EQ(op.outLayouts, std::vector<dnn::DnnPhyscLayout>{none});
            break;
        case Layouts::NCHW:
            // NCHW rows such as MaxPool, LRN, Resize and Upsample preset the same layout on input
            // and output.
            EXPECT_EQ(op.inLayouts, std::vector<dnn::DnnPhyscLayout>{dnn::DnnPhyscLayout(6, 0, 0)});
            EXPECT_EQ(op.outLayouts, std::vector<dnn::DnnPhyscLayout>{dnn::DnnPhyscLayout(6, 0, 0)});
            break;
        }
    }
}

TEST(OnnxConverter, FakeQuantizeFactoriesPresetTheirForm) {
    const OnnxConverter registry(false);
    onnx::NodeProto node;
    // Runs once per form: true picks the per-channel key, false the per-tensor key.
    for (const bool perChannel : {true, false}) {
        const std::string key =
            perChannel ? "ATen.fake_quantize_per_channel_affine" : "ATen.fake_quantize_per_tensor_affine";
        std::unique_ptr<CvtOnnxBase> converter(registry.mOpCvtCreators.at(key)(ContextFor(node, 0)));
        // Both factories must build a CvtOnnxFakeQuantizeBase subclass; if the cast yields null,
        // the ASSERT stops the test, naming the key.
        auto* fakeQuantize = dynamic_cast<CvtOnnxFakeQuantizeBase*>(converter.get());
        ASSERT_NE(fakeQuantize, nullptr) << key;
        EXPECT_EQ(fakeQuantize->mPerChannel, perChannel);
        // The range, bit depth and scale/zero-point count stay zero until a node is read; only
        // mPerChannel is preset by the factory.
        EXPECT_EQ(fakeQuantize->mRangeMin, 0);
        EXPECT_EQ(fakeQuantize->mRangeMax, 0);
        const dnn::DnnOpFakeQuantizeParams& params = converter->Operator().params.FakeQuantizeParams;
        EXPECT_EQ(params.range.bitDepth, 0);
        EXPECT_EQ(params.numScaleAndZeroPoints, 0);
    }
}

// The preparation tests use a written copy of the counts: it must not drift
// from the registry for the op types registered so far.
TEST(OnnxConverter, PreparationTestsUseTheRegistrysCounts) {
    const OnnxConverter registry(false);
    // Compares only op types found in both places. Table entries for unregistered types are
    // skipped, and registry keys missing from the table are not checked here.
    for (const auto& entry : FixedInputTable()) {
        auto registered = registry.mOpNumFixedInputs.find(entry.first);
        if (registered != registry.mOpNumFixedInputs.end()) { EXPECT_EQ(registered->second, entry.second) << entry.first; }
    }
}

TEST(OnnxConverter, KeysAreMatchedExactly) {
    const OnnxConverter registry(false);
    // Near misses that must not match: wrong case ("SoftSign", "relu", "RELU", "Gelu"), the bare
    // "ATen" prefix of the dotted keys, and a trailing space.
    for (const char* key : {"SoftSign", "relu", "RELU", "Gelu", "ATen", "Relu "}) {
        EXPECT_EQ(registry.mOpCvtCreators.count(key), 0u) << key;
    }
}

TEST(OnnxConverter, ALaterRegistrationReplacesTheFactoryOfItsKey) {
    // Not const, because the test changes both maps.
    OnnxConverter registry(false);
    // Removing Relu's count first shows that the registration below writes it back.
    registry.mOpNumFixedInputs.erase("Relu");
    // Registers the Relu converter class under the existing key "Relu6", replacing that key's
    // factory.
    registry.RegisterOpConverter<CvtOnnxRelu>("Relu6");
    // The count goes under the class's own op type, the factory under the key.
    EXPECT_EQ(registry.mOpNumFixedInputs.at("Relu"), 0);
    onnx::NodeProto node;
    std::unique_ptr<CvtOnnxBase> converter(registry.mOpCvtCreators.at("Relu6")(ContextFor(node, 3)));
    // The label uses the class's op type "Relu", not the key "Relu6".
    EXPECT_EQ(converter->Label(), "Node[3]_Op_Relu");
    // The replaced factory now builds a plain ReLU activation instead of the ReLUN preset the
    // "Relu6" row expects.
    EXPECT_EQ(converter->Operator().params.ActivationParams.activationKind, dnn::ActivationKindReLU);
}

} // namespace onnx_converter_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
