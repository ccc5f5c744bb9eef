#pragma once

// The operator kinds of the model graph. The numeric values are stored in
// model files, so the order below must never change.

namespace kova {
namespace dnn {

// X-macro over all kinds in EOperatorKind order. Visitor interfaces, name
// tables and dispatch tables are generated from this one list.
#define KOVA_DNN_OPERATOR_KINDS(X)                                                                                     \
    X(Activation)                                                                                                      \
    X(ArgMaxMin)                                                                                                       \
    X(BatchNorm) X(Bias) X(Binary) X(Cast) X(Concat) X(Const) X(ConstOfShape) X(Conv1D) X(Conv1DTranspose) X(Conv2D)   \
        X(Conv2DTranspose) X(Conv3D) X(Conv3DTranspose) X(Crop) X(CropAndResize) X(Dropout) X(ElementWise) X(Expand)   \
            X(FakeQuantize) X(Flatten) X(FullyConnected) X(Gather) X(GatherND) X(Gemm) X(GlobalPooling) X(GroupNorm)   \
                X(Gru) X(InstanceNorm) X(LayerNorm) X(LpNorm) X(Lrn) X(Lstm) X(MatMul) X(Normalize) X(Pad) X(Permute)  \
                    X(Pooling1D) X(Pooling2D) X(Pooling3D) X(Range) X(Reduce) X(ReLayout) X(Reshape) X(Resize2D)       \
                        X(Rnn) X(Scale) X(ScatterND) X(Shape) X(ShuffleChannel) X(Split) X(Slice) X(Softmax)           \
                            X(Squeeze) X(Tile) X(Unary) X(Unsqueeze) X(Where) X(Custom) X(DepthToSpace)                \
                                X(SpaceToDepth) X(GatherElements) X(ScatterElements) X(CumSum)

enum EOperatorKind : int {
#define KOVA_DNN_OPERATOR_KIND_ENUM(name) OperatorKind##name,
    KOVA_DNN_OPERATOR_KINDS(KOVA_DNN_OPERATOR_KIND_ENUM)
#undef KOVA_DNN_OPERATOR_KIND_ENUM
        OperatorKindCount
};
static_assert(OperatorKindCount == 65, "the operator kind list is fixed by the model file format");
static_assert(OperatorKindCustom == 59 && OperatorKindCumSum == 64, "operator kind values are stored in files");

// Name of an operator kind ("Conv2D"); "Invalid" outside [0, OperatorKindCount).
const char* GetOperatorName(int kind);

// Modes of DnnOperator::shapeCalcMode.
enum EShapeCalculationMode : int {
    ShapeCalculationModeStatic = 0,
    ShapeCalculationModeDynamic1 = 1,
    ShapeCalculationModeDynamic2 = 2,
    ShapeCalculationModeCount
};

} // namespace dnn
} // namespace kova
