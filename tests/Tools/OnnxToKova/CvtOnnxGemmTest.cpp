// Gemm and MatMul converters: the FullyConnected and MatMul records, the
// weights they carry (a transposed B checked element by element against a
// naive transpose), and their refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CvtOnnxTestUtil.h"
#include "DNN/KvDnnOperatorKind.h"
#include "OnnxPrepTestUtil.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_gemm_test {

using NodeEdit = std::function<void(onnx::NodeProto*)>;
// Builds Gemm and MatMul graphs from run-time and constant operands, converts node 0 and checks
// the FullyConnected or MatMul operator, its params and the read-only operands it references;
// refusals are also checked against the exact error lines. ConvertGemm rebuilds the graph and
// resets mDnnModel and mWeightIndices on every call, so a converted Gemm is the model's only
// operator and its weights start at index 0. kNoEdit and the lambdas in the case tables are
// NodeEdits that set attributes on the Gemm node after it is added and before preparation.
const NodeEdit kNoEdit = [](onnx::NodeProto*) {};

std::vector<float> Iota(size_t n) {
    std::vector<float> v(n);
    // Counts up from -3 in steps of 0.25: v[0] = -3, v[12] = 0, v[639] = 156.75. Every value
    // differs and is exact in fp32, so a misplaced element shows up in a byte comparison.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * 0.25f - 3.0f;
    return v;
}

class CvtOnnxGemmTest : public ConverterTest {
protected:
    // a (run time) x B + C, B of shape `bShape`.
    bool ConvertGemm(const std::vector<int64_t>& bShape, const std::vector<int64_t>& cShape, const NodeEdit& edit,
                     int bType = onnx::TensorProto::FLOAT) {
        GraphBuilder g;
        g.Input("a", {2, 64});
        // bShape must have two dimensions; bCount is their product, for example 64 * 10 = 640.
        const size_t bCount = static_cast<size_t>(bShape[0] * bShape[1]);
        if (bType == onnx::TensorProto::FLOAT) {
            g.FloatInit("B", Iota(bCount), bShape);
        } else if (bType == onnx::TensorProto::FLOAT16) {
            std::vector<uint16_t> bits(bCount);
            // Each fp16 element gets its own bit pattern, counting up from 0x3c00, so the
            // transpose check can tell elements apart by their two bytes.
            for (size_t i = 0; i < bCount; ++i) bits[i] = static_cast<uint16_t>(0x3c00 + i);
            RawInit<uint16_t>(g, "B", bType, bits, bShape);
        } else {
            // Any other type is filled with ones through ByteInit, which is enough for the type
            // check to refuse it.
            g.ByteInit("B", bType, std::vector<int>(bCount, 1), bShape);
        }
        // C's element count is the product of cShape, so (10) gives 10 and (1, 10) also gives 10.
        int64_t cCount = 1;
        for (int64_t d : cShape) cCount *= d;
        g.FloatInit("C", Iota(static_cast<size_t>(cCount)), cShape);
        onnx::NodeProto* node = g.Node("Gemm", {"a", "B", "C"}, {"y"}, "fc");
        edit(node);
        g.Output("y");
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        // The edit has already run, so attributes it set are seen by both preparation and
        // conversion.
        if (!Prepare(g)) return false;
        return ConvertNode(0);
    }
    const dnn::DnnReadOnlyOperand& Weight(size_t i) const {
        return mDnnModel.readOnlyOperands.at(LastOperator().weights.at(i));
    }
};

TEST_F(CvtOnnxGemmTest, PlainGemm) {
    ASSERT_TRUE(ConvertGemm({64, 10}, {10}, kNoEdit));
    const dnn::DnnOperator& op = LastOperator();
    EXPECT_EQ(op.kind, dnn::OperatorKindFullyConnected);
    const dnn::DnnOpFullyConnectedParams& p = op.params.FullyConnectedParams;
    // B is (K, N) = (64, 10) without transB, so numInputs is K = 64 and numOutputs is N = 10.
    EXPECT_EQ(p.numInputs, 64);
    EXPECT_EQ(p.numOutputs, 10);
    EXPECT_EQ(p.axis, 1);
    EXPECT_EQ(p.hasBias, 1);
    EXPECT_EQ(op.inputs, Indices({"a"}));
    ASSERT_EQ(op.weights.size(), 2u);
    // The weights come in node order: B first, then the bias C.
    EXPECT_EQ(Weight(0).name, "B");
    EXPECT_EQ(Weight(1).name, "C");
    // The initialiser's own block is shared, not copied.
    EXPECT_EQ(Weight(0).data.Data(), mModel->GetReadOnlyOperand("B")->data.Data());
}

// transB: a new operand "<B>_transposed" of shape (K, N) holding B's
// transpose (fp32 and fp16 bits alike); B itself is left as it was.
TEST_F(CvtOnnxGemmTest, TransposedBIsANewOperand) {
    for (const int type : {static_cast<int>(onnx::TensorProto::FLOAT), static_cast<int>(onnx::TensorProto::FLOAT16)}) {
        SCOPED_TRACE(type);
        // With transB set, B is given as (N, K) = (10, 64), yet the operator still reports K = 64
        // inputs and N = 10 outputs.
        ASSERT_TRUE(ConvertGemm(
            {10, 64}, {10}, [](onnx::NodeProto* n) { AttrInt(n, "transB", 1); }, type));
        const dnn::DnnOpFullyConnectedParams& p = LastOperator().params.FullyConnectedParams;
        EXPECT_EQ(p.numInputs, 64);
        EXPECT_EQ(p.numOutputs, 10);
        const dnn::DnnReadOnlyOperand& w = Weight(0);
        const dnn::DnnReadOnlyOperand& b = *mModel->GetReadOnlyOperand("B");
        EXPECT_EQ(w.name, "B_transposed");
        ASSERT_EQ(w.tensorParams.logicShape.Size(), 2);
        EXPECT_EQ(w.tensorParams.logicShape[0], 64);
        EXPECT_EQ(w.tensorParams.logicShape[1], 10);
        EXPECT_EQ(w.tensorParams.dataKind, b.tensorParams.dataKind);
        EXPECT_EQ(b.tensorParams.logicShape[0], 10);
        EXPECT_NE(w.data.Data(), b.data.Data());
        const size_t size = type == onnx::TensorProto::FLOAT ? 4 : 2;
        const auto* src = static_cast<const unsigned char*>(b.data.Data());
        const auto* dst = static_cast<const unsigned char*>(w.data.Data());
        for (int i = 0; i < 64; ++i) {
            for (int j = 0; j < 10; ++j) {
                // Element (i, j) of the (64, 10) result must equal element (j, i) of B; for
                // example, i = 1 and j = 2 compares result element 12 with B element 129, size
                // bytes each.
                ASSERT_EQ(std::memcmp(dst + (i * 10 + j) * size, src + (j * 64 + i) * size, size), 0) << i << ", " << j;
            }
        }
        // B unchanged: still the values the file gave, row-major (10, 64).
        if (type == onnx::TensorProto::FLOAT) {
            // Only fp32 has a float Iota to compare against, so B is checked unchanged only for
            // that type.
            const std::vector<float> original = Iota(640);
            EXPECT_EQ(std::memcmp(b.data.Data(), original.data(), 640 * 4), 0);
        }
    }
}

TEST_F(CvtOnnxGemmTest, Refusals) {
    struct Case {
        const char* what;
        std::vector<int64_t> bShape, cShape;
        NodeEdit edit;
        int bType;
        std::string error;
    };
    const int f32 = onnx::TensorProto::FLOAT;
    // alpha and beta must be 1, transA must be unset, and a transposed B must be fp32 or fp16, so
    // int8 is refused. C must be one-dimensional with length N, so shapes (1, 10) and (64) are
    // refused without any error line.
    const Case cases[] = {
        {"alpha 0.5",
         {64, 10},
         {10},
         [](onnx::NodeProto* n) { AttrFloat(n, "alpha", 0.5f); },
         f32,
         ": alpha only support 1.0 now, rather than: 0.5"},
        {"beta 0",
         {64, 10},
         {10},
         [](onnx::NodeProto* n) { AttrFloat(n, "beta", 0.0f); },
         f32,
         ": beta only support 1.0 now, rather than: 0"},
        {"transA",
         {64, 10},
         {10},
         [](onnx::NodeProto* n) { AttrInt(n, "transA", 1); },
         f32,
         ": NO support input A transpose "},
        {"int8 B transposed",
         {10, 64},
         {10},
         [](onnx::NodeProto* n) { AttrInt(n, "transB", 1); },
         onnx::TensorProto::INT8,
         ": Unsupported data type of tensor B"},
        {"C of shape (1, 10)", {64, 10}, {1, 10}, kNoEdit, f32, ""},
        {"C of the wrong length", {64, 10}, {64}, kNoEdit, f32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AllLogLines log;
        EXPECT_FALSE(ConvertGemm(c.bShape, c.cShape, c.edit, c.bType));
        EXPECT_TRUE(mDnnModel.operators.empty());
        if (c.error.empty()) {
            // A silent refusal must log no error; front() prints the first unexpected one if any
            // appears.
            EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
        } else {
            // Each error carries the Node[0]_Op_Gemm prefix followed by the case's own text.
            EXPECT_EQ(log.Errors(), std::vector<std::string>{"Node[0]_Op_Gemm" + c.error});
        }
    }
}

TEST_F(CvtOnnxGemmTest, TwoInputGemmIsRefused) {
    GraphBuilder g;
    g.Input("a", {2, 64});
    g.FloatInit("B", Iota(640), {64, 10});
    // Gemm without C is refused, because the converter requires all three inputs.
    g.Node("Gemm", {"a", "B"}, {"y"});
    g.Output("y");
    ASSERT_TRUE(Prepare(g));
    AllLogLines log;
    EXPECT_FALSE(ConvertNode(0));
    EXPECT_EQ(log.Errors(),
              std::vector<std::string>{"Node[0]_Op_Gemm: Number of ONNX input should be 3, rather than: 2"});
}

TEST_F(CvtOnnxGemmTest, MatMulFlagsAndWeights) {
    struct Case {
        const char* what;
        bool aConst, bConst;
    };
    const Case cases[] = {{"run-time A, constant B", false, true},
                          {"constant A, run-time B", true, false},
                          {"both at run time", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphBuilder g;
        if (c.aConst)
            g.FloatInit("A", Iota(12), {3, 4});
        else
            g.Input("A", {3, 4});
        if (c.bConst)
            g.FloatInit("B", Iota(20), {4, 5});
        else
            g.Input("B", {4, 5});
        g.Node("MatMul", {"A", "B"}, {"y"});
        g.Output("y");
        mDnnModel = dnn::DnnModel();
        mWeightIndices.clear();
        ASSERT_TRUE(Prepare(g));
        ASSERT_TRUE(ConvertNode(0));
        const dnn::DnnOperator& op = LastOperator();
        EXPECT_EQ(op.kind, dnn::OperatorKindMatMul);
        // dynamicA and dynamicB are 1 for an operand fed at run time and 0 for a constant one.
        EXPECT_EQ(op.params.MatMulParams.dynamicA, c.aConst ? 0 : 1);
        EXPECT_EQ(op.params.MatMulParams.dynamicB, c.bConst ? 0 : 1);
        Names inputs, weights;
        if (!c.aConst) inputs.push_back("A");
        if (!c.bConst) inputs.push_back("B");
        // Constant operands go to weights and run-time operands go to inputs, each in A-then-B
        // order, so every operand appears in exactly one list.
        if (c.aConst) weights.push_back("A");
        if (c.bConst) weights.push_back("B");
        EXPECT_EQ(op.inputs, Indices(inputs));
        Names got;
        for (int w : op.weights) got.push_back(mDnnModel.readOnlyOperands.at(w).name);
        EXPECT_EQ(got, weights);
    }
}

TEST_F(CvtOnnxGemmTest, MatMulOfTwoConstantsIsRefusedByTheMapping) {
    GraphBuilder g;
    // x is a graph input that the MatMul never reads; both of the node's operands are constants,
    // and the converter refuses the node without building an operator.
    g.Input("x", {1});
    g.FloatInit("A", Iota(12), {3, 4});
    g.FloatInit("B", Iota(20), {4, 5});
    g.Node("MatMul", {"A", "B"}, {"y"});
    g.Output("y");
    ASSERT_TRUE(Prepare(g));
    AllLogLines log;
    EXPECT_FALSE(ConvertNode(0));
    EXPECT_TRUE(mDnnModel.operators.empty());
}

} // namespace cvt_onnx_gemm_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
