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

#include <string>

#include "DNN/KvDnnGraphPart.h"
#include "DNN/KvDnnGraphRef.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnOperator.h"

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

// Which operators CoreML takes over.
class DnnGraphPartitionStrategyCoreml : public IDnnGraphPartitionStrategy {
public:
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
};

} // namespace dnn
} // namespace kova
