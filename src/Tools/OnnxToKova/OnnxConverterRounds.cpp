// The conversion of a prepared ONNX model into the model graph, in three
// rounds: (1) node by node conversion, linking, data kinds, shapes computed
// on a private reference device and channel-first layout regions; (2) the
// graph transforms; (3) execution order, enumerated input shapes and the
// physical layouts, then the model's statistics.

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CustomOps/CustomOpsRegistry.h"
#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"
#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/GraphOps/Vendor/OpModelExt.h"
#include "DNN/GraphTrans/GtBinary2Eltwise.h"
#include "DNN/GraphTrans/GtFuseActivation.h"
#include "DNN/GraphTrans/GtInsertQuantize.h"
#include "DNN/GraphTrans/GtMatchShuffleCh.h"
#include "DNN/GraphTrans/GtMergeBN2Conv.h"
#include "DNN/GraphTrans/GtMergeBN2FullCon.h"
#include "DNN/GraphTrans/GtMergeQuantize.h"
#include "DNN/GraphTrans/GtMergeScale2BN.h"
#include "DNN/GraphTrans/GtRemoveOperator.h"
#include "DNN/GraphTrans/GtRemoveOrphan.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/Converters/CvtOnnxSliceSplit.h"
#include "Tools/OnnxToKova/OnnxConverter.h"
#include "Tools/OnnxToKova/OnnxSimplifier.h"

namespace kova {
namespace onnxtokova {

namespace {

// Printed only in verbose mode, around the layout steps and the statistics.
const char* const kSeparator = "------------------------------------------------------------------------------";
const char* const kBannerEnd = "==============================================================================";

// Every failure in this file is a DnnFailure status; an empty text yields the bare code with no
// message, which the bare index checks below return.
Status Failure(const std::string& text) {
    if (text.empty()) return Status(StatusCodeDnnFailure);
    return KV_STATUS(StatusCodeDnnFailure, text);
}

// Writes the graph as GraphViz DOT into `file` in the working directory; a
// failure to close is not reported.
Status SaveDot(const dnn::DnnModel& model, const char* file, const char* prefix) {
    // Truncates, so a second dump to the same name overwrites the first; the prefix only tags the
    // error message, which names the file.
    std::ofstream os(file, std::ios::out | std::ios::trunc);
    if (!os.is_open() || !model.SaveDOTLang(os) || !os.good()) {
        return Failure(std::string(prefix) + "Failed to save " + file);
    }
    return Status();
}

// Only the two concrete float kinds count; integer kinds and StorageDataKindAnyFloat itself pass
// unchanged through the loosening below.
bool IsFloatKind(int kind) {
    return kind == StorageDataKindFloat16 || kind == StorageDataKindFloat32;
}

// The transform a conversion step runs on the model, with its refusal text.
struct GraphTransform {
    // Each transform used here is a free function taking the whole model and returning false when
    // it refuses.
    bool (*run)(dnn::DnnModel&);
    // Must begin with a ten-character tag such as "[OnnxCvt] ", since runTransforms copies exactly
    // that many characters as the dump prefix.
    const char* failure;
    const char* dumpFile; // written after the transform with dumpDot, or null
};

// Adapts dnn::MergeQuantize to the GraphTransform signature by handing it a default-constructed
// operator filter.
bool MergeQuantizeOnAnyOperator(dnn::DnnModel& model) {
    const dnn::IFnIsSupportOperator acceptAll;
    return dnn::MergeQuantize(model, acceptAll);
}


// An ONNX axis names one axis of the tensor, in [-rank, rank). The engine
// wraps a larger one around the rank, which would quietly compute along
// another axis: once the shapes are known such an axis is refused. So are
// Split sizes (operator position -> their sum) that do not add up to the
// extent along the axis: the last output would silently get the rest.
Status CheckAxesWithinRanks(const dnn::DnnModel& model, const std::map<size_t, int64_t>& splitTotals) {
    // i is the operator's position, the same key Convert used when filling splitTotals.
    for (size_t i = 0; i < model.operators.size(); ++i) {
        const dnn::DnnOperator& op = model.operators[i];
        const auto& p = op.params;
        int axis = 0;
        switch (op.kind) {
        case dnn::OperatorKindConcat: axis = p.ConcatParams.axis; break;
        case dnn::OperatorKindSoftmax: axis = p.SoftmaxParams.axis; break;
        case dnn::OperatorKindGather: axis = p.GatherParams.axis; break;
        case dnn::OperatorKindGatherElements: axis = p.GatherElementsParams.axis; break;
        case dnn::OperatorKindScatterElements: axis = p.ScatterElementsParams.axis; break;
        case dnn::OperatorKindArgMaxMin: axis = p.ArgMaxMinParams.axis; break;
        case dnn::OperatorKindLpNorm: axis = p.LpNormParams.axis; break;
        case dnn::OperatorKindSplit: axis = p.SplitParams.axis; break;
        case dnn::OperatorKindCumSum:
            // With a dynamic axis the params carry no axis to check, so the operator is skipped.
            if (p.CumSumParams.useDynamicAxis) continue;
            axis = p.CumSumParams.axis;
            break;
        default: continue;
        }
        // The rank comes from the first input; an operator without one, or whose first input index
        // is invalid, is not checked.
        if (op.inputs.empty() || !model.IsRWOperandIndexValid(op.inputs[0])) continue;
        const int rank = model.readWriteOperands[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape.Size();
        // For rank 4 the accepted axes are -4 to 3, so axis 4 or -5 is refused. A rank of 0
        // refuses every axis, including 0.
        if (rank < 1 || axis < -rank || axis >= rank) {
            const std::string text = "[OnnxCvt] Operator " + op.name + ": axis " + std::to_string(axis) +
                                     " is outside the rank " + std::to_string(rank) + " of its input";
            KV_LOGE << text;
            return Failure(text);
        }
        // Only Split operators whose converter reported a non-negative total have an entry here.
        const auto total = splitTotals.find(i);
        if (op.kind == dnn::OperatorKindSplit && total != splitTotals.end()) {
            const auto& shape = model.readWriteOperands[static_cast<size_t>(op.inputs[0])].tensorParams.logicShape;
            // A negative axis counts from the end: axis -1 of shape [2,3,6] selects extent 6.
            const int extent = shape[axis < 0 ? axis + rank : axis];
            // Sizes {2,3} total 5 against an extent of 6 and are refused; {2,4} on extent 6
            // passes.
            if (total->second != extent) {
                const std::string text = "[OnnxCvt] Operator " + op.name + ": split sizes add up to " +
                                         std::to_string(total->second) + ", the axis holds " +
                                         std::to_string(extent);
                KV_LOGE << text;
                return Failure(text);
            }
        }
    }
    return Status();
}

// Every name a node of the prepared model reads has a read-write operand,
// including the weights and constants that the converters took into their
// operators. Those that no operator reads or writes and that are no
// declared model output are deleted, so that the graph holds no operand
// without producer and consumers (linking would warn about each, on every
// import). `renumbered` maps each prepared index to the model's (-1: deleted).
bool DeleteUnlinkedReadWriteOperands(const OnnxModel& onnxModel, dnn::DnnModel& model, std::vector<int>& renumbered) {
    // flags starts at 1 (delete) for every operand and is set to 0 for each one kept.
    const size_t count = model.readWriteOperands.size();
    std::vector<int> flags(count, 1);
    const auto keep = [&](int index) {
        // Indices outside the operand list, such as -1 for an absent optional input, are ignored
        // rather than kept or rejected.
        if (index >= 0 && static_cast<size_t>(index) < count) flags[static_cast<size_t>(index)] = 0;
    };
    for (const dnn::DnnOperator& op : model.operators) {
        for (const int index : op.inputs) keep(index);
        for (const int index : op.outputs) keep(index);
    }
    // Declared outputs survive even when no operator touches them, so the output lookup after
    // linking still finds them.
    for (const std::string& name : onnxModel.mModelOutputNames) {
        const auto found = onnxModel.mRWTensorIndices.find(name);
        if (found != onnxModel.mRWTensorIndices.end()) keep(found->second);
    }
    renumbered.resize(count);
    // Nothing to delete: the mapping is the identity and the graph is left as it is.
    if (std::find(flags.begin(), flags.end(), 1) == flags.end()) {
        for (size_t i = 0; i < count; ++i) renumbered[i] = static_cast<int>(i);
        return true;
    }
    // Linking rebuilds both lists afterwards.
    model.inputs.clear();
    model.outputs.clear();
    // A refusal here makes Convert report a link failure. Otherwise the mapping is read back from
    // flags after RemoveRWOperand has processed them.
    if (!model.GraphRef().RemoveRWOperand(flags)) return false;
    renumbered = flags;
    return true;
}

// With renumbered {0, -1, 1}: index 2 gives 1, index 1 (deleted) gives -1, and index 5 or -3 gives
// -1.
int RenumberedIndex(const std::vector<int>& renumbered, int index) {
    return index >= 0 && static_cast<size_t>(index) < renumbered.size() ? renumbered[static_cast<size_t>(index)] : -1;
}

} // namespace

// Operands are added in the prepared model's name order, and each AddOperand must return exactly
// the index mRWTensorIndices holds for that name, so operand i of the model is prepared tensor i.
// A repeated name fails, because the map keeps one index while the second copy gets a new one.
// Declared model inputs take their declared tensor params; any other name gets an empty logic
// shape for shape calculation to fill.
Status OnnxConverter::AddAllReadWriteOperands(const OnnxModel& onnxModel, dnn::DnnModel& dnnModel) {
    dnn::DnnReadWriteOperand operand;
    operand.tensorParams.dataKind = StorageDataKindAnyFloat;
    for (const std::string& name : onnxModel.mRWTensorNames) {
        const auto declared = onnxModel.mModelInputParams.find(name);
        if (declared != onnxModel.mModelInputParams.end()) {
            operand.tensorParams = declared->second;
        } else {
            operand.tensorParams.logicShape = dnn::DnnSizeLimitedArray<int, 8>();
        }
        operand.name = name;
        const int index = dnnModel.AddOperand(operand);
        const auto expected = onnxModel.mRWTensorIndices.find(name);
        if (expected == onnxModel.mRWTensorIndices.end() || expected->second != index) {
            return Failure("[OnnxCvt] Failed to add read-write operand: " + name);
        }
    }
    return Status();
}

Status OnnxConverter::Convert(const OnnxModel& onnxModel, dnn::DnnModel& dnnModel, const InputTensors& inputTensors,
                              const PredefinedTensors& predefinedTensors, bool quantize, bool dumpDot) {
    // Reset comes first, so whatever the model held before is gone even when the check below
    // fails.
    dnnModel.Reset();
    // A graph without nodes fails before any operand is added.
    if (onnxModel.mNodes.empty()) return Failure("[OnnxCvt] The graph has no nodes to convert");
    if (mVerbose)
        KV_LOGI << "===================Convert round #1: Original model to Kova============"
                << "=======";
    Status status = AddAllReadWriteOperands(onnxModel, dnnModel);
    if (!status.IsOk()) return status;

    // --- round 1: original model to Kova --------------------------------------
    std::map<std::string, int> weightIndices;
    // Converters queue here the work that must wait for known shapes; it runs after the first
    // shape calculation.
    std::vector<CvtOnnxBase::PendingShapeStep> shapeSteps;
    std::map<size_t, int64_t> splitTotals; // Split operator position -> the sum of its sizes
    for (size_t i = 0; i < onnxModel.mNodes.size(); ++i) {
        const onnx::NodeProto& node = onnxModel.mNodes[i];
        if (mVerbose) {
            KV_LOGI << "Convert node [" << i << "]: " << node.name();
            KV_LOGV << "{";
            KV_LOGV << "    type = " << node.op_type();
        }
        // Lookup is by exact op type; an unknown type fails and names the node, or gives its
        // position in brackets when it has no name.
        const auto creator = mOpCvtCreators.find(node.op_type());
        if (creator == mOpCvtCreators.end()) {
            return Failure("[OnnxCvt] Unsupported node type: " + node.op_type() + " (node " +
                           (node.name().empty() ? "[" + std::to_string(i) + "]" : "'" + node.name() + "'") + ")");
        }
        CvtOnnxBase::Context context;
        context.mpDnnModel = &dnnModel;
        context.mpNode = &node;
        context.mpOnnxModel = &onnxModel;
        context.mpRWTensorIndices = &onnxModel.mRWTensorIndices;
        context.mpWeightIndices = &weightIndices;
        context.mNodeIndex = i;
        context.mpShapeSteps = &shapeSteps;
        context.mVerbose = mVerbose;
        // The shared_ptr owns the new converter, which is destroyed at the end of this iteration;
        // only its effect on the model outlives it.
        const std::shared_ptr<CvtOnnxBase> converter(creator->second(context));
        if (!converter) {
            return Failure("[OnnxCvt] No registered convert function for ONNX node [" + std::to_string(i) +
                           "]: " + node.name());
        }
        if (!converter->Convert()) {
            // An unnamed node is known by its label, which its converter's
            // message (logged above) begins with.
            return Failure("[OnnxCvt] Failed to convert to Kova for ONNX node [" + std::to_string(i) +
                           "]: " + (node.name().empty() ? converter->Label() : node.name()));
        }
        // A Split converter's total is filed under the position of the last operator added, which
        // is taken to be the Split's own; a negative total means there is nothing to check.
        const auto* split = dynamic_cast<const CvtOnnxSplit*>(converter.get());
        if (split && split->SizesTotal() >= 0 && !dnnModel.operators.empty()) {
            splitTotals[dnnModel.operators.size() - 1] = split->SizesTotal();
        }
        if (mVerbose) KV_LOGV << "}";
    }

    if (mVerbose) KV_LOGV << "Link the Kova compute graph";
    std::vector<int> renumbered;
    // Unlinked operands are deleted before linking, so Link no longer sees them; a failure of
    // either step gives the same message.
    if (!DeleteUnlinkedReadWriteOperands(onnxModel, dnnModel, renumbered) || !dnnModel.Link(true)) {
        return Failure("[OnnxCvt] Failed to link the Kova compute graph");
    }
    // The callers' tensors are keyed by the prepared model's indices.
    const auto modelIndexOf = [&](const std::string& name) {
        const auto found = onnxModel.mRWTensorIndices.find(name);
        return found == onnxModel.mRWTensorIndices.end() ? -1 : RenumberedIndex(renumbered, found->second);
    };

    // The declared inputs and outputs replace the ones the links found; both
    // lists end in ascending operand order.
    std::set<int> inputSet(dnnModel.inputs.begin(), dnnModel.inputs.end());
    std::set<int> outputSet(dnnModel.outputs.begin(), dnnModel.outputs.end());
    // With no declared inputs the set the links found is kept; the same holds for outputs below.
    if (!onnxModel.mModelInputNames.empty()) {
        inputSet.clear();
        for (const std::string& name : onnxModel.mModelInputNames) {
            if (onnxModel.mRWTensorIndices.count(name) == 0) {
                KV_LOGE << "Input tensor: " << name << " not found";
                continue;
            }
            // An input no operator reads has no operand left.
            const int index = modelIndexOf(name);
            if (index >= 0) inputSet.insert(index);
        }
    }
    if (!onnxModel.mModelOutputNames.empty()) {
        outputSet.clear();
        for (const std::string& name : onnxModel.mModelOutputNames) {
            if (onnxModel.mRWTensorIndices.count(name) == 0) {
                KV_LOGE << "Output tensor: " << name << " not found";
                continue;
            }
            // Declared outputs were kept by DeleteUnlinkedReadWriteOperands, so their index
            // survives the renumbering.
            outputSet.insert(modelIndexOf(name));
        }
    }
    // An input that feeds no operator is dropped unless it is also a model output; an input wired
    // straight to an output stays.
    for (auto it = inputSet.begin(); it != inputSet.end();) {
        if (!dnnModel.IsRWOperandIndexValid(*it)) return Failure("");
        const dnn::DnnReadWriteOperand& operand = dnnModel.readWriteOperands[static_cast<size_t>(*it)];
        if (operand.consumers.empty() && outputSet.count(*it) == 0) {
            it = inputSet.erase(it);
        } else {
            ++it;
        }
    }
    dnnModel.inputs.assign(inputSet.begin(), inputSet.end());
    dnnModel.outputs.assign(outputSet.begin(), outputSet.end());

    // CalculateShape takes its tensors by position in the inputs list, not by operand index. With
    // inputs {3, 7}, a tensor keyed by a prepared index that renumbers to 7 lands at position 1;
    // tensors for deleted or non-input operands are silently dropped.
    std::map<int, CPUTensor> positionedInputs;
    for (const auto& given : inputTensors) {
        const int index = RenumberedIndex(renumbered, given.first);
        const auto position = std::find(dnnModel.inputs.begin(), dnnModel.inputs.end(), index);
        if (index >= 0 && position != dnnModel.inputs.end()) {
            positionedInputs[static_cast<int>(position - dnnModel.inputs.begin())] = given.second;
        }
    }

    // Float precision stays open: compilation settles it.
    for (const int input : dnnModel.inputs) {
        if (!dnnModel.IsRWOperandIndexValid(input)) return Failure("");
        dnn::DnnTensorParams& params = dnnModel.readWriteOperands[static_cast<size_t>(input)].tensorParams;
        if (IsFloatKind(params.dataKind)) params.dataKind = StorageDataKindAnyFloat;
    }
    for (dnn::DnnOperator& op : dnnModel.operators) {
        int* produced = nullptr;
        if (op.kind == dnn::OperatorKindConst) produced = &op.params.ConstParams.dstDataKind;
        if (op.kind == dnn::OperatorKindConstOfShape) produced = &op.params.ConstOfShapeParams.dataKind;
        if (op.kind == dnn::OperatorKindCast) produced = &op.params.CastParams.toDataKind;
        if (produced != nullptr && IsFloatKind(*produced)) *produced = StorageDataKindAnyFloat;
    }

    if (mVerbose) {
        KV_LOGV << kSeparator;
        KV_LOGV << "Original model input operands: ";
        KV_LOGV << "{";
        for (const int input : dnnModel.inputs) KV_LOGV << "    " << input;
        KV_LOGV << "}";
        KV_LOGV << "Original model output operands: ";
        KV_LOGV << "{";
        for (const int output : dnnModel.outputs) KV_LOGV << "    " << output;
        KV_LOGV << "}";
    }
    if (dumpDot) {
        // Dumps are written under fixed names, so successive conversions in one directory
        // overwrite each other's drawings.
        status = SaveDot(dnnModel, "kovaA.gv", "[OnnxCvt] ");
        if (!status.IsOk()) return status;
    }

    // This order is computed without the model extension and is reused for every shape calculation
    // of round 1.
    std::vector<int> order;
    if (!dnnModel.FillExecutionOrder(order, false)) {
        return Failure("[OnnxCvt] Failed to fill execution order in round #1");
    }
    // StorageDataKindAnyFloat is the kind handed to the data-kind pass, matching the loosening
    // above.
    if (!dnnModel.CalculateDataKind(order, StorageDataKindAnyFloat)) {
        return Failure("[OnnxCvt] Failed to calculate data kinds in round #1");
    }

    // A private device: the reference kernels compute whatever shape depends
    // on values, so the result does not depend on the caller's kernel choice.
    dnn::DnnCpuDevice device;
    // The device takes the reference implementation; initialisation must succeed before any
    // kernels are registered on it.
    device.SetCpuImpl(new dnn::DnnDeviceImplRef(device), dnn::DnnImplKindReference);
    if (!device.GetCpuImpl()->Initialize()) return Failure("[OnnxCvt] Failed to initialize DNN device");
    // Only shape kernels, the NCS set and the custom-operator kernels are registered, and this
    // device is used for nothing but shape calculation.
    dnn::RegisterShapeKernelsRef(device);
    device.GetCpuImpl()->RegisterAcceleratedKernelsNCS();
    dnn::RegisterCpuKersForCustomOps(device);

    if (mVerbose)
        KV_LOGI << "Calculate shapes via reference implementation (might be VERY "
                << "slow)";
    if (!dnnModel.CalculateShape(order, device, true, positionedInputs)) {
        return Failure("[OnnxCvt] Failed to calculate shapes in round #1");
    }
    // The converters' work that needed these shapes; a step that rewrote
    // its operator changes the shapes after it, so they are computed again
    // and every step looks once more at the final ones.
    for (int pass = 0; pass < 2; ++pass) {
        bool changed = false;
        for (CvtOnnxBase::PendingShapeStep& pending : shapeSteps) {
            // A step whose operator index is no longer valid, or that returns false, fails the
            // whole conversion; the message gives an empty name for an invalid index.
            if (!dnnModel.IsOperatorIndexValid(pending.operatorIndex) ||
                !pending.step(dnnModel, dnnModel.operators[static_cast<size_t>(pending.operatorIndex)], changed)) {
                const std::string name = dnnModel.IsOperatorIndexValid(pending.operatorIndex)
                                             ? dnnModel.operators[static_cast<size_t>(pending.operatorIndex)].name
                                             : std::string();
                return Failure("[OnnxCvt] Failed to convert to Kova for operator [" +
                               std::to_string(pending.operatorIndex) + "] '" + name + "' once the shapes are known");
            }
        }
        if (!changed) break;
        if (!dnnModel.CalculateShape(order, device, true, positionedInputs)) {
            return Failure("[OnnxCvt] Failed to calculate shapes in round #1");
        }
    }
    // Runs on the final shapes, after the steps could still rewrite axes or shapes.
    status = CheckAxesWithinRanks(dnnModel, splitTotals);
    if (!status.IsOk()) return status;
    if (dumpDot) {
        status = SaveDot(dnnModel, "kovaB_0_shape.gv", "[OnnxCvt] ");
        if (!status.IsOk()) return status;
    }

    if (mVerbose) {
        KV_LOGV << kSeparator;
        KV_LOGV << "Set to NCW physcLayout for some Ops:";
        KV_LOGV << "{";
    }
    // Both layout passes run on the final round-1 shapes, NCW first, then NCHW.
    SetPhyscLayoutsToNCWForSomeOps(dnnModel);
    if (mVerbose) KV_LOGV << "}";
    if (dumpDot) {
        status = SaveDot(dnnModel, "kovaB_1_ncw.gv", "[OnnxCvt] ");
        if (!status.IsOk()) return status;
    }
    if (mVerbose) {
        KV_LOGV << kSeparator;
        KV_LOGV << "Set to NCHW physcLayout for some Ops:";
        KV_LOGV << "{";
    }
    SetPhyscLayoutsToNCHWForSomeOps(dnnModel);
    if (mVerbose) KV_LOGV << "}";
    if (dumpDot) {
        status = SaveDot(dnnModel, "kovaB_1_nchw.gv", "[OnnxCvt] ");
        if (!status.IsOk()) return status;
    }
    if (mVerbose) {
        KV_LOGI << kBannerEnd;
        KV_LOGI << " ";
    }

    // --- round 2: operator fusion ---------------------------------------------
    if (mVerbose)
        KV_LOGI << "======================Convert round #2: Operator fusion================"
                << "=======";
    // The transforms run in this order and the first refusal stops the conversion; a dump follows
    // only the steps that name a file.
    const GraphTransform transforms[] = {
        {dnn::MatchShuffleCh, "[OnnxCvt] Failed in MatchShuffleCh() on the Kova graph", nullptr},
        {dnn::MergeScale2BN, "[OnnxCvt] Failed in MergeScale2BN() on the Kova graph", nullptr},
        {dnn::MergeBN2Conv, "[OnnxCvt] Failed in MergeBN2Conv() on the Kova graph", nullptr},
        {dnn::MergeBN2FullCon, "[OnnxCvt] Failed in MergeBN2FullCon() on the Kova graph", nullptr},
        {dnn::RemoveOrphanROOperands, "[OnnxCvt] Failed in RemoveOrphanROOperands() on the Kova graph",
         "kovaB_2_mbn.gv"},
        {dnn::Binary2ElementWise, "[CvtOnnx] Failed in Binary2ElementWise() on the Kova graph", "kovaB_3_b2e.gv"},
        {dnn::RemoveTrivialOperators, "[CvtOnnx] Failed in RemoveTrivialOperators() on the Kova graph", nullptr},
        {dnn::FuseActivation, "[CvtOnnx] Failed in FuseActivation() on the Kova graph", "kovaB_4_fa.gv"},
    };
    // Run only with quantize, after all the transforms above.
    const GraphTransform quantizeTransforms[] = {
        {dnn::InsertQuantize, "[CvtOnnx] Failed in InsertQuantize() on the Kova graph", "kovaB_5_iq.gv"},
        {MergeQuantizeOnAnyOperator, "[CvtOnnx] Failed in MergeQuantize() on the Kova graph", "kovaB_6_mq.gv"},
    };
    const auto runTransforms = [&](const GraphTransform* first, const GraphTransform* last) -> Status {
        for (const GraphTransform* t = first; t != last; ++t) {
            if (!t->run(dnnModel)) return Failure(t->failure);
            if (dumpDot && t->dumpFile != nullptr) {
                // The dump's message takes the step's own prefix ("[OnnxCvt] " or "[CvtOnnx] ").
                const std::string prefix(t->failure, 10);
                Status dumped = SaveDot(dnnModel, t->dumpFile, prefix.c_str());
                if (!dumped.IsOk()) return dumped;
            }
        }
        return Status();
    };
    status = runTransforms(std::begin(transforms), std::end(transforms));
    if (!status.IsOk()) return status;
    if (quantize) {
        status = runTransforms(std::begin(quantizeTransforms), std::end(quantizeTransforms));
        if (!status.IsOk()) return status;
    }

    if (mVerbose) {
        KV_LOGV << kSeparator;
        KV_LOGV << "Set to NCHW physcLayout for some Ops again:";
        KV_LOGV << "{";
    }
    // Operators the transforms created or changed join the regions.
    SetPhyscLayoutsToNCHWForSomeOps(dnnModel);
    if (mVerbose) KV_LOGV << "}";
    if (dumpDot) {
        status = SaveDot(dnnModel, "kovaC.gv", "[CvtOnnx] ");
        if (!status.IsOk()) return status;
    }
    if (mVerbose) {
        KV_LOGI << kBannerEnd;
        KV_LOGI << " ";
    }

    // --- round 3: planning and optimisation -------------------------------------
    if (mVerbose) {
        KV_LOGI << "=================Convert round #3: Planning and optimization==========="
                << "=======";
        KV_LOGI << "IsTopologicallySorted = " << (dnnModel.IsTopologicallySorted() ? "true" : "false");
    }
    // The transforms changed the operator list, so the round-1 order is stale and is recomputed.
    order.clear();
    if (!dnnModel.FillExecutionOrder(order, false)) {
        return Failure("[CvtOnnx] Failed to fill execution order in round #3");
    }
    if (mVerbose) {
        KV_LOGV << "Execution order:";
        KV_LOGV << "{";
        for (const int index : order) KV_LOGV << "    " << index;
        KV_LOGV << "}";
    }

    if (!predefinedTensors.empty()) {
        // Keys are moved from prepared to model indices, as positionedInputs were in round 1.
        PredefinedTensors renumberedTensors;
        for (const auto& entry : predefinedTensors) {
            // An entry for a deleted operand keeps a key of its own, one that
            // names no operand.
            const int index = RenumberedIndex(renumbered, entry.first);
            // A deleted prepared index k becomes the key -1 - k, so 5 becomes -6; it names no
            // operand, so AddModelExtension refuses it when it is the only entry and skips it
            // otherwise.
            renumberedTensors[index >= 0 ? index : -1 - std::max(entry.first, 0)] = entry.second;
        }
        // Added after the order is filled, so the extension operator does not appear in order.
        status = AddModelExtension(dnnModel, order, device, renumberedTensors);
        if (!status.IsOk()) return status;
    }

    if (mVerbose) KV_LOGV << kSeparator;
    // Input and output layouts are deduced first, then those of every operand along the final
    // order.
    if (!dnnModel.DeducePhyscLayoutsForModelInputOutputs()) {
        return Failure("[OnnxCvt] Failed to deduce physical tensor layouts for model inputs");
    }
    if (!dnnModel.DeducePhyscLayoutsForReadWriteOperands(order)) {
        return Failure("[OnnxCvt] Failed to deduce physical tensor layouts for RW operands");
    }

    LogStatistics(dnnModel, order);
    return Status();
}

// With exactly one enumerated input, shapes are recomputed for each of its tensors and the
// resulting shape of every linked operand is recorded, one per tensor and in tensor order. With
// several inputs, only the given shapes of each are recorded, without propagating them. The
// entries go into one OpModelExt custom operator appended to the model with a fresh input and
// output operand.
Status OnnxConverter::AddModelExtension(dnn::DnnModel& dnnModel, const std::vector<int>& order,
                                        dnn::DnnCpuDevice& device, const PredefinedTensors& predefinedTensors) const {
    dnn::OpModelExt::EntryTable entries;
    if (predefinedTensors.size() == 1) {
        const int key = predefinedTensors.begin()->first;
        // A negative key, as given to a deleted operand, fails here with no message.
        if (!dnnModel.IsRWOperandIndexValid(key)) return Failure("");
        // Each enumerated shape stands for its own model input.
        const auto position = std::find(dnnModel.inputs.begin(), dnnModel.inputs.end(), key);
        if (position == dnnModel.inputs.end()) {
            return Failure("[CvtOnnx] Failed to get all tensor pre-defined shapes");
        }
        const int inputPosition = static_cast<int>(position - dnnModel.inputs.begin());
        for (const CPUTensor& tensor : predefinedTensors.begin()->second) {
            // The tensor is placed at the input's position, as positionedInputs was in round 1.
            if (!dnnModel.CalculateShape(order, device, false, {{inputPosition, tensor}})) {
                return Failure("[CvtOnnx] Failed to get all tensor pre-defined shapes");
            }
            for (size_t i = 0; i < dnnModel.readWriteOperands.size(); ++i) {
                const dnn::DnnReadWriteOperand& operand = dnnModel.readWriteOperands[i];
                // Operands with neither producer nor consumer get no entry.
                if (operand.producer < 0 && operand.consumers.empty()) continue;
                entries[static_cast<int32_t>(i)].push_back(operand.tensorParams.logicShape);
            }
        }
    } else {
        KV_LOGW << "Will not calcuate all tensor shapes for all pre-defined npu shapes";
        for (const auto& entry : predefinedTensors) {
            if (!dnnModel.IsRWOperandIndexValid(entry.first)) continue;
            // operator[] creates the entry, so an input with an empty tensor list still gets an
            // empty entry.
            std::vector<dnn::OpModelExt::Shape>& shapes = entries[entry.first];
            for (const CPUTensor& tensor : entry.second) {
                const TensorShape& shape = tensor.Shape();
                // Ranks from 0 to 8 are accepted; anything else fails without a message.
                if (shape.Size() < 0 || shape.Size() > 8) return Failure("");
                shapes.push_back(shape);
            }
        }
    }

    // The extension type is registered before the creation request for its type ID; a null object
    // fails.
    dnn::DnnOperator::RegisterCustomOp<dnn::OpModelExt>();
    dnn::DnnCustomOperatorPtr object = dnn::DnnOperator::CreateCustomOp(dnn::CustomOpTypeIDModelExt);
    if (!object) return Failure("");
    auto* extension = static_cast<dnn::OpModelExt*>(object.Get());
    extension->entries = std::move(entries);
    extension->reserved = 0;

    dnn::DnnOperator op(object);
    // The extension gets its own fresh, default-constructed input and output operands, not
    // connected to any other operator.
    const int in = dnnModel.AddOperand(dnn::DnnReadWriteOperand());
    const int out = dnnModel.AddOperand(dnn::DnnReadWriteOperand());
    if (in < 0 || out < 0) return Failure("");
    op.inputs = {in};
    op.outputs = {out};
    if (dnnModel.AddOperator(op) < 0) return Failure("");
    return Status();
}

// Per-operator statistics and the banners appear only with mVerbose; the model totals and the
// input and output names are always logged.
void OnnxConverter::LogStatistics(const dnn::DnnModel& dnnModel, const std::vector<int>& order) const {
    if (mVerbose) {
        KV_LOGI << kSeparator;
        for (const int index : order) {
            // Indexed by the entries of order, so every index in order must be a valid operator
            // position.
            const dnn::OpStats& stats = dnnModel.operators[static_cast<size_t>(index)].opStats;
            KV_LOGI << "Op[" << index << "] statistics:";
            KV_LOGI << "{";
            KV_LOGI << "    numMacc = " << stats.numMacc;
            KV_LOGI << "    numComp = " << stats.numComp;
            KV_LOGI << "}";
        }
        KV_LOGI << kSeparator;
    }
    const int64_t macc = dnnModel.opStats.numMacc;
    KV_LOGI << "Model statistics:";
    KV_LOGI << "{";
    // Each multiply-accumulate counts as two floating-point operations: 1.5e9 MACCs print as 3
    // GFLOPs.
    KV_LOGI << "    numMacc = " << macc << " (" << static_cast<double>(macc) * 2 * 1e-9 << " GFLOPs)";
    KV_LOGI << "    numComp = " << dnnModel.opStats.numComp;
    KV_LOGI << "}";
    if (mVerbose) KV_LOGI << kSeparator;
    // An invalid operand index logs an empty name instead of failing.
    const auto name = [&dnnModel](int index) -> std::string {
        return dnnModel.IsRWOperandIndexValid(index) ? dnnModel.readWriteOperands[static_cast<size_t>(index)].name
                                                     : std::string();
    };
    KV_LOGI << "Model input operands:";
    KV_LOGI << "{";
    for (size_t p = 0; p < dnnModel.inputs.size(); ++p)
        KV_LOGI << "    input[" << p << "]: " << name(dnnModel.inputs[p]);
    KV_LOGI << "}";
    KV_LOGI << "Model output operands:";
    KV_LOGI << "{";
    for (size_t p = 0; p < dnnModel.outputs.size(); ++p) {
        KV_LOGI << "    output[" << p << "]: " << name(dnnModel.outputs[p]);
    }
    KV_LOGI << "}";
    if (mVerbose) {
        KV_LOGI << kBannerEnd;
        KV_LOGI << " ";
    }
}

} // namespace onnxtokova
} // namespace kova
