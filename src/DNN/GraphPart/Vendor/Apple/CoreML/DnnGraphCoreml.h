#pragma once

// Turning model operators into layers of a CoreML neural network.
//
// Every operator kind CoreML takes has a selection rule (may an operator of
// the kind join a CoreML sub-graph?) and a conversion (append its layers to
// the model builder of the sub-graph), declared below as
// `DnnGraphPartitionStrategyCoreml::CanSelectOp<Kind>` and
// `DnnGraphPartitionCallbackCoreml::ConvertOp<Kind>`, each defined in the
// kind's file under Strategies/. They are static: neither needs the state of
// a partition, and the model-family strategies reuse the rules. A false
// conversion abandons the whole sub-graph.
//
// The helpers every conversion uses connect a layer to the operator's
// read-write operands, add a read-only operand as a constant layer, and tell
// scalars apart.
//
// The strategy picks the operators (an operator of a heavy kind, or a large
// enough element-wise one, starts a sub-graph; the kind's rule decides who
// joins); the callback turns each sub-graph into one compiled CoreML model in
// the model cache and puts one CoreML operator in its place.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DNN/GraphOps/Vendor/Apple/CoreML/OpCoreml.h"
#include "DNN/KvDnnGraphPart.h"
#include "DNN/KvDnnGraphRef.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnOperator.h"
#include "Foundation/KvHash.h"

namespace CoreML {
namespace Specification {
class NeuralNetworkLayer;
} // namespace Specification
} // namespace CoreML

namespace kova {
namespace ucml {
class CoremlLayerBuilder;
class CoremlModelBuilder;
} // namespace ucml

namespace dnn {

// Adds the operator's read-write inputs, in list order, to the layer
// builder's inputs (name, rank, sizes), then its outputs to its outputs.
// False at the first invalid operand index (the index check logs it) or
// failed addition; the operands before it stay added.
bool SetCoremlOpIO(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlLayerBuilder& builder);
// Adds the read-only operand as a load-constant layer; `name` receives the
// name generated for it, which later layers read. False, adding no layer,
// when the operand has no data or a data kind outside the storage kinds;
// otherwise the result of `CoremlLayerBuilder::AddConstInput`.
bool AddConstNode(const DnnReadOnlyOperand& operand, ucml::CoremlModelBuilder& modelBuilder, std::string& name);
// False for an invalid index (logged) and for a scalar: rank 0, or a first
// size of 0 (a rank-1 tensor of size 0 counts as a scalar too).
bool IsNotScalar(int operandIndex, const DnnGraphRef& graph);

// The frame every conversion starts with: a new layer appended to the
// model builder's network (none without a network), then, with the kind's
// layer builder made over it, `ConnectCoremlLayer`: the operator's operands
// connected (`SetCoremlOpIO`, whose false ends the conversion) and the layer
// named after the operator, or `fallbackName` when the operator has no name.
CoreML::Specification::NeuralNetworkLayer* AppendCoremlLayer(ucml::CoremlModelBuilder& modelBuilder);
bool ConnectCoremlLayer(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlLayerBuilder& builder,
                        const char* fallbackName);

// The conversion of a convolution and of a transposed convolution (a
// deconvolution layer), which ConvertOpConv2D and ConvertOpConv2DTranspose
// both forward to.
bool ConvertOpConv2dOrTranspose(const DnnGraphRef& graph, const DnnOperator& op,
                                ucml::CoremlModelBuilder& modelBuilder);

// The forms of a selection rule and of a conversion.
using DnnCoremlSelection = bool (*)(const DnnGraphRef& graph, const DnnOperator& op);
using DnnCoremlConversion = bool (*)(const DnnGraphRef& graph, const DnnOperator& op,
                                     ucml::CoremlModelBuilder& modelBuilder);

// One operator kind CoreML takes: its selection rule and its conversion.
struct DnnCoremlKindRule {
    int kind; // EOperatorKind
    DnnCoremlSelection select;
    DnnCoremlConversion convert;
};

// The kinds CoreML takes (35), each once. Every other kind, Gemm among them,
// is neither selected nor converted.
const std::vector<DnnCoremlKindRule>& DnnCoremlKindRules();
// The kind's entry; none for a kind CoreML does not take.
const DnnCoremlKindRule* FindCoremlKindRule(int kind);

// Which operators CoreML takes over.
class DnnGraphPartitionStrategyCoreml : public IDnnGraphPartitionStrategy {
public:
    // An element-wise operator (Activation, Binary, ElementWise, Softmax)
    // starts a sub-graph only when its first input has this many elements:
    // below that CoreML's call costs more than the CPU's work.
    static constexpr int64_t kMinSeedElements = 1000;

    // False for a graph without operators or read-write operands or an
    // invalid index (logged). With asSeed, the operator must also start a
    // sub-graph (`IsSeed`); then the kind's rule decides (`CanSelectOpKind`).
    bool CanSelectOp(const DnnGraphRef& graph, int operatorIndex, bool asSeed) override;

    // The checks the model-family strategies share with this one:
    // a non-empty graph and a valid operator index (logged when invalid);
    static bool IsSelectableIndex(const DnnGraphRef& graph, int operatorIndex);
    // every read-write input a valid operand of data kind fp32 or s32;
    static bool HasFp32OrS32Inputs(const DnnGraphRef& graph, const DnnOperator& op);
    // Conv2D, Conv2DTranspose, FullyConnected, GlobalPooling, MatMul, Pooling2D;
    static bool IsHeavySeedKind(int kind);
    // fp32/s32 inputs, and a heavy kind or an element-wise kind whose first
    // input holds at least kMinSeedElements (rank 0 never does);
    static bool IsSeed(const DnnGraphRef& graph, const DnnOperator& op);
    // the kind's rule of DnnCoremlKindRules(); false for any other kind.
    static bool CanSelectOpKind(const DnnGraphRef& graph, const DnnOperator& op);

    static bool CanSelectOpActivation(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpArgMaxMin(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpBatchNorm(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpBinary(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpConcat(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpConst(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpConv2D(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpConv2DTranspose(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpElementWise(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpExpand(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpFlatten(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpFullyConnected(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpGather(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpGlobalPooling(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpInstanceNorm(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpMatMul(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpPad(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpPermute(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpPooling2D(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpReduce(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpReshape(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpResize2D(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpShape(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpSplit(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpSlice(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpSoftmax(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpSqueeze(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpTile(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpUnary(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpUnsqueeze(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpWhere(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpDepthToSpace(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpSpaceToDepth(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpGatherElements(const DnnGraphRef& graph, const DnnOperator& op);
    static bool CanSelectOpScatterElements(const DnnGraphRef& graph, const DnnOperator& op);
};

// Turns each CoreML sub-graph into a compiled CoreML model.
class DnnGraphPartitionCallbackCoreml : public IDnnGraphPartitionCallback {
public:
    using ShapeTable = OpCoreml::ShapeTable;

    // `cachePath`: prefix of every compiled model's path; `shapeTable`: the
    // enumerated shapes of the model's read-write operands, by name; `io`:
    // which operands may cross the boundary of a sub-graph (borrowed).
    DnnGraphPartitionCallbackCoreml(std::string cachePath, ShapeTable shapeTable, const DnnGraphIOStrategy& io)
        : mCachePath(std::move(cachePath)), mShapeTable(std::move(shapeTable)), mIO(io) {}

    // Converts the part (after dropping the operators whose boundary
    // operands `io` refuses) into one CoreML model, saved and compiled under
    // `CacheName`, and puts a CoreML operator in the place of its first
    // operator. One operator is replaced in place (graphChanged false);
    // otherwise the others leave the operator list (graphChanged true).
    // False, for the partition to fail, when nothing is left of the part or
    // any step fails (the failing step logs).
    bool OnConnected(const DnnGraphPart& part, DnnGraphRef& graph, const std::vector<int>& order,
                     bool& graphChanged) override;

    // The kind's conversion of DnnCoremlKindRules(); false for any other kind.
    static bool ConvertOp(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlModelBuilder& modelBuilder);

    // The compiled model's name in the cache: the digest as 40 lower-case
    // hexadecimal digits, "_", and the system version with every blank
    // replaced by "_".
    static std::string CacheName(const SHA1Hash& digest, const std::string& systemVersion);

    static bool ConvertOpActivation(const DnnGraphRef& graph, const DnnOperator& op,
                                    ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpArgMaxMin(const DnnGraphRef& graph, const DnnOperator& op,
                                   ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpBatchNorm(const DnnGraphRef& graph, const DnnOperator& op,
                                   ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpBinary(const DnnGraphRef& graph, const DnnOperator& op,
                                ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpConcat(const DnnGraphRef& graph, const DnnOperator& op,
                                ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpConst(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpConv2D(const DnnGraphRef& graph, const DnnOperator& op,
                                ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpConv2DTranspose(const DnnGraphRef& graph, const DnnOperator& op,
                                         ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpElementWise(const DnnGraphRef& graph, const DnnOperator& op,
                                     ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpExpand(const DnnGraphRef& graph, const DnnOperator& op,
                                ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpFlatten(const DnnGraphRef& graph, const DnnOperator& op,
                                 ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpFullyConnected(const DnnGraphRef& graph, const DnnOperator& op,
                                        ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpGather(const DnnGraphRef& graph, const DnnOperator& op,
                                ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpGlobalPooling(const DnnGraphRef& graph, const DnnOperator& op,
                                       ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpInstanceNorm(const DnnGraphRef& graph, const DnnOperator& op,
                                      ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpMatMul(const DnnGraphRef& graph, const DnnOperator& op,
                                ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpPad(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpPermute(const DnnGraphRef& graph, const DnnOperator& op,
                                 ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpPooling2D(const DnnGraphRef& graph, const DnnOperator& op,
                                   ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpReduce(const DnnGraphRef& graph, const DnnOperator& op,
                                ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpReshape(const DnnGraphRef& graph, const DnnOperator& op,
                                 ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpResize2D(const DnnGraphRef& graph, const DnnOperator& op,
                                  ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpShape(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpSplit(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpSlice(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpSoftmax(const DnnGraphRef& graph, const DnnOperator& op,
                                 ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpSqueeze(const DnnGraphRef& graph, const DnnOperator& op,
                                 ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpTile(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpUnary(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpUnsqueeze(const DnnGraphRef& graph, const DnnOperator& op,
                                   ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpWhere(const DnnGraphRef& graph, const DnnOperator& op, ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpDepthToSpace(const DnnGraphRef& graph, const DnnOperator& op,
                                      ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpSpaceToDepth(const DnnGraphRef& graph, const DnnOperator& op,
                                      ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpGatherElements(const DnnGraphRef& graph, const DnnOperator& op,
                                        ucml::CoremlModelBuilder& modelBuilder);
    static bool ConvertOpScatterElements(const DnnGraphRef& graph, const DnnOperator& op,
                                         ucml::CoremlModelBuilder& modelBuilder);

private:
    std::string mCachePath;
    ShapeTable mShapeTable;
    const DnnGraphIOStrategy& mIO;
};

} // namespace dnn
} // namespace kova
