#pragma once

// Parameter records of all operator kinds, their sub-kind enumerations and
// name tables, and the DnnOperatorParams union an operator carries.
//
// Field order and width are those of the model file (the reader and writer
// walk the fields in declaration order), so fields must never be reordered.
// Flags stored as one or two bytes are uint8_t/uint16_t (never bool): a file
// may carry any byte value there.

#include <cstdint>

#include "DNN/KvDnnFilter.h"
#include "DNN/KvDnnOperatorKind.h"
#include "DNN/KvDnnQuantRange.h"
#include "DNN/KvDnnSizeLimitedArray.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {

// ---------------------------------------------------------------------------
// Sub-kind enumerations. Every name function answers "Invalid" out of range.

enum EActivationKind : int {
    ActivationKindNone = 0,
    ActivationKindAbs,
    ActivationKindClip,
    ActivationKindHardSigmoid,
    ActivationKindHardSwish,
    ActivationKindHSigmoid,
    ActivationKindHSwish,
    ActivationKindLeakyReLU,
    ActivationKindLinear,
    ActivationKindPReLU,
    ActivationKindReLU,
    ActivationKindReLUN,
    ActivationKindSELU,
    ActivationKindSigmoid,
    ActivationKindSoftPlus,
    ActivationKindSoftSign,
    ActivationKindSwish,
    ActivationKindTanh,
    ActivationKindThreshold,
    ActivationKindThrReLU,
    ActivationKindGELU,
    ActivationKindCount
};
const char* GetActivationName(int kind);

enum EBinaryKind : int {
    BinaryKindAdd = 0,
    BinaryKindSub,
    BinaryKindMul,
    BinaryKindDiv,
    BinaryKindPow,
    BinaryKindMax,
    BinaryKindMin,
    BinaryKindMean,
    BinaryKindAnd,
    BinaryKindOr,
    BinaryKindXor,
    BinaryKindBitShiftLeft,
    BinaryKindBitShiftRight,
    BinaryKindEqual, // 13..18 are the comparisons (u8 output)
    BinaryKindNotEqual,
    BinaryKindGreater,
    BinaryKindGreaterEqual,
    BinaryKindLess,
    BinaryKindLessEqual,
    BinaryKindCount
};
const char* GetBinaryName(int kind);

enum EElementWiseKind : int { ElementWiseKindMax = 0, ElementWiseKindProd, ElementWiseKindSum, ElementWiseKindCount };
const char* GetElementWiseName(int kind);

enum EPoolingKind : int { PoolingKindAvg = 0, PoolingKindMax, PoolingKindCount };
const char* GetPoolingName(int kind);

enum EReduceKind : int {
    ReduceKindL1 = 0,
    ReduceKindL2,
    ReduceKindLogSum,
    ReduceKindLogSumExp,
    ReduceKindMax,
    ReduceKindMean,
    ReduceKindMin,
    ReduceKindProd,
    ReduceKindSum,
    ReduceKindSumSquare,
    ReduceKindCount,
    // reductionKind of ScatterND/ScatterElements: one of None, Prod, Sum.
    ReduceKindNone = 255
};
const char* GetReduceName(int kind);
// What one input element costs each reduction kind; a zero row outside the
// enumeration.
struct OpStats;
const OpStats& ReduceStats(int kind);

enum EUnaryKind : int {
    UnaryKindAbs = 0,
    UnaryKindNeg,
    UnaryKindCeil,
    UnaryKindFloor,
    UnaryKindReciprocal,
    UnaryKindSqrt,
    UnaryKindExp,
    UnaryKindLog,
    UnaryKindErf,
    UnaryKindAcos,
    UnaryKindAcosh,
    UnaryKindCos,
    UnaryKindCosh,
    UnaryKindAsin,
    UnaryKindAsinh,
    UnaryKindSin,
    UnaryKindSinh,
    UnaryKindAtan,
    UnaryKindAtanh,
    UnaryKindTan,
    UnaryKindTanh,
    UnaryKindNot,
    UnaryKindExpM1,
    UnaryKindLog1P,
    UnaryKindCount
};
const char* GetUnaryName(int kind);

// Shared by Rnn, Gru and Lstm.
enum ERnnDirectionKind : int {
    RnnDirectionKindForward = 0,
    RnnDirectionKindBackward,
    RnnDirectionKindBidirectional,
    RnnDirectionKindCount
};
const char* GetRnnDirectionName(int direction);

// Shared by Resize2D and CropAndResize.
enum EResizeKind : int { ResizeKindNearest = 0, ResizeKindBilinear, ResizeKindCount };
const char* GetResizeName(int kind);

enum EPadBoundaryMode : int {
    PadBoundaryModeConstant = 0,
    PadBoundaryModeEdge = 1,
    PadBoundaryModeReflect = 4,
};
const char* GetPadBoundaryModeName(int mode);

enum EDepthToSpaceKind : int { DepthToSpaceKindDCR = 0, DepthToSpaceKindCRD, DepthToSpaceKindCount };
const char* GetDepthToSpaceName(int kind);

// ---------------------------------------------------------------------------
// Parameter records, in EOperatorKind order.

// Kind 0, and the fused activation at the head of every fusable kind.
struct DnnOpActivationParams {
    int activationKind; // EActivationKind
    float constA;
    float constB;

    // The activation of x (slope: PReLU's only), in single precision; a kind
    // outside the enumeration is a broken record (fatal check).
    float ApplyActivation(float x, float slope) const;
};

struct DnnOpArgMaxMinParams {
    uint8_t isArgMax; // non-zero: ArgMax, zero: ArgMin
    uint8_t keepDims;
    uint8_t selectLastIndex;
    int axis;
};

struct DnnOpBatchNormParams {
    int axis;
    int useGlobalStats; // 0 is training mode, which is not supported
    float movingAverageFraction;
    float eps;
    // Set: that tensor is a read-write input instead of a weight.
    uint8_t dynamicScale;
    uint8_t dynamicBias;
    uint8_t dynamicMean;
    uint8_t dynamicVariance;
};

struct DnnOpBiasParams {
    int axis;
    int numAxes; // -1: all axes from axis to the last
};

struct DnnOpBinaryParams {
    int binaryKind; // EBinaryKind
};

struct DnnOpCastParams {
    int toDataKind; // EStorageDataKind of the output
};

struct DnnOpConcatParams {
    int axis;
};

struct DnnOpConstParams {
    int dstDataKind;
};

struct DnnOpConstOfShapeParams {
    int dataKind;
    float floatValue; // fill value of the float kinds
    int64_t intValue; // fill value of every other kind

    // Sets every element of a dense tensor to the value, converted to the
    // tensor's own data kind (s8, s32, s64, fp16 or fp32; integers keep
    // their low bytes). False for a tensor without memory, with other
    // strides or of another data kind.
    bool Fill(CPUTensor& tensor) const;
};

struct DnnOpConv1DParams {
    DnnOpActivationParams activation;
    DnnOpFilter1DParams filter1DParams;
    int inputC;
    int outputC;
    int groups;
    int hasBias;
};
struct DnnOpConv1DTransposeParams : DnnOpConv1DParams {};

struct DnnOpConv2DParams {
    DnnOpActivationParams activation;
    DnnOpFilter2DParams filter2DParams;
    int inputC;
    int outputC;
    int groups;
    int hasBias;
};
struct DnnOpConv2DTransposeParams : DnnOpConv2DParams {};

struct DnnOpConv3DParams {
    DnnOpActivationParams activation;
    DnnOpFilter3DParams filter3DParams;
    int inputC;
    int outputC;
    int groups;
    int hasBias;
};
struct DnnOpConv3DTransposeParams : DnnOpConv3DParams {};

struct DnnOpCropParams {
    DnnOpActivationParams activation;
    int axis;
    int useSpatialAxes;
    DnnSizeLimitedArray<int, 8> offsets;
};

struct DnnOpCropAndResizeParams {
    int resizeKind; // EResizeKind
    int useDynamicCropSize;
    int cropH;
    int cropW;
    float extrapolationValue;
};

struct DnnOpDropoutParams {
    float dropoutRatio;
    int scaleTrain;
};

struct DnnOpElementWiseParams {
    DnnOpActivationParams activation;
    int elementWiseKind; // EElementWiseKind
    DnnSizeLimitedArray<float, MaxSerializableArraySize> coeffs;
};

struct DnnOpFakeQuantizeParams {
    DnnQuantRange range;
    int axis;
    int numScaleAndZeroPoints;
};

struct DnnOpFlattenParams {
    int startAxis;
    int endAxis; // inclusive
};

struct DnnOpFullyConnectedParams {
    DnnOpActivationParams activation;
    int numInputs;
    int numOutputs;
    int axis;
    int hasBias;
};

struct DnnOpGatherParams {
    int axis;
    int useDynamicIndices;
};

struct DnnOpGatherNDParams {
    int useDynamicIndices;
};

struct DnnOpGemmParams {};

struct DnnOpGlobalPoolingParams {
    DnnOpActivationParams activation;
    int poolingKind; // EPoolingKind
};

struct DnnOpGroupNormParams {
    float eps;
    int groups;
    int hasScaleBias;
};

struct DnnOpGruParams {
    // forward gate, reverse gate, forward candidate, reverse candidate
    DnnOpActivationParams activations[4];
    int hiddenSize;
    uint8_t linearBeforeReset;
    uint8_t hasBias;
    uint8_t hasSequenceLens;
    uint8_t hasInitialH;
    uint8_t dynamicSequenceLens;
    uint8_t dynamicInitialH;
    uint8_t hasClip;
    float clip;
    int direction; // ERnnDirectionKind
};

struct DnnOpInstanceNormParams {
    float eps;
    int hasScaleBias;
};

struct DnnOpLayerNormParams {
    float eps;
    int startAxis;
    int endAxis; // exclusive
};

struct DnnOpLpNormParams {
    int axis;
    int p; // 1 or 2
};

struct DnnOpLrnParams {
    int radius;
    float bias;
    float alpha;
    float beta;
    int normWithinChannel;
};

struct DnnOpLstmParams {
    // forward/reverse cell input, forward/reverse gate, forward/reverse output
    DnnOpActivationParams activations[6];
    int hiddenSize;
    uint8_t useForget;
    uint8_t hasPeephole;
    uint8_t hasBias;
    uint8_t hasSequenceLens;
    uint8_t hasInitialH;
    uint8_t hasInitialC;
    uint8_t dynamicSequenceLens;
    uint8_t dynamicInitialH;
    uint8_t dynamicInitialC;
    uint8_t hasClip;
    float clip;
    int direction; // ERnnDirectionKind
};

struct DnnOpMatMulParams {
    DnnOpActivationParams activation;
    int dynamicA; // left operand is a read-write input rather than a weight
    int dynamicB;
};

struct DnnOpNormalizeParams {
    int acrossSpatial;
    int channelShared;
    float eps;
};

struct DnnOpPadParams {
    int boundaryMode; // EPadBoundaryMode
    uint8_t useDynamicPads;
    uint8_t useDynamicConstant;
    DnnSizeLimitedArray<long long, 8> padsB;
    DnnSizeLimitedArray<long long, 8> padsE;
    int constantDataKind;
    float floatConstant;
    int64_t intConstant;
};

struct DnnOpPermuteParams {
    DnnSizeLimitedArray<int, 8> orders; // empty: reverse all axes
};

struct DnnOpPooling1DParams {
    DnnOpActivationParams activation;
    DnnOpFilter1DParams filter1DParams;
    int poolingKind; // EPoolingKind
    int ceilMode;
    int countIncludePad;
};

struct DnnOpPooling2DParams {
    DnnOpActivationParams activation;
    DnnOpFilter2DParams filter2DParams;
    int poolingKind;
    int ceilMode;
    int countIncludePad;
};

struct DnnOpPooling3DParams {
    DnnOpActivationParams activation;
    DnnOpFilter3DParams filter3DParams;
    int poolingKind;
    int ceilMode;
    int countIncludePad;
};

struct DnnOpReduceParams {
    int reduceKind; // EReduceKind
    int16_t keepDims;
    int16_t noopWithEmptyAxis;
    DnnSizeLimitedArray<int, 8> axes;
};

struct DnnOpReLayoutParams {
    int srcDataKind;
    int dstDataKind; // 0 ("*") keeps the input's data kind
};

struct DnnOpReshapeParams {
    uint16_t useOrders;
    uint16_t useDynamicShapeOrOrders;
    DnnSizeLimitedArray<int, 8> shapeOrOrders;
};

struct DnnOpResize2DParams {
    int resizeKind; // EResizeKind
    int outH;       // -1 with outW -1: the size comes from the second input
    int outW;
    int alignCorners;
    int halfPixel;
    float zoomH; // used when outH or outW is below 1
    float zoomW;
};

struct DnnOpRnnParams {
    DnnOpActivationParams forwardActivation;
    DnnOpActivationParams backwardActivation;
    int hiddenSize;
    uint8_t hasBias;
    uint8_t hasSequenceLens;
    uint8_t hasInitialH;
    uint8_t sequenceLensIsInput;
    uint8_t initialHIsInput;
    uint8_t hasClip;
    float clip;
    int direction; // ERnnDirectionKind
};

struct DnnOpScaleParams {
    int axis;
    int numAxes; // -1: up to the last axis
    int hasBias;
};

struct DnnOpScatterNDParams {
    int reductionKind; // ReduceKindNone, ReduceKindProd or ReduceKindSum
};

struct DnnOpShapeParams {
    int dstDataKind; // s32 or s64
};

struct DnnOpShuffleChannelParams {
    int groups;
};

struct DnnOpSplitParams {
    int axis;
    DnnSizeLimitedArray<int, 8> splitPoints; // empty: an even split
};

struct DnnOpSliceParams {
    uint8_t startsIsInput;
    uint8_t endsIsInput;
    uint8_t axesIsInput;
    uint8_t stepsIsInput;
    DnnSizeLimitedArray<int, 8> starts;
    DnnSizeLimitedArray<int, 8> ends;
    DnnSizeLimitedArray<int, 8> axes;
    DnnSizeLimitedArray<int, 8> steps;
};

struct DnnOpSoftmaxParams {
    int axis;
    float beta;
    int logSoftmax;
};

struct DnnOpSqueezeParams {
    DnnSizeLimitedArray<int, 8> axes;
};

struct DnnOpUnaryParams {
    int unaryKind; // EUnaryKind
};

struct DnnOpUnsqueezeParams {
    DnnSizeLimitedArray<int, 8> axes;
};

struct DnnOpCustomParams {
    int customOpTypeID;
};

struct DnnOpDepthToSpaceParams {
    int blockSize;
    int depthToSpaceKind; // EDepthToSpaceKind
};

struct DnnOpSpaceToDepthParams {
    int blockSize;
};

struct DnnOpGatherElementsParams {
    int axis;
    int useDynamicIndices;
};

struct DnnOpScatterElementsParams {
    int axis;
    int reductionKind; // ReduceKindNone, ReduceKindProd or ReduceKindSum
    uint16_t indicesIsInput;
    uint16_t updatesIsInput;
};

struct DnnOpCumSumParams {
    int axis;
    uint16_t useDynamicAxis;
    uint16_t exclusive;
    uint16_t reverse;
};

// ---------------------------------------------------------------------------
// The kinds whose record is stored and validated; Expand, Range, Tile and
// Where have none. X(kind name, record type).
#define KOVA_DNN_PARAMS_RECORDS(X)                                                                                     \
    X(Activation, DnnOpActivationParams)                                                                               \
    X(ArgMaxMin, DnnOpArgMaxMinParams)                                                                                 \
    X(BatchNorm, DnnOpBatchNormParams) X(Bias, DnnOpBiasParams) X(Binary, DnnOpBinaryParams) X(Cast, DnnOpCastParams)  \
        X(Concat, DnnOpConcatParams) X(Const, DnnOpConstParams) X(ConstOfShape, DnnOpConstOfShapeParams) X(            \
            Conv1D, DnnOpConv1DParams) X(Conv1DTranspose, DnnOpConv1DTransposeParams) X(Conv2D, DnnOpConv2DParams)     \
            X(Conv2DTranspose, DnnOpConv2DTransposeParams) X(Conv3D, DnnOpConv3DParams) X(Conv3DTranspose,             \
                                                                                          DnnOpConv3DTransposeParams)  \
                X(Crop, DnnOpCropParams) X(CropAndResize, DnnOpCropAndResizeParams) X(Dropout, DnnOpDropoutParams)     \
                    X(ElementWise, DnnOpElementWiseParams) X(FakeQuantize, DnnOpFakeQuantizeParams) X(                 \
                        Flatten, DnnOpFlattenParams) X(FullyConnected, DnnOpFullyConnectedParams)                      \
                        X(Gather, DnnOpGatherParams) X(GatherND, DnnOpGatherNDParams) X(Gemm, DnnOpGemmParams) X(      \
                            GlobalPooling, DnnOpGlobalPoolingParams) X(GroupNorm,                                      \
                                                                       DnnOpGroupNormParams) X(Gru, DnnOpGruParams)    \
                            X(InstanceNorm, DnnOpInstanceNormParams) X(LayerNorm, DnnOpLayerNormParams) X(             \
                                LpNorm, DnnOpLpNormParams) X(Lrn, DnnOpLrnParams) X(Lstm, DnnOpLstmParams)             \
                                X(MatMul, DnnOpMatMulParams) X(Normalize, DnnOpNormalizeParams) X(Pad, DnnOpPadParams) \
                                    X(Permute, DnnOpPermuteParams) X(Pooling1D, DnnOpPooling1DParams) X(               \
                                        Pooling2D, DnnOpPooling2DParams) X(Pooling3D, DnnOpPooling3DParams)            \
                                        X(Reduce, DnnOpReduceParams) X(ReLayout, DnnOpReLayoutParams) X(               \
                                            Reshape, DnnOpReshapeParams) X(Resize2D,                                   \
                                                                           DnnOpResize2DParams) X(Rnn, DnnOpRnnParams) \
                                            X(Scale, DnnOpScaleParams) X(ScatterND, DnnOpScatterNDParams) X(           \
                                                Shape, DnnOpShapeParams) X(ShuffleChannel, DnnOpShuffleChannelParams)  \
                                                X(Split, DnnOpSplitParams) X(Slice, DnnOpSliceParams)                  \
                                                    X(Softmax, DnnOpSoftmaxParams) X(Squeeze, DnnOpSqueezeParams)      \
                                                        X(Unary, DnnOpUnaryParams) X(Unsqueeze, DnnOpUnsqueezeParams)  \
                                                            X(Custom, DnnOpCustomParams) X(DepthToSpace,               \
                                                                                           DnnOpDepthToSpaceParams)    \
                                                                X(SpaceToDepth, DnnOpSpaceToDepthParams)               \
                                                                    X(GatherElements, DnnOpGatherElementsParams)       \
                                                                        X(ScatterElements, DnnOpScatterElementsParams) \
                                                                            X(CumSum, DnnOpCumSumParams)

// The parameters of one operator: only the member of its own kind is
// meaningful. A new union is all zero bytes; copies copy the bytes (every
// record is trivially copyable), so a custom or default operator keeps an
// all-zero record.
union DnnOperatorParams {
#define KOVA_DNN_PARAMS_UNION_MEMBER(kind, type) type kind##Params;
    KOVA_DNN_PARAMS_RECORDS(KOVA_DNN_PARAMS_UNION_MEMBER)
#undef KOVA_DNN_PARAMS_UNION_MEMBER

    DnnOperatorParams();
    DnnOperatorParams(const DnnOperatorParams& other);
    DnnOperatorParams& operator=(const DnnOperatorParams& other);
    ~DnnOperatorParams() = default;
    // Zeroes every byte.
    void Clear();
};

} // namespace dnn
} // namespace kova
