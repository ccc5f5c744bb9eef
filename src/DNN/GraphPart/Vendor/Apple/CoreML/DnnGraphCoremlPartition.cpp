// The CoreML partition: which operators CoreML takes (the per-kind rule
// table and the seed test), and the callback that turns one sub-graph into a
// compiled CoreML model and one CoreML operator.

#include <algorithm>

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "Vendor/Apple/CoreML/UCoremlBuilder.h"
#include "Vendor/Apple/CoreML/UCoremlPlatform.h"

namespace kova {
namespace dnn {

namespace {

using Strategy = DnnGraphPartitionStrategyCoreml;
using Callback = DnnGraphPartitionCallbackCoreml;

} // namespace

// Rule table: each entry pairs an operator kind with its selection test and its conversion
// function. It is built once, on the first call, as a function-local static and returned by
// reference, so pointers into it stay valid for the life of the program. A kind with no entry here
// is never selected and never converted.
const std::vector<DnnCoremlKindRule>& DnnCoremlKindRules() {
    static const std::vector<DnnCoremlKindRule> rules = {
        {OperatorKindActivation, &Strategy::CanSelectOpActivation, &Callback::ConvertOpActivation},
        {OperatorKindArgMaxMin, &Strategy::CanSelectOpArgMaxMin, &Callback::ConvertOpArgMaxMin},
        {OperatorKindBatchNorm, &Strategy::CanSelectOpBatchNorm, &Callback::ConvertOpBatchNorm},
        {OperatorKindBinary, &Strategy::CanSelectOpBinary, &Callback::ConvertOpBinary},
        {OperatorKindConcat, &Strategy::CanSelectOpConcat, &Callback::ConvertOpConcat},
        {OperatorKindConst, &Strategy::CanSelectOpConst, &Callback::ConvertOpConst},
        {OperatorKindConv2D, &Strategy::CanSelectOpConv2D, &Callback::ConvertOpConv2D},
        {OperatorKindConv2DTranspose, &Strategy::CanSelectOpConv2DTranspose, &Callback::ConvertOpConv2DTranspose},
        {OperatorKindElementWise, &Strategy::CanSelectOpElementWise, &Callback::ConvertOpElementWise},
        {OperatorKindExpand, &Strategy::CanSelectOpExpand, &Callback::ConvertOpExpand},
        {OperatorKindFlatten, &Strategy::CanSelectOpFlatten, &Callback::ConvertOpFlatten},
        {OperatorKindFullyConnected, &Strategy::CanSelectOpFullyConnected, &Callback::ConvertOpFullyConnected},
        {OperatorKindGather, &Strategy::CanSelectOpGather, &Callback::ConvertOpGather},
        {OperatorKindGlobalPooling, &Strategy::CanSelectOpGlobalPooling, &Callback::ConvertOpGlobalPooling},
        {OperatorKindInstanceNorm, &Strategy::CanSelectOpInstanceNorm, &Callback::ConvertOpInstanceNorm},
        {OperatorKindMatMul, &Strategy::CanSelectOpMatMul, &Callback::ConvertOpMatMul},
        {OperatorKindPad, &Strategy::CanSelectOpPad, &Callback::ConvertOpPad},
        {OperatorKindPermute, &Strategy::CanSelectOpPermute, &Callback::ConvertOpPermute},
        {OperatorKindPooling2D, &Strategy::CanSelectOpPooling2D, &Callback::ConvertOpPooling2D},
        {OperatorKindReduce, &Strategy::CanSelectOpReduce, &Callback::ConvertOpReduce},
        {OperatorKindReshape, &Strategy::CanSelectOpReshape, &Callback::ConvertOpReshape},
        {OperatorKindResize2D, &Strategy::CanSelectOpResize2D, &Callback::ConvertOpResize2D},
        {OperatorKindShape, &Strategy::CanSelectOpShape, &Callback::ConvertOpShape},
        {OperatorKindSplit, &Strategy::CanSelectOpSplit, &Callback::ConvertOpSplit},
        {OperatorKindSlice, &Strategy::CanSelectOpSlice, &Callback::ConvertOpSlice},
        {OperatorKindSoftmax, &Strategy::CanSelectOpSoftmax, &Callback::ConvertOpSoftmax},
        {OperatorKindSqueeze, &Strategy::CanSelectOpSqueeze, &Callback::ConvertOpSqueeze},
        {OperatorKindTile, &Strategy::CanSelectOpTile, &Callback::ConvertOpTile},
        {OperatorKindUnary, &Strategy::CanSelectOpUnary, &Callback::ConvertOpUnary},
        {OperatorKindUnsqueeze, &Strategy::CanSelectOpUnsqueeze, &Callback::ConvertOpUnsqueeze},
        {OperatorKindWhere, &Strategy::CanSelectOpWhere, &Callback::ConvertOpWhere},
        {OperatorKindDepthToSpace, &Strategy::CanSelectOpDepthToSpace, &Callback::ConvertOpDepthToSpace},
        {OperatorKindSpaceToDepth, &Strategy::CanSelectOpSpaceToDepth, &Callback::ConvertOpSpaceToDepth},
        {OperatorKindGatherElements, &Strategy::CanSelectOpGatherElements, &Callback::ConvertOpGatherElements},
        {OperatorKindScatterElements, &Strategy::CanSelectOpScatterElements, &Callback::ConvertOpScatterElements},
    };
    return rules;
}

// Linear search of the rule table. It returns the first entry whose kind matches, or nullptr for a
// kind that has no entry.
const DnnCoremlKindRule* FindCoremlKindRule(int kind) {
    for (const DnnCoremlKindRule& rule : DnnCoremlKindRules()) {
        if (rule.kind == kind) return &rule;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Strategy.

bool DnnGraphPartitionStrategyCoreml::IsSelectableIndex(const DnnGraphRef& graph, int operatorIndex) {
    // An empty graph, or one with no read-write operands, selects nothing, whatever the index.
    if (graph.Operators().empty() || graph.ReadWriteOperands().empty()) return false;
    return graph.IsOperatorIndexValid(operatorIndex);
}

// True when every input indexes a valid read-write operand stored as float32 or int32. Any invalid
// index or any other data kind gives false. An operator with no inputs passes.
bool DnnGraphPartitionStrategyCoreml::HasFp32OrS32Inputs(const DnnGraphRef& graph, const DnnOperator& op) {
    for (const int index : op.inputs) {
        if (!graph.IsRWOperandIndexValid(index)) return false;
        const int dataKind = graph.ReadWriteOperands()[static_cast<size_t>(index)].tensorParams.dataKind;
        if (dataKind != StorageDataKindFloat32 && dataKind != StorageDataKindInt32) return false;
    }
    return true;
}

// These kinds start a partition on their own, whatever their size.
bool DnnGraphPartitionStrategyCoreml::IsHeavySeedKind(int kind) {
    switch (kind) {
    case OperatorKindConv2D:
    case OperatorKindConv2DTranspose:
    case OperatorKindFullyConnected:
    case OperatorKindGlobalPooling:
    case OperatorKindMatMul:
    case OperatorKindPooling2D: return true;
    default: return false;
    }
}

// A seed is an operator a CoreML partition may start from. All its inputs must be float32 or
// int32. The heavy kinds qualify outright. Activation, binary, element-wise and softmax qualify
// only when their first input has at least kMinSeedElements elements. No other kind is ever a
// seed.
bool DnnGraphPartitionStrategyCoreml::IsSeed(const DnnGraphRef& graph, const DnnOperator& op) {
    if (!HasFp32OrS32Inputs(graph, op)) return false;
    if (IsHeavySeedKind(op.kind)) return true;
    switch (op.kind) {
    case OperatorKindActivation:
    case OperatorKindBinary:
    case OperatorKindElementWise:
    case OperatorKindSoftmax: break;
    default: return false;
    }
    // The light kinds need a first input to measure; without one the operator is not a seed.
    if (op.inputs.empty()) return false;
    // Checked above: every input is a valid operand.
    const DnnSizeLimitedArray<int, 8>& shape =
        graph.ReadWriteOperands()[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
    // A rank-0 first input is never a seed, even though its element count would be 1.
    if (shape.Size() == 0) return false;
    int64_t elements = 1;
    for (int i = 0; i < shape.Size(); ++i) {
        // Stops before a product of hostile sizes could overflow.
        if (shape[i] <= 0) return false;
        // Prefix products, e.g. {2, 3, 4} gives 2, 6, 24. The loop returns true at the first
        // product that reaches kMinSeedElements, so dimensions after that point, even non-positive
        // ones, are never examined.
        elements *= shape[i];
        if (elements >= kMinSeedElements) return true;
    }
    return false;
}

// An unlisted kind gives false; otherwise the kind's own test decides.
bool DnnGraphPartitionStrategyCoreml::CanSelectOpKind(const DnnGraphRef& graph, const DnnOperator& op) {
    const DnnCoremlKindRule* rule = FindCoremlKindRule(op.kind);
    return rule != nullptr && rule->select(graph, op);
}

// The index is checked before the operator is read. When asSeed is set, the seed test runs before
// the per-kind test.
bool DnnGraphPartitionStrategyCoreml::CanSelectOp(const DnnGraphRef& graph, int operatorIndex, bool asSeed) {
    if (!IsSelectableIndex(graph, operatorIndex)) return false;
    const DnnOperator& op = graph.Operators()[static_cast<size_t>(operatorIndex)];
    if (asSeed && !IsSeed(graph, op)) return false;
    return CanSelectOpKind(graph, op);
}

// ---------------------------------------------------------------------------
// Callback.

namespace {

// Feeds the four bytes least significant first, so the digest is the same on any host byte order.
// A negative value is hashed as its two's-complement bits.
void HashInt32(SHA1Calculator& hash, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    hash.Update(bytes, sizeof bytes);
}

void HashSizes(SHA1Calculator& hash, const DnnSizeLimitedArray<int, 8>& shape) {
    for (int i = 0; i < shape.Size(); ++i) HashInt32(hash, shape[i]);
}

// Builds the CoreML feature from the operand's name, data kind and logic shape, with the
// dimensions copied in order.
ucml::CoremlFeatureDesc FeatureOf(const DnnReadWriteOperand& operand) {
    ucml::CoremlFeatureDesc desc;
    desc.name = operand.name;
    desc.dataKind = static_cast<EStorageDataKind>(operand.tensorParams.dataKind);
    const DnnSizeLimitedArray<int, 8>& shape = operand.tensorParams.logicShape;
    for (int i = 0; i < shape.Size(); ++i) desc.shape.push_back(shape[i]);
    return desc;
}

} // namespace

// Uses the same table lookup as selection. The kind's convert function appends its layers to
// modelBuilder.
bool DnnGraphPartitionCallbackCoreml::ConvertOp(const DnnGraphRef& graph, const DnnOperator& op,
                                                ucml::CoremlModelBuilder& modelBuilder) {
    const DnnCoremlKindRule* rule = FindCoremlKindRule(op.kind);
    return rule != nullptr && rule->convert(graph, op, modelBuilder);
}

// Spaces in the system version become underscores; for example, a version "a b" yields
// "<digest>_a_b".
std::string DnnGraphPartitionCallbackCoreml::CacheName(const SHA1Hash& digest, const std::string& systemVersion) {
    std::string version = systemVersion;
    std::replace(version.begin(), version.end(), ' ', '_');
    return digest.ToString(true) + "_" + version;
}

// Fuses one connected part into a single CoreML operator. It deduces and trims the part's inputs
// and outputs, orders the part, and converts each operator into one model while hashing it. It
// saves the compiled model under a name built from the hash, then puts the CoreML operator in the
// part's first slot. Any failure returns false.
bool DnnGraphPartitionCallbackCoreml::OnConnected(const DnnGraphPart& given, DnnGraphRef& graph,
                                                  const std::vector<int>& order, bool& graphChanged) {
    if (given.empty()) return false;
    // A copy, because pruning may shrink the part.
    DnnGraphPart part = given;
    // One flag per operator of the whole graph. Each operator is flagged once it is converted, and
    // flagged operators are dropped in the rebuild.
    std::vector<uint8_t> removed(graph.Operators().size(), 0);

    std::vector<int> inputs;
    std::vector<int> outputs;
    // A part with no inputs or no outputs cannot become a model.
    if (!DeduceSubGraphIO(inputs, outputs, part, graph) || inputs.empty() || outputs.empty()) return false;
    bool droppedByInputs = false;
    bool droppedByOutputs = false;
    if (!RemoveInvalidInputs(inputs, outputs, part, graph, mIO, droppedByInputs)) return false;
    if (!RemoveInvalidOutputs(inputs, outputs, part, graph, mIO, droppedByOutputs)) return false;
    // Dropping inputs or outputs can strand operators. The unconnected ones are pruned, and the
    // inputs and outputs are deduced again for what is left.
    if (droppedByInputs || droppedByOutputs) {
        if (part.empty()) return false;
        RemoveUnconnectedNodes(part, graph);
        if (!DeduceSubGraphIO(inputs, outputs, part, graph)) return false;
    }
    if (part.empty()) return false;
    // Set only when more than one operator is fused. A single operator is replaced in place, and
    // the operator list keeps its size.
    graphChanged = part.size() > 1;

    std::vector<int> partOrder;
    // The part's operators in the order the whole graph runs them. Converting in this order means
    // each layer's inputs already exist in the model.
    if (!CalcSubGraphExecOrder(partOrder, part, graph, order)) return false;

    // Not checked: without a network (a system below iOS 13) the first
    // conversion fails.
    ucml::CoremlModelBuilder modelBuilder;
    modelBuilder.Initialize();
    // Enumerated shapes of the model's inputs and outputs that are listed in mShapeTable; they are
    // handed to the new operator at the end.
    ShapeTable opShapes;
    // Accumulates the bytes that name the cached compiled model.
    SHA1Calculator hash;

    const std::vector<DnnReadWriteOperand>& operands = graph.ReadWriteOperands();
    for (const int index : inputs) {
        if (!graph.IsRWOperandIndexValid(index)) return false;
        const DnnReadWriteOperand& operand = operands[static_cast<size_t>(index)];
        // Every input's logic shape is hashed, listed or not.
        HashSizes(hash, operand.tensorParams.logicShape);
        const auto listed = mShapeTable.find(operand.name);
        // An unlisted input is added with no enumerated shapes, only its logic shape.
        if (listed == mShapeTable.end()) {
            if (!modelBuilder.AddInput(FeatureOf(operand), {})) return false;
            continue;
        }
        if (!modelBuilder.AddInput(FeatureOf(operand), listed->second)) return false;
        opShapes[operand.name] = listed->second;
        // For a listed input, its name is hashed, then each enumerated shape as its rank followed
        // by its dimensions.
        hash.Update(operand.name.data(), operand.name.size());
        for (const OpCoreml::Shape& shape : listed->second) {
            HashInt32(hash, shape.Size());
            HashSizes(hash, shape);
        }
    }
    // Outputs add nothing to the hash here. Only outputs listed in mShapeTable get enumerated
    // shapes.
    for (const int index : outputs) {
        if (!graph.IsRWOperandIndexValid(index)) return false;
        const DnnReadWriteOperand& operand = operands[static_cast<size_t>(index)];
        const auto listed = mShapeTable.find(operand.name);
        const bool hasShapes = listed != mShapeTable.end();
        if (!modelBuilder.AddOutput(FeatureOf(operand), hasShapes ? listed->second : ucml::CoremlEnumeratedShapes()))
            return false;
        if (hasShapes) opShapes[operand.name] = listed->second;
    }

    // For each operator in execution order, its input indices and kind are hashed before
    // conversion, and its weights' bytes after it.
    for (const int opIndex : partOrder) {
        const DnnOperator& op = graph.Operators()[static_cast<size_t>(opIndex)];
        for (const int input : op.inputs) HashInt32(hash, input);
        HashInt32(hash, op.kind);
        if (!ConvertOp(graph, op, modelBuilder)) return false;
        for (const int weight : op.weights) {
            if (!graph.IsROOperandIndexValid(weight)) return false;
            const CPUStorage& data = graph.ReadOnlyOperands()[static_cast<size_t>(weight)].data;
            if (data.HasData()) hash.Update(data.Data(), data.Size());
        }
        // Flags the converted operator for removal.
        removed[static_cast<size_t>(opIndex)] = 1;
    }
    // The bytes above leave out every operator parameter and the output
    // shapes: a model that differs only there (another stride, say) would
    // find the compiled model of the first in the cache. The specification
    // itself holds all of it.
    if (modelBuilder.Specification() != nullptr) {
        const std::string specification = modelBuilder.Specification()->SerializeAsString();
        hash.Update(specification.data(), specification.size());
    }
    // The name ties the compiled model to both its content and the system version, so a different
    // system version does not reuse it.
    const std::string cacheName = CacheName(hash.EndUpdate(), ucml::Platform().SystemVersion());
    // A save failure abandons the part before the graph is touched.
    if (!modelBuilder.SaveModel(mCachePath, cacheName)) return false;

    // The part's first element becomes the slot for the CoreML operator. It is unflagged so that
    // it survives the rebuild.
    const int slot = *part.begin();
    removed[static_cast<size_t>(slot)] = 0;
    const DnnCustomOperatorPtr created = DnnOperator::CreateCustomOp(CustomOpTypeIDCoreml);
    // A failed creation returns before the graph is modified.
    if (created.Get() == nullptr) return false;
    DnnOperator& coreml = graph.Operators()[static_cast<size_t>(slot)];
    // The slot now holds the custom operator. It takes the part's inputs and outputs, and it gets
    // no weights of its own.
    coreml = created;
    coreml.inputs = inputs;
    coreml.outputs = outputs;
    coreml.weights.clear();
    // Makes sure each side has at least one layout entry, taken from the physical layout, before
    // every layout is forced to NCHW.
    if (coreml.inLayouts.empty()) coreml.inLayouts.push_back(coreml.physcLayout);
    if (coreml.outLayouts.empty()) coreml.outLayouts.push_back(coreml.physcLayout);
    for (DnnPhyscLayout& layout : coreml.inLayouts) layout.layoutKind = TensorLayoutKindNCHW;
    for (DnnPhyscLayout& layout : coreml.outLayouts) layout.layoutKind = TensorLayoutKindNCHW;
    coreml.physcLayout.layoutKind = TensorLayoutKindNCHW;

    // The object created for CustomOpTypeIDCoreml is used as an OpCoreml.
    auto* model = static_cast<OpCoreml*>(created.Get());
    // The same cache path and name that SaveModel was given.
    model->modelPath = ucml::CoremlModelBuilder::CompiledModelPath(mCachePath, cacheName);
    model->shapeTable = std::move(opShapes);

    // Keeps the unflagged operators in their original order, so the CoreML operator sits where the
    // part's first operator was. Example: five operators and part {1,2,3} with slot 1 keep
    // operators 0, 1 and 4, which matches the reserve of 5-3+1=3.
    if (graphChanged) {
        std::vector<DnnOperator> kept;
        kept.reserve(graph.Operators().size() - part.size() + 1);
        for (size_t i = 0; i < graph.Operators().size(); ++i) {
            if (removed[i] == 0) kept.push_back(graph.Operators()[i]);
        }
        DnnGraphRef relinked(kept, graph.Inputs(), graph.Outputs(), graph.ReadOnlyOperands(),
                             graph.ReadWriteOperands());
        // The new list is linked against the graph's inputs, outputs and operands first. It is
        // swapped in only if that link succeeds.
        if (!relinked.Link(false)) return false;
        graph.Operators().swap(kept);
    }
    return true;
}

} // namespace dnn
} // namespace kova
