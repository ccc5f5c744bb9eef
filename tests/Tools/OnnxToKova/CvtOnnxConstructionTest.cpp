// What the pooling, Gemm and MatMul converters and the family bases set when
// they are built, before any conversion step reads the node.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "OnnxTestGraph.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxArgMaxMin.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxBinary.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxConv.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxGemm.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxPooling.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxReduce.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxUnary.h"

namespace kova {
namespace onnxtokova {
namespace test {
namespace cvt_onnx_construction_test {

// The class with a mapping step, so that it can be built here whatever the
// family's own steps are.
template<typename T>
class Built : public T {
public:
    using T::T;
    // The mapping step just returns false; these tests only build the converter and read what its
    // constructor set.
    bool SetInputOutput() override { return false; }
};

// Only the node's address is stored, so the node must outlive the converter. Index 2 is what every
// label below shows as "Node[2]".
CvtOnnxBase::Context ContextFor(const onnx::NodeProto& node) {
    CvtOnnxBase::Context context;
    context.mpNode = &node;
    context.mNodeIndex = 2;
    return context;
}

// The pooling kind goes into the record of the window's dimensionality.
TEST(CvtOnnxConstruction, PoolingKindFollowsTheWindow) {
    // poolDim is the length of kernel_shape plus 2 when the attribute exists (2 values give 4, 1
    // gives 3, 3 give 5), and 0 without it. MaxPool presets Max only in the 1-D record for one
    // value and in the 2-D record for two, and in neither record for three values or none.
    struct Case {
        std::vector<long long> kernelShape; // empty: no attribute
        bool hasAttribute;
        int poolDim;
        int kind1D, kind2D; // MaxPool's preset in each record
    };
    const Case cases[] = {
        {{3, 3}, true, 4, 0, dnn::PoolingKindMax},
        {{3}, true, 3, dnn::PoolingKindMax, 0},
        {{2, 2, 2}, true, 5, 0, 0},
        {{}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poolDim);
        onnx::NodeProto node;
        if (c.hasAttribute) AttrInts(&node, "kernel_shape", c.kernelShape);
        const Built<CvtOnnxMaxPool> maxPool(ContextFor(node));
        const Built<CvtOnnxAveragePool> averagePool(ContextFor(node));
        EXPECT_EQ(maxPool.GetPoolDim(), c.poolDim);
        EXPECT_FALSE(maxPool.mGlobalPooling);
        const dnn::DnnOperator& op = maxPool.Operator();
        // No operator kind is chosen at construction; it stays -1.
        EXPECT_EQ(op.kind, -1);
        EXPECT_EQ(op.params.Pooling1DParams.poolingKind, c.kind1D);
        EXPECT_EQ(op.params.Pooling2DParams.poolingKind, c.kind2D);
        EXPECT_EQ(maxPool.Label(), "Node[2]_Op_MaxPool");
        EXPECT_EQ(averagePool.Label(), "Node[2]_Op_AveragePool");
        // In every case both pools carry one identical layout for the input, the output and the
        // operator itself, whatever the window.
        for (const dnn::DnnOperator* pool : {&op, &averagePool.Operator()}) {
            const dnn::DnnPhyscLayout nchw(6, 0, 0);
            EXPECT_EQ(pool->inLayouts, std::vector<dnn::DnnPhyscLayout>{nchw});
            EXPECT_EQ(pool->outLayouts, std::vector<dnn::DnnPhyscLayout>{nchw});
            EXPECT_EQ(pool->physcLayout, nchw);
        }
        // Unlike MaxPool, AveragePool presets Avg in both records whatever the window, even when
        // kernel_shape is absent.
        EXPECT_EQ(averagePool.Operator().params.Pooling1DParams.poolingKind, dnn::PoolingKindAvg);
        EXPECT_EQ(averagePool.Operator().params.Pooling2DParams.poolingKind, dnn::PoolingKindAvg);
    }
}

// Global pools set mGlobalPooling and report poolDim -1 even though kernel_shape is present, and
// they preset their kind in GlobalPoolingParams.
TEST(CvtOnnxConstruction, GlobalPoolingIgnoresTheWindow) {
    onnx::NodeProto node;
    AttrInts(&node, "kernel_shape", {3, 3});
    const Built<CvtOnnxGlobalMaxPool> globalMax(ContextFor(node));
    const Built<CvtOnnxGlobalAveragePool> globalAverage(ContextFor(node));
    EXPECT_TRUE(globalMax.mGlobalPooling);
    EXPECT_EQ(globalMax.GetPoolDim(), -1);
    EXPECT_EQ(globalMax.Operator().kind, -1);
    EXPECT_EQ(globalMax.Operator().params.GlobalPoolingParams.poolingKind, dnn::PoolingKindMax);
    EXPECT_EQ(globalAverage.Operator().params.GlobalPoolingParams.poolingKind, dnn::PoolingKindAvg);
    EXPECT_EQ(globalMax.Operator().inLayouts, std::vector<dnn::DnnPhyscLayout>{dnn::DnnPhyscLayout(6, 0, 0)});
}

TEST(CvtOnnxConstruction, GemmAndMatMulStartWithoutFusedActivation) {
    onnx::NodeProto node;
    AttrInt(&node, "transB", 1); // read by the parameter step, not here
    const Built<CvtOnnxGemm> gemm(ContextFor(node));
    const Built<CvtOnnxMatMul> matMul(ContextFor(node));
    EXPECT_EQ(gemm.Operator().kind, dnn::OperatorKindFullyConnected);
    EXPECT_FALSE(gemm.mTransB);
    EXPECT_EQ(gemm.Operator().params.FullyConnectedParams.activation.activationKind, dnn::ActivationKindNone);
    EXPECT_EQ(gemm.Label(), "Node[2]_Op_Gemm");
    EXPECT_EQ(matMul.Operator().kind, dnn::OperatorKindMatMul);
    EXPECT_EQ(matMul.mNumRWInputs, 0);
    EXPECT_EQ(matMul.Operator().params.MatMulParams.activation.activationKind, dnn::ActivationKindNone);
    // Neither Gemm nor MatMul sets input layouts at construction, unlike the pools.
    EXPECT_TRUE(gemm.Operator().inLayouts.empty() && matMul.Operator().inLayouts.empty());
}

// Each family base takes an op-type name and a number and presets its kind. The convolution base
// leaves the kind at -1; the convolution tests show the kind being settled from the filter's rank
// during conversion.
TEST(CvtOnnxConstruction, FamilyBasesSetTheOperatorKind) {
    onnx::NodeProto node;
    EXPECT_EQ(Built<CvtOnnxBinaryBase>(ContextFor(node), "Add", 1).Operator().kind, dnn::OperatorKindBinary);
    EXPECT_EQ(Built<CvtOnnxUnaryBase>(ContextFor(node), "Neg", 1).Operator().kind, dnn::OperatorKindUnary);
    EXPECT_EQ(Built<CvtOnnxReduceBase>(ContextFor(node), "ReduceSum", 1).Operator().kind, dnn::OperatorKindReduce);
    EXPECT_EQ(Built<CvtOnnxArgMaxMin>(ContextFor(node), "ArgMax", 1).Operator().kind, dnn::OperatorKindArgMaxMin);
    EXPECT_EQ(Built<CvtOnnxConvBase>(ContextFor(node), "Conv", 1).Operator().kind, -1);
}

} // namespace cvt_onnx_construction_test
} // namespace test
} // namespace onnxtokova
} // namespace kova
