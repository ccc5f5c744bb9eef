// Parameter records: name tables, the operator-params union and every
// validator message, one table row per check.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DNN/DnnOpParamsValidators.h"
#include "DnnTestGraph.h"
#include "DnnTestLog.h"

namespace kova {
namespace dnn {
namespace dnn_op_params_test {

using test::FilterAxis;
using test::LogCapture;

// Non-finite inputs for the checks that demand a finite or positive value. NaN fails every ordered
// comparison, so it also fails the "> 0" and range checks.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// The shared message of every axis check. The rows probe -9 and 8, just outside the -8 and 7 that
// valid records use.
const char* const kAxisMsg = "Illegal parameter: axis MUST in [-MaxTensorDim, MaxTensorDim)";

template<typename T>
struct Row {
    // Names the row in failure output.
    const char* label;
    // Applied to a copy of the valid record to break one check.
    std::function<void(T&)> mutate;
    // The one error message the validator must log for this row.
    std::string message;
};

// `valid` must pass silently; each row's mutation must fail with exactly its
// message (and only that one).
template<typename T>
void ExpectValidatorRows(const T& valid, const std::vector<Row<T>>& rows) {
    {
        // The valid record gets its own capture in an inner scope, so that capture is closed
        // before the rows run.
        LogCapture log;
        EXPECT_TRUE(DnnParamsValidator<T>::Validate(valid));
        // gtest evaluates the streamed text only when the expectation fails, so Errors()[0] is
        // read only when there is an error.
        EXPECT_TRUE(log.Errors().empty()) << log.Errors()[0];
    }
    for (const Row<T>& row : rows) {
        // Each row starts from a fresh copy, so one row's mutation never leaks into the next.
        T p = valid;
        row.mutate(p);
        // A new capture per row, opened after the mutation, holds only what Validate logs.
        LogCapture log;
        EXPECT_FALSE(DnnParamsValidator<T>::Validate(p)) << row.label;
        // SingleError is compared with the row's message. Rows that break two fields show that
        // only the first failed check is logged.
        EXPECT_EQ(log.SingleError(), row.message) << row.label;
    }
}

// Builds the activation record from its kind and two constants, both 0 unless given.
DnnOpActivationParams Act(int kind, float a = 0.0f, float b = 0.0f) {
    return DnnOpActivationParams{kind, a, b};
}

// Out-of-range ids give "Invalid" for negative values and for the first id past each table, as the
// pairs 64/65 for operators and 23/24 for unary kinds show.
TEST(DnnOpParams, NameTables) {
    EXPECT_STREQ(GetOperatorName(0), "Activation");
    EXPECT_STREQ(GetOperatorName(59), "Custom");
    EXPECT_STREQ(GetOperatorName(64), "CumSum");
    EXPECT_STREQ(GetOperatorName(65), "Invalid");
    EXPECT_STREQ(GetOperatorName(-1), "Invalid");
    EXPECT_STREQ(GetActivationName(20), "GELU");
    EXPECT_STREQ(GetActivationName(21), "Invalid");
    EXPECT_STREQ(GetBinaryName(18), "LessEqual");
    EXPECT_STREQ(GetBinaryName(-1), "Invalid");
    EXPECT_STREQ(GetElementWiseName(2), "Sum");
    EXPECT_STREQ(GetElementWiseName(3), "Invalid");
    EXPECT_STREQ(GetPoolingName(1), "Max");
    EXPECT_STREQ(GetPoolingName(2), "Invalid");
    EXPECT_STREQ(GetReduceName(9), "SumSquare");
    EXPECT_STREQ(GetReduceName(10), "Invalid");
    EXPECT_STREQ(GetReduceName(-1), "Invalid");
    EXPECT_STREQ(GetUnaryName(7), "Log");
    EXPECT_STREQ(GetUnaryName(22), "ExpM1");
    EXPECT_STREQ(GetUnaryName(23), "Log1P");
    EXPECT_STREQ(GetUnaryName(24), "Invalid");
    EXPECT_STREQ(GetRnnDirectionName(2), "Bidirectional");
    EXPECT_STREQ(GetRnnDirectionName(3), "Invalid");
    EXPECT_STREQ(GetRnnDirectionName(-1), "Invalid");
    EXPECT_STREQ(GetResizeName(1), "Bilinear");
    EXPECT_STREQ(GetResizeName(-1), "Invalid");
    // The pad table has holes: 2 and 3 give "Invalid" between Edge at 1 and Reflect at 4, so the
    // lookup is not just a range check.
    EXPECT_STREQ(GetPadBoundaryModeName(0), "Constant");
    EXPECT_STREQ(GetPadBoundaryModeName(1), "Edge");
    EXPECT_STREQ(GetPadBoundaryModeName(2), "Invalid");
    EXPECT_STREQ(GetPadBoundaryModeName(3), "Invalid");
    EXPECT_STREQ(GetPadBoundaryModeName(4), "Reflect");
    EXPECT_STREQ(GetPadBoundaryModeName(5), "Invalid");
    EXPECT_STREQ(GetDepthToSpaceName(1), "CRD");
    EXPECT_STREQ(GetDepthToSpaceName(5), "Invalid");
}

TEST(DnnOpParams, UnionStartsZeroAndCopiesBytes) {
    // A default-constructed union is checked byte by byte over its whole size, not only through
    // the member the test reads later.
    DnnOperatorParams a;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&a);
    for (size_t i = 0; i < sizeof(a); ++i) ASSERT_EQ(bytes[i], 0) << i;
    // Filling two SliceParams arrays before copy-constructing shows that the copy carries both
    // array sizes and contents.
    a.SliceParams.starts.PushBack(3);
    a.SliceParams.ends.PushBack(-1);
    DnnOperatorParams b(a);
    EXPECT_EQ(b.SliceParams.starts.Size(), 1);
    EXPECT_EQ(b.SliceParams.ends[0], -1);
    // Every fusable kind's record starts with its activation record.
    a.Conv2DParams.activation = Act(ActivationKindReLU);
    EXPECT_EQ(a.ActivationParams.activationKind, ActivationKindReLU);
    // The same holds for Pooling3D: its activation member and the union's ActivationParams share
    // one address.
    EXPECT_EQ(static_cast<void*>(&a.Pooling3DParams.activation), static_cast<void*>(&a.ActivationParams));
}

TEST(DnnOpParamsValidator, Filters) {
    // Each row breaks one field with the smallest bad value: 0 where the minimum is 1, and -1
    // where it is 0.
    ExpectValidatorRows<DnnOpFilter1DParams>(
        FilterAxis(3, 1, 1, 1, 1),
        {
            {"kernel", [](DnnOpFilter1DParams& p) { p.kernelSize = 0; }, "Illegal parameter: Kernel size should >= 1"},
            {"padding before", [](DnnOpFilter1DParams& p) { p.paddingBefore = -1; },
             "Illegal parameter: Padding should >= 0"},
            {"padding after", [](DnnOpFilter1DParams& p) { p.paddingAfter = -1; },
             "Illegal parameter: Padding should >= 0"},
            {"stride", [](DnnOpFilter1DParams& p) { p.stride = 0; }, "Illegal parameter: Stride should >= 1"},
            {"dilation", [](DnnOpFilter1DParams& p) { p.dilation = 0; }, "Illegal parameter: Dilation should >= 1"},
            // SAME padding does not exempt the paddings from the check.
            {"same with negative padding",
             [](DnnOpFilter1DParams& p) {
                 p.paddingKind = 1;
                 p.paddingAfter = -2;
             },
             "Illegal parameter: Padding should >= 0"},
        });
    // The height and width axes start identical, and the rows break one or the other to show both
    // are checked.
    DnnOpFilter2DParams f2{FilterAxis(3, 1, 1, 1, 1), FilterAxis(3, 1, 1, 1, 1)};
    ExpectValidatorRows<DnnOpFilter2DParams>(
        f2, {
                // Every kernel size is checked before any padding.
                {"height kernel before width padding",
                 [](DnnOpFilter2DParams& p) {
                     // Two faults at once, yet only the kernel message is expected.
                     p.height.kernelSize = 0;
                     p.width.paddingBefore = -1;
                 },
                 "Illegal parameter: Kernel size should >= 1"},
                {"width stride", [](DnnOpFilter2DParams& p) { p.width.stride = 0; },
                 "Illegal parameter: Stride should >= 1"},
                {"height dilation", [](DnnOpFilter2DParams& p) { p.height.dilation = -3; },
                 "Illegal parameter: Dilation should >= 1"},
            });
    // The depth axis is written in the axis struct's own brace form; its rows show depth gets the
    // same four checks as height and width.
    DnnOpFilter3DParams f3{FilterAxis(3, 1, 1, 1, 1), FilterAxis(3, 1, 1, 1, 1), {3, 1, 1, 1, 1}};
    ExpectValidatorRows<DnnOpFilter3DParams>(
        f3, {
                {"depth kernel", [](DnnOpFilter3DParams& p) { p.depth.kernelSize = 0; },
                 "Illegal parameter: Kernel size should >= 1"},
                {"depth padding", [](DnnOpFilter3DParams& p) { p.depth.paddingAfter = -1; },
                 "Illegal parameter: Padding should >= 0"},
                {"depth stride", [](DnnOpFilter3DParams& p) { p.depth.stride = 0; },
                 "Illegal parameter: Stride should >= 1"},
                {"depth dilation", [](DnnOpFilter3DParams& p) { p.depth.dilation = 0; },
                 "Illegal parameter: Dilation should >= 1"},
            });
}

TEST(DnnOpParamsValidator, ElementWiseKinds) {
    // GELU is the last name in the activation table, so the valid record sits at the top of the
    // kind range; 21 and -1 are the first refused kinds on each side.
    ExpectValidatorRows<DnnOpActivationParams>(
        Act(ActivationKindGELU, 1.0f, -1.0f),
        {
            {"kind 21", [](DnnOpActivationParams& p) { p.activationKind = 21; },
             "Illegal parameter: activationKind MUST in [0, ActivationKindCount)"},
            {"kind -1", [](DnnOpActivationParams& p) { p.activationKind = -1; },
             "Illegal parameter: activationKind MUST in [0, ActivationKindCount)"},
            {"constA NaN", [](DnnOpActivationParams& p) { p.constA = kNaN; },
             "Illegal parameter: constA should be a finite number"},
            {"constB inf", [](DnnOpActivationParams& p) { p.constB = -kInf; },
             "Illegal parameter: constB should be a finite number"},
        });
    // 18 (LessEqual) is the highest accepted binary kind; 19 and -1 are refused.
    ExpectValidatorRows<DnnOpBinaryParams>(DnnOpBinaryParams{18},
                                           {
                                               {"19", [](DnnOpBinaryParams& p) { p.binaryKind = 19; },
                                                "Illegal parameter: binaryKind MUST in [0, BinaryKindCount)"},
                                               {"-1", [](DnnOpBinaryParams& p) { p.binaryKind = -1; },
                                                "Illegal parameter: binaryKind MUST in [0, BinaryKindCount)"},
                                           });
    // "fp*" (1) is a valid cast target; "*" (0) is not.
    ExpectValidatorRows<DnnOpCastParams>(DnnOpCastParams{1},
                                         {
                                             {"0", [](DnnOpCastParams& p) { p.toDataKind = 0; },
                                              "Illegal parameter: toDataKind MUST in (0, StorageDataKindCount)"},
                                             {"13", [](DnnOpCastParams& p) { p.toDataKind = 13; },
                                              "Illegal parameter: toDataKind MUST in (0, StorageDataKindCount)"},
                                         });
    // The ratio must lie strictly between 0 and 1: both ends are refused, and NaN fails both
    // comparisons, while 0.5 passes.
    ExpectValidatorRows<DnnOpDropoutParams>(DnnOpDropoutParams{0.5f, 1},
                                            {
                                                {"0", [](DnnOpDropoutParams& p) { p.dropoutRatio = 0.0f; },
                                                 "Illegal parameter: dropoutRatio MUST in (0, 1)"},
                                                {"1", [](DnnOpDropoutParams& p) { p.dropoutRatio = 1.0f; },
                                                 "Illegal parameter: dropoutRatio MUST in (0, 1)"},
                                                {"NaN", [](DnnOpDropoutParams& p) { p.dropoutRatio = kNaN; },
                                                 "Illegal parameter: dropoutRatio MUST in (0, 1)"},
                                            });
    // Value-initialised, so every other field is zero. 32 coefficients pass, and the 33 row shows
    // that one more is refused.
    DnnOpElementWiseParams ew{};
    ew.elementWiseKind = ElementWiseKindSum;
    ew.coeffs.SetSize(32);
    // The size rows write mSize directly instead of calling SetSize, which lets them reach 33 and
    // -1.
    ExpectValidatorRows<DnnOpElementWiseParams>(
        ew, {
                {"kind 3", [](DnnOpElementWiseParams& p) { p.elementWiseKind = 3; },
                 "Illegal parameter: elementWiseKind MUST in [0, ElementWiseKindCount)"},
                {"33 coeffs", [](DnnOpElementWiseParams& p) { p.coeffs.mSize = 33; },
                 "Illegal parameter: coeffs dimension MUST in [0, MaxSerializableArraySize]"},
                {"negative count", [](DnnOpElementWiseParams& p) { p.coeffs.mSize = -1; },
                 "Illegal parameter: coeffs dimension MUST in [0, MaxSerializableArraySize]"},
            });
    // The rows push bit depth to 9, axis to 8 and the pair count to 0, each just outside its
    // accepted range.
    ExpectValidatorRows<DnnOpFakeQuantizeParams>(
        DnnOpFakeQuantizeParams{{8, 1}, -8, 1},
        {
            {"bit depth", [](DnnOpFakeQuantizeParams& p) { p.range.bitDepth = 9; },
             "Illegal parameter: Quantize bitDepth MUST in [0, 8]"},
            {"axis 8", [](DnnOpFakeQuantizeParams& p) { p.axis = 8; }, kAxisMsg},
            {"count 0", [](DnnOpFakeQuantizeParams& p) { p.numScaleAndZeroPoints = 0; },
             "Illegal parameter: numScaleAndZeroPoints MUST > 0"},
        });
}

TEST(DnnOpParamsValidator, ConvolutionAndPoolingKinds) {
    // Value-initialised, then channels and groups are set to 1, the smallest accepted values; a
    // negative output channel count fails like zero.
    DnnOpConv2DParams conv{};
    conv.inputC = conv.outputC = conv.groups = 1;
    ExpectValidatorRows<DnnOpConv2DParams>(
        conv,
        {
            {"inputC", [](DnnOpConv2DParams& p) { p.inputC = 0; }, "Illegal parameter: Input channels should >= 1"},
            {"outputC", [](DnnOpConv2DParams& p) { p.outputC = -1; }, "Illegal parameter: Output channels should >= 1"},
            {"groups", [](DnnOpConv2DParams& p) { p.groups = 0; }, "Illegal parameter: Groups should >= 1"},
        });
    // The transposed 1-D and 3-D records get one row each, showing they carry the group and
    // channel checks too.
    DnnOpConv1DTransposeParams conv1t{};
    conv1t.inputC = conv1t.outputC = conv1t.groups = 1;
    ExpectValidatorRows<DnnOpConv1DTransposeParams>(
        conv1t,
        {
            {"groups", [](DnnOpConv1DTransposeParams& p) { p.groups = 0; }, "Illegal parameter: Groups should >= 1"},
        });
    DnnOpConv3DTransposeParams conv3t{};
    conv3t.inputC = conv3t.outputC = conv3t.groups = 1;
    ExpectValidatorRows<DnnOpConv3DTransposeParams>(conv3t,
                                                    {
                                                        {"inputC", [](DnnOpConv3DTransposeParams& p) { p.inputC = 0; },
                                                         "Illegal parameter: Input channels should >= 1"},
                                                    });
    // Act(0) fills the leading activation record. Pooling kind 1 (Max) is the last accepted, and 2
    // and -1 are refused.
    ExpectValidatorRows<DnnOpGlobalPoolingParams>(DnnOpGlobalPoolingParams{Act(0), 1},
                                                  {
                                                      {"2", [](DnnOpGlobalPoolingParams& p) { p.poolingKind = 2; },
                                                       "Illegal parameter: poolingKind MUST in [0, PoolingKindCount)"},
                                                      {"-1", [](DnnOpGlobalPoolingParams& p) { p.poolingKind = -1; },
                                                       "Illegal parameter: poolingKind MUST in [0, PoolingKindCount)"},
                                                  });
    // Two axes whose paddings stay within their windows while ceil mode is on.
    DnnOpPooling2DParams pool{};
    pool.filter2DParams = {FilterAxis(2, 0, 1, 2, 1), FilterAxis(3, 1, 3, 2, 1)};
    pool.ceilMode = 1;
    const char* const ceilMsg = "Illegal parameter: Padding after MUST NOT exceed the pooling window in ceil mode";
    ExpectValidatorRows<DnnOpPooling2DParams>(
        pool, {
                  {"kind", [](DnnOpPooling2DParams& p) { p.poolingKind = 2; },
                   "Illegal parameter: poolingKind MUST in [0, PoolingKindCount)"},
                  // A padding after the input wider than the window could make the ceil
                  // rounding start a window past the input.
                  {"ceil padding", [](DnnOpPooling2DParams& p) { p.filter2DParams.width.paddingAfter = 4; }, ceilMsg},
              });
    // With ceil mode off, the padding of 4 that failed the ceil row is accepted, so the window
    // limit applies only in ceil mode.
    pool.ceilMode = 0;
    pool.filter2DParams.width.paddingAfter = 4;
    EXPECT_TRUE(DnnParamsValidator<DnnOpPooling2DParams>::Validate(pool));
    DnnOpPooling1DParams pool1{};
    // The 1-D and 3-D pooling records apply the same ceil-mode limit, to their single axis and to
    // depth respectively.
    pool1.filter1DParams = FilterAxis(2, 0, 0, 2, 1);
    pool1.ceilMode = 1;
    ExpectValidatorRows<DnnOpPooling1DParams>(
        pool1, {
                   {"ceil padding", [](DnnOpPooling1DParams& p) { p.filter1DParams.paddingAfter = 3; }, ceilMsg},
               });
    DnnOpPooling3DParams pool3{};
    // Height and width are minimal; only the depth axis is broken in the row.
    pool3.filter3DParams = {FilterAxis(1, 0, 0, 1, 1), FilterAxis(1, 0, 0, 1, 1), {2, 0, 2, 1, 1}};
    pool3.ceilMode = 1;
    ExpectValidatorRows<DnnOpPooling3DParams>(
        pool3,
        {
            {"depth ceil padding", [](DnnOpPooling3DParams& p) { p.filter3DParams.depth.paddingAfter = 3; }, ceilMsg},
        });
}

TEST(DnnOpParamsValidator, NormalisationKinds) {
    // Axis -8 passes while -9 fails. The fraction is checked against a closed interval, so 1.01,
    // -0.01 and NaN are refused.
    ExpectValidatorRows<DnnOpBatchNormParams>(
        DnnOpBatchNormParams{-8, 1, 1.0f, 1e-5f, 0, 0, 0, 0},
        {
            {"axis", [](DnnOpBatchNormParams& p) { p.axis = -9; }, kAxisMsg},
            {"fraction 1.01", [](DnnOpBatchNormParams& p) { p.movingAverageFraction = 1.01f; },
             "Illegal parameter: movingAverageFraction MUST in [0, 1]"},
            {"fraction -0.01", [](DnnOpBatchNormParams& p) { p.movingAverageFraction = -0.01f; },
             "Illegal parameter: movingAverageFraction MUST in [0, 1]"},
            {"fraction NaN", [](DnnOpBatchNormParams& p) { p.movingAverageFraction = kNaN; },
             "Illegal parameter: movingAverageFraction MUST in [0, 1]"},
            {"eps 0", [](DnnOpBatchNormParams& p) { p.eps = 0.0f; }, "Illegal parameter: eps MUST > 0"},
        });
    // Axis 7 and numAxes 8 are the highest accepted; axis 8 and numAxes 9 fail, and numAxes allows
    // -1 but not -2.
    ExpectValidatorRows<DnnOpBiasParams>(DnnOpBiasParams{7, 8},
                                         {
                                             {"axis", [](DnnOpBiasParams& p) { p.axis = 8; }, kAxisMsg},
                                             {"numAxes -2", [](DnnOpBiasParams& p) { p.numAxes = -2; },
                                              "Illegal parameter: numAxes MUST in [-1, MaxTensorDim]"},
                                             {"numAxes 9", [](DnnOpBiasParams& p) { p.numAxes = 9; },
                                              "Illegal parameter: numAxes MUST in [-1, MaxTensorDim]"},
                                         });
    // A NaN eps fails the "> 0" check, just as 0 or a negative value would.
    ExpectValidatorRows<DnnOpGroupNormParams>(
        DnnOpGroupNormParams{1e-5f, 0, 0},
        {
            {"eps", [](DnnOpGroupNormParams& p) { p.eps = kNaN; }, "Illegal parameter: eps MUST > 0"},
        });
    ExpectValidatorRows<DnnOpInstanceNormParams>(
        DnnOpInstanceNormParams{1e-5f, 0},
        {
            {"eps", [](DnnOpInstanceNormParams& p) { p.eps = -1.0f; }, "Illegal parameter: eps MUST > 0"},
        });
    // The two other fields, -100 and 100, pass; only eps has a row.
    ExpectValidatorRows<DnnOpLayerNormParams>(
        DnnOpLayerNormParams{1e-5f, -100, 100},
        {
            {"eps", [](DnnOpLayerNormParams& p) { p.eps = 0.0f; }, "Illegal parameter: eps MUST > 0"},
        });
    ExpectValidatorRows<DnnOpNormalizeParams>(
        DnnOpNormalizeParams{0, 0, 1e-5f},
        {
            {"eps", [](DnnOpNormalizeParams& p) { p.eps = 0.0f; }, "Illegal parameter: eps MUST > 0"},
        });
    // Only 1 and 2 are accepted for p.
    ExpectValidatorRows<DnnOpLpNormParams>(
        DnnOpLpNormParams{1, 2},
        {
            {"axis", [](DnnOpLpNormParams& p) { p.axis = 8; }, kAxisMsg},
            {"p 3", [](DnnOpLpNormParams& p) { p.p = 3; }, "Illegal parameter: p MUST BE 1 or 2"},
        });
    // Radius, bias, alpha and beta must each be positive; NaN fails for alpha just as zero or
    // negative values fail for the others.
    ExpectValidatorRows<DnnOpLrnParams>(
        DnnOpLrnParams{2, 1.0f, 1e-4f, 0.75f, 0},
        {
            {"radius", [](DnnOpLrnParams& p) { p.radius = 0; }, "Illegal parameter: radius MUST > 0"},
            {"bias", [](DnnOpLrnParams& p) { p.bias = 0.0f; }, "Illegal parameter: bias MUST > 0"},
            {"alpha", [](DnnOpLrnParams& p) { p.alpha = kNaN; }, "Illegal parameter: alpha MUST > 0"},
            {"beta", [](DnnOpLrnParams& p) { p.beta = -1.0f; }, "Illegal parameter: beta MUST > 0"},
        });
}

TEST(DnnOpParamsValidator, DenseAndRecurrentKinds) {
    // Value-initialised with both counts at 1. The two messages differ in spacing, so each is
    // matched exactly.
    DnnOpFullyConnectedParams fc{};
    fc.numInputs = fc.numOutputs = 1;
    ExpectValidatorRows<DnnOpFullyConnectedParams>(
        fc, {
                // Two blanks before "should", as the message has always read.
                {"numInputs", [](DnnOpFullyConnectedParams& p) { p.numInputs = 0; },
                 "Illegal parameter: numInputs  should >= 1"},
                {"numOutputs", [](DnnOpFullyConnectedParams& p) { p.numOutputs = 0; },
                 "Illegal parameter: numOutputs should >= 1"},
                {"axis", [](DnnOpFullyConnectedParams& p) { p.axis = -9; }, kAxisMsg},
            });
    // Gemm's default record and MatMul with dynamicA set to 7 both pass; neither record has a
    // refusing row here.
    EXPECT_TRUE(DnnParamsValidator<DnnOpGemmParams>::Validate(DnnOpGemmParams{}));
    DnnOpMatMulParams mm{};
    mm.dynamicA = 7;
    EXPECT_TRUE(DnnParamsValidator<DnnOpMatMulParams>::Validate(mm));

    // Only the hidden size is set; direction 0 and zeroed activations pass, and each row breaks
    // one activation, the hidden size or the direction.
    DnnOpGruParams gru{};
    gru.hiddenSize = 1;
    ExpectValidatorRows<DnnOpGruParams>(
        gru, {
                 {"third activation", [](DnnOpGruParams& p) { p.activations[2].activationKind = 21; },
                  "Illegal parameter: activationKind MUST in [0, ActivationKindCount)"},
                 {"hidden", [](DnnOpGruParams& p) { p.hiddenSize = 0; }, "Illegal parameter: Hidden size should >= 1"},
                 {"direction", [](DnnOpGruParams& p) { p.direction = 3; },
                  "Illegal parameter: direction MUST in [0, RnnDirectionKindCount)"},
             });
    // Direction 2 (Bidirectional) is the highest accepted and -1 fails. The row targets the sixth
    // activation record, so all six are validated.
    DnnOpLstmParams lstm{};
    lstm.hiddenSize = 4;
    lstm.direction = 2;
    ExpectValidatorRows<DnnOpLstmParams>(
        lstm,
        {
            {"sixth activation", [](DnnOpLstmParams& p) { p.activations[5].constB = kNaN; },
             "Illegal parameter: constB should be a finite number"},
            {"hidden", [](DnnOpLstmParams& p) { p.hiddenSize = -1; }, "Illegal parameter: Hidden size should >= 1"},
            {"direction", [](DnnOpLstmParams& p) { p.direction = -1; },
             "Illegal parameter: direction MUST in [0, RnnDirectionKindCount)"},
        });
    // The backward activation is validated like the others; an infinite constA fails the finite
    // check.
    DnnOpRnnParams rnn{};
    rnn.hiddenSize = 1;
    ExpectValidatorRows<DnnOpRnnParams>(
        rnn, {
                 {"backward activation", [](DnnOpRnnParams& p) { p.backwardActivation.constA = kInf; },
                  "Illegal parameter: constA should be a finite number"},
                 {"hidden", [](DnnOpRnnParams& p) { p.hiddenSize = 0; }, "Illegal parameter: Hidden size should >= 1"},
                 {"direction", [](DnnOpRnnParams& p) { p.direction = 3; },
                  "Illegal parameter: direction MUST in [0, RnnDirectionKindCount)"},
             });
}

TEST(DnnOpParamsValidator, ConstantAndReductionKinds) {
    // Data kind 12 is accepted and 13 is refused.
    ExpectValidatorRows<DnnOpConstParams>(DnnOpConstParams{12},
                                          {
                                              {"13", [](DnnOpConstParams& p) { p.dstDataKind = 13; },
                                               "Illegal parameter: dstDataKind MUST in [0, StorageDataKindCount)"},
                                          });
    // A non-finite fill value matters only for the float kinds.
    ExpectValidatorRows<DnnOpConstOfShapeParams>(DnnOpConstOfShapeParams{8, kInf, 0},
                                                 {
                                                     {"fp32 inf", [](DnnOpConstOfShapeParams& p) { p.dataKind = 11; },
                                                      "Illegal parameter: value MUST BE finite"},
                                                     {"fp* NaN",
                                                      [](DnnOpConstOfShapeParams& p) {
                                                          // The valid record's infinite value passes with kind
                                                          // 8, kind 11 refuses it, and kind 1 refuses NaN as
                                                          // well.
                                                          p.dataKind = 1;
                                                          p.floatValue = kNaN;
                                                      },
                                                      "Illegal parameter: value MUST BE finite"},
                                                 });
    // Axis -1 is in range; only the axis has a row.
    ExpectValidatorRows<DnnOpArgMaxMinParams>(DnnOpArgMaxMinParams{1, 0, 0, -1},
                                              {
                                                  {"axis", [](DnnOpArgMaxMinParams& p) { p.axis = 8; }, kAxisMsg},
                                              });
    // Reduce kind 9 (SumSquare), the last name in the reduce table, passes; 12 is refused.
    DnnOpReduceParams reduce{};
    reduce.reduceKind = 9;
    ExpectValidatorRows<DnnOpReduceParams>(reduce, {
                                                       {"12", [](DnnOpReduceParams& p) { p.reduceKind = 12; },
                                                        "Illegal parameter: reduceKind MUST in [0, ReduceKindCount)"},
                                                   });
    // The record with 100 in its first field passes.
    EXPECT_TRUE(DnnParamsValidator<DnnOpCumSumParams>::Validate(DnnOpCumSumParams{100, 0, 0, 0}));
    // 65279 passes, and so does 0 below, so only negative type ids are refused.
    ExpectValidatorRows<DnnOpCustomParams>(DnnOpCustomParams{65279},
                                           {
                                               {"-1", [](DnnOpCustomParams& p) { p.customOpTypeID = -1; },
                                                "Illegal parameter: customOpTypeID should be >= 0"},
                                           });
    EXPECT_TRUE(DnnParamsValidator<DnnOpCustomParams>::Validate(DnnOpCustomParams{0}));
}

TEST(DnnOpParamsValidator, DataMovementKinds) {
    // Axis -8 passes and -9 fails.
    ExpectValidatorRows<DnnOpConcatParams>(DnnOpConcatParams{-8},
                                           {
                                               {"axis", [](DnnOpConcatParams& p) { p.axis = -9; }, kAxisMsg},
                                           });
    DnnOpCropParams crop{};
    // Eight offsets pass and nine fail.
    crop.offsets.SetSize(8);
    ExpectValidatorRows<DnnOpCropParams>(crop, {
                                                   {"axis", [](DnnOpCropParams& p) { p.axis = 8; }, kAxisMsg},
                                                   {"9 offsets", [](DnnOpCropParams& p) { p.offsets.mSize = 9; },
                                                    "Illegal parameter: offsets dimension MUST in [0, MaxTensorDim]"},
                                               });
    // Resize kind 1 (Bilinear) passes and 2 is refused; crop height and width must both be
    // positive.
    ExpectValidatorRows<DnnOpCropAndResizeParams>(
        DnnOpCropAndResizeParams{1, 0, 7, 7, 0.0f},
        {
            {"kind", [](DnnOpCropAndResizeParams& p) { p.resizeKind = 2; },
             "Illegal parameter: resizeKind MUST in [0, ResizeKindCount)"},
            {"cropH", [](DnnOpCropAndResizeParams& p) { p.cropH = 0; }, "Illegal parameter: cropH MUST > 0"},
            {"cropW", [](DnnOpCropAndResizeParams& p) { p.cropW = -1; }, "Illegal parameter: cropW MUST > 0"},
        });
    DnnOpPadParams pad{};
    // Reflect mode with data kind 8 accepts a NaN constant. Switching the kind to 10 makes the
    // same NaN fail, so the finite check depends on the constant's kind. Mode 2 is refused,
    // matching the hole in the pad name table.
    pad.boundaryMode = PadBoundaryModeReflect;
    pad.constantDataKind = 8;
    pad.floatConstant = kNaN;
    ExpectValidatorRows<DnnOpPadParams>(
        pad, {
                 {"mode 2", [](DnnOpPadParams& p) { p.boundaryMode = 2; }, "Illegal parameter: Illegal boundary mode"},
                 {"NaN for fp16", [](DnnOpPadParams& p) { p.constantDataKind = 10; },
                  "Illegal parameter: Pad constant value MUST BE finite"},
             });
    DnnOpReshapeParams reshape{};
    // Both flags at 1. Any other value than 0 or 1, such as 2 or 0xFFFF, is refused, and the shape
    // list holds at most eight entries.
    reshape.useOrders = 1;
    reshape.useDynamicShapeOrOrders = 1;
    ExpectValidatorRows<DnnOpReshapeParams>(
        reshape, {
                     {"useOrders", [](DnnOpReshapeParams& p) { p.useOrders = 2; },
                      "Illegal parameter: useOrders MUST BE 0 or 1"},
                     {"dynamic", [](DnnOpReshapeParams& p) { p.useDynamicShapeOrOrders = 0xFFFF; },
                      "Illegal parameter: useDynamicShapeOrOrders MUST BE 0 or 1"},
                     {"9 sizes", [](DnnOpReshapeParams& p) { p.shapeOrOrders.mSize = 9; },
                      "Illegal parameter: shape dimension MUST in [0, MaxTensorDim]"},
                 });
    // Start and end axes are checked separately, each with its own message; -8 and 7 pass.
    ExpectValidatorRows<DnnOpFlattenParams>(DnnOpFlattenParams{-8, 7},
                                            {
                                                {"start", [](DnnOpFlattenParams& p) { p.startAxis = 8; },
                                                 "Illegal parameter: startAxis MUST in [-MaxTensorDim, MaxTensorDim)"},
                                                {"end", [](DnnOpFlattenParams& p) { p.endAxis = -9; },
                                                 "Illegal parameter: endAxis MUST in [-MaxTensorDim, MaxTensorDim)"},
                                            });
    // Value-initialised: zero orders pass and nine fail.
    DnnOpPermuteParams permute{};
    ExpectValidatorRows<DnnOpPermuteParams>(permute,
                                            {
                                                {"9", [](DnnOpPermuteParams& p) { p.orders.mSize = 9; },
                                                 "Illegal parameter: orders dimension MUST in [0, MaxTensorDim]"},
                                            });
    // Block size 2 and kind 1 (CRD) pass; block size 0 and kind 2 fail.
    ExpectValidatorRows<DnnOpDepthToSpaceParams>(
        DnnOpDepthToSpaceParams{2, 1},
        {
            {"block", [](DnnOpDepthToSpaceParams& p) { p.blockSize = 0; }, "Illegal parameter: blockSize should > 0"},
            {"kind", [](DnnOpDepthToSpaceParams& p) { p.depthToSpaceKind = 2; },
             "Illegal parameter: depthToSpaceKind MUST in [0, DepthToSpaceKindCount)"},
        });
    ExpectValidatorRows<DnnOpSpaceToDepthParams>(
        DnnOpSpaceToDepthParams{1},
        {
            {"block", [](DnnOpSpaceToDepthParams& p) { p.blockSize = 0; }, "Illegal parameter: blockSize should > 0"},
        });
    // Source kind 12 and destination kind 0 pass; both sides are checked against the same range.
    ExpectValidatorRows<DnnOpReLayoutParams>(DnnOpReLayoutParams{12, 0},
                                             {
                                                 {"src", [](DnnOpReLayoutParams& p) { p.srcDataKind = 13; },
                                                  "Illegal parameter: srcDataKind MUST in [0, StorageDataKindCount)"},
                                                 {"dst", [](DnnOpReLayoutParams& p) { p.dstDataKind = -1; },
                                                  "Illegal parameter: dstDataKind MUST in [0, StorageDataKindCount)"},
                                             });
    // Axis -1 passes and 8 fails.
    ExpectValidatorRows<DnnOpGatherParams>(DnnOpGatherParams{-1, 1},
                                           {
                                               {"axis", [](DnnOpGatherParams& p) { p.axis = 8; }, kAxisMsg},
                                           });
    ExpectValidatorRows<DnnOpGatherElementsParams>(
        DnnOpGatherElementsParams{0, 0}, {
                                             {"axis", [](DnnOpGatherElementsParams& p) { p.axis = -9; }, kAxisMsg},
                                         });
    // GatherND with 5 in its field passes.
    EXPECT_TRUE(DnnParamsValidator<DnnOpGatherNDParams>::Validate(DnnOpGatherNDParams{5}));
}

TEST(DnnOpParamsValidator, RemainingKinds) {
    // The valid record's negative values pass; only resize kind 2 is refused.
    ExpectValidatorRows<DnnOpResize2DParams>(DnnOpResize2DParams{1, -1, -1, 0, 0, -1.0f, -1.0f},
                                             {
                                                 {"kind", [](DnnOpResize2DParams& p) { p.resizeKind = 2; },
                                                  "Illegal parameter: resizeKind MUST in [0, ResizeKindCount)"},
                                             });
    // Axis 1 and numAxes -1 pass; axis 8 and numAxes 9 fail.
    ExpectValidatorRows<DnnOpScaleParams>(DnnOpScaleParams{1, -1, 1},
                                          {
                                              {"axis", [](DnnOpScaleParams& p) { p.axis = 8; }, kAxisMsg},
                                              {"numAxes", [](DnnOpScaleParams& p) { p.numAxes = 9; },
                                               "Illegal parameter: numAxes MUST in [-1, MaxTensorDim]"},
                                          });
    // Shared by the two scatter records.
    const char* const reductionMsg = "Illegal parameter: reductionKind MUST be one of None/Prod/Sum";
    // Mean is refused as a reduction, with the same message as any other kind outside the three
    // named.
    ExpectValidatorRows<DnnOpScatterElementsParams>(
        DnnOpScatterElementsParams{0, 255, 1, 1},
        {
            {"axis", [](DnnOpScatterElementsParams& p) { p.axis = -9; }, kAxisMsg},
            {"mean", [](DnnOpScatterElementsParams& p) { p.reductionKind = ReduceKindMean; }, reductionMsg},
        });
    // Prod passes; kind 0 is refused with the shared message.
    ExpectValidatorRows<DnnOpScatterNDParams>(
        DnnOpScatterNDParams{ReduceKindProd},
        {
            {"0", [](DnnOpScatterNDParams& p) { p.reductionKind = 0; }, reductionMsg},
        });
    // Data kind 9 passes and 11 is refused.
    ExpectValidatorRows<DnnOpShapeParams>(DnnOpShapeParams{9},
                                          {
                                              {"fp32", [](DnnOpShapeParams& p) { p.dstDataKind = 11; },
                                               "Illegal parameter: dstDataKind MUST BE StorageDataKindInt32/64"},
                                          });
    // One group passes and zero fail.
    ExpectValidatorRows<DnnOpShuffleChannelParams>(
        DnnOpShuffleChannelParams{1},
        {
            {"groups", [](DnnOpShuffleChannelParams& p) { p.groups = 0; }, "Illegal parameter: Groups should >= 1"},
        });
    // One start and eight ends pass. Starts and ends need at least one entry, while axes and steps
    // may be empty.
    DnnOpSliceParams slice{};
    slice.starts.SetSize(1);
    slice.ends.SetSize(8);
    ExpectValidatorRows<DnnOpSliceParams>(slice, {
                                                     {"no starts", [](DnnOpSliceParams& p) { p.starts.SetSize(0); },
                                                      "Illegal parameter: starts dimension MUST in (0, MaxTensorDim]"},
                                                     {"9 ends", [](DnnOpSliceParams& p) { p.ends.mSize = 9; },
                                                      "Illegal parameter: ends dimension MUST in (0, MaxTensorDim]"},
                                                     {"9 axes", [](DnnOpSliceParams& p) { p.axes.mSize = 9; },
                                                      "Illegal parameter: axes dimension MUST in [0, MaxTensorDim]"},
                                                     {"9 steps", [](DnnOpSliceParams& p) { p.steps.mSize = 9; },
                                                      "Illegal parameter: steps dimension MUST in [0, MaxTensorDim]"},
                                                 });
    // A list that comes from an input is not examined.
    slice.startsIsInput = 1;
    // With starts emptied, the record that failed the "no starts" row now passes.
    slice.starts.SetSize(0);
    EXPECT_TRUE(DnnParamsValidator<DnnOpSliceParams>::Validate(slice));
    // Axis -1 and a finite beta of 1 pass; axis 8 and an infinite beta fail.
    ExpectValidatorRows<DnnOpSoftmaxParams>(
        DnnOpSoftmaxParams{-1, 1.0f, 1},
        {
            {"axis", [](DnnOpSoftmaxParams& p) { p.axis = 8; }, kAxisMsg},
            {"beta", [](DnnOpSoftmaxParams& p) { p.beta = kInf; }, "Illegal parameter: beta should be a finite number"},
        });
    // A value-initialised split record passes.
    EXPECT_TRUE(DnnParamsValidator<DnnOpSplitParams>::Validate(DnnOpSplitParams{}));
    // Squeeze and unsqueeze share the axes-count message; 9 and -1 are refused, and empty lists
    // pass.
    ExpectValidatorRows<DnnOpSqueezeParams>(DnnOpSqueezeParams{},
                                            {
                                                {"9", [](DnnOpSqueezeParams& p) { p.axes.mSize = 9; },
                                                 "Illegal parameter: axes dimension MUST in [0, MaxTensorDim]"},
                                            });
    ExpectValidatorRows<DnnOpUnsqueezeParams>(DnnOpUnsqueezeParams{},
                                              {
                                                  {"-1", [](DnnOpUnsqueezeParams& p) { p.axes.mSize = -1; },
                                                   "Illegal parameter: axes dimension MUST in [0, MaxTensorDim]"},
                                              });
    // Unary kind 23 (Log1P), the last name in the table, passes; 24 is refused.
    ExpectValidatorRows<DnnOpUnaryParams>(DnnOpUnaryParams{23},
                                          {
                                              {"24", [](DnnOpUnaryParams& p) { p.unaryKind = 24; },
                                               "Illegal parameter: unaryKind MUST in [0, UnaryKindCount)"},
                                          });
}

} // namespace dnn_op_params_test
} // namespace dnn
} // namespace kova
