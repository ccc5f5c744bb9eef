/*
 * Rewrites a model so each operator runs in the device, layout and float data kind that its
 * requirement entry names, and bridges every mismatch with one-input, one-output ReLayout
 * operators. InsertReLayout runs three stages in order. PlaceOnDevices fills zero device kinds and
 * deduces operand placements. InsertDeviceCrossings adds device-moving ReLayouts and grows the
 * requirement list to match. LayoutConverter then rebuilds the operator list in execution order,
 * with layout and data-kind conversions around operators and at the model boundary. The last two
 * stages work on copies of the lists and hand them to LinkAndSwap, so a failed link leaves the
 * model as that stage found it.
 */
#include "DNN/GraphTrans/GtInsertReLayout.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "DNN/KvDnnGraphRef.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {
namespace {

bool IsFloatKind(int kind) {
    return kind == StorageDataKindAnyFloat || kind == StorageDataKindFloat16 || kind == StorageDataKindFloat32 ||
           kind == StorageDataKindFloat64;
}

// A float operand takes the target kind when the target is concrete; other
// kinds never change here.
int ConvertedDataKind(int current, int target) {
    // && binds tighter than ?:, so the test is (target >= 2 and current is float): a target of 0
    // keeps any current kind, and a non-float current kind is kept for every target.
    return target >= 2 && IsFloatKind(current) ? target : current;
}

// The operator itself carries no layout and any data kind, only the device it runs on; the source
// and destination data kinds in its parameters tell it whether the element type changes.
DnnOperator MakeReLayout(int input, int output, const DnnPhyscLayout& from, const DnnPhyscLayout& to, int deviceKind,
                         int srcDataKind, int dstDataKind) {
    DnnOperator op;
    op.kind = OperatorKindReLayout;
    op.inputs = {input};
    op.outputs = {output};
    op.inLayouts = {from};
    op.outLayouts = {to};
    op.physcLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, deviceKind, StorageDataKindAny);
    // Parameters are cleared first so only the two ReLayout data kinds are set.
    op.params.Clear();
    op.params.ReLayoutParams.srcDataKind = srcDataKind;
    op.params.ReLayoutParams.dstDataKind = dstDataKind;
    return op;
}

// Appends the operand that stands for `source` in `placement` (data kind
// `dataKind`); with both layout kinds given and different, its logical shape
// is re-ordered from `fromLayout`'s logical layout to the placement's (kept
// as copied when that cannot be done). -1 when the list is full.
int AddConversionOperand(std::vector<DnnReadWriteOperand>& operands, int source, const DnnPhyscLayout& placement,
                         int dataKind, int fromLayout) {
    // The cap keeps the returned index within int: with INT32_MAX operands the new one still gets
    // index INT32_MAX, and one more is refused.
    if (operands.size() >= static_cast<size_t>(INT32_MAX) + 1u) return -1;
    // `source` is not range-checked here; every caller validates it first. The copy keeps the
    // shape and tensor parameters, while producer and consumers are cleared so the later link
    // rebuilds them for the new operator list.
    DnnReadWriteOperand converted = operands[static_cast<size_t>(source)];
    converted.producer = -1;
    converted.consumers.clear();
    converted.physcLayout = placement;
    converted.tensorParams.dataKind = dataKind;
    const int toLayout = placement.layoutKind;
    // Both kinds must lie strictly between 0 and TensorLayoutKindCount to index LogicLayout; a
    // zero fromLayout, as the device crossings pass, leaves the shape as copied.
    if (fromLayout > 0 && toLayout > 0 && fromLayout != toLayout && fromLayout < TensorLayoutKindCount &&
        toLayout < TensorLayoutKindCount) {
        DnnSizeLimitedArray<int, 8> shape;
        const DnnSizeLimitedArray<int, 8>& original = converted.tensorParams.logicShape;
        // ConvertShape writes into a scratch array, so a failed conversion leaves the copied shape
        // intact.
        if (DnnTensorParams::ConvertShape(shape, original, TensorLayoutInfo::LogicLayout[toLayout],
                                          TensorLayoutInfo::LogicLayout[fromLayout], 0)) {
            converted.tensorParams.logicShape = shape;
        }
    }
    operands.push_back(converted);
    return static_cast<int>(operands.size()) - 1;
}

// Guards the stages that index requirements by operator index: one entry per operator, and neither
// list empty.
bool RequirementsFit(const DnnModel& model, size_t requirementCount) {
    return !model.operators.empty() && !model.readWriteOperands.empty() && requirementCount == model.operators.size();
}

// Links the new lists and makes them the model's.
bool LinkAndSwap(DnnModel& model, std::vector<DnnOperator>& operators, std::vector<int>& inputs,
                 std::vector<int>& outputs, std::vector<DnnReadWriteOperand>& readWrite) {
    // Read-only operands are copied rather than handed over, and Link runs on the new lists before
    // anything is swapped, so a failed link leaves the model's own lists untouched.
    std::vector<DnnReadOnlyOperand> readOnly = model.readOnlyOperands;
    DnnGraphRef converted(operators, inputs, outputs, readOnly, readWrite);
    if (!converted.Link(false)) return false;
    DnnGraphRef target = model.GraphRef();
    // Swap exchanges the linked lists with the model's in one step.
    converted.Swap(target);
    return true;
}

// Step 1: device kinds from the requirements, then operand placements.
bool PlaceOnDevices(DnnModel& model, const DnnLayoutRequirements& requirements) {
    // The requirement's device fills only zero device kinds in the operator's operand layouts, and
    // sets the operator's own device only when the requirement names one.
    for (size_t i = 0; i < model.operators.size(); ++i) {
        DnnOperator& op = model.operators[i];
        const int device = requirements.opLayouts[i].deviceKind;
        DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(device, op.inLayouts);
        DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(device, op.outLayouts);
        if (device != 0) op.physcLayout.deviceKind = device;
    }
    // Model inputs and outputs take the boundary device the same way.
    DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(requirements.ioLayout.deviceKind, model.inLayouts);
    DnnPhyscLayouts::ReplaceZeroDeviceKindsWith(requirements.ioLayout.deviceKind, model.outLayouts);
    std::vector<int> order;
    // Placements are deduced from the updated operator layouts in execution order. These device
    // edits stay in the model even if a later stage fails.
    return model.FillExecutionOrder(order, false) && model.DeducePhyscLayoutsForReadWriteOperands(order);
}

// Step 2: a ReLayout wherever an operator (or the model output list) wants an
// operand on another device than it lives on. `requirements` becomes the
// list for the new operator list.
bool InsertDeviceCrossings(DnnModel& model, std::vector<DnnPhyscLayout>& requirements) {
    std::vector<DnnOperator> operators;
    operators.reserve(model.operators.size() * 2);
    // readWrite starts as a full copy, so existing operand indices stay valid and crossings append
    // after them; the model is untouched until LinkAndSwap.
    std::vector<DnnReadWriteOperand> readWrite = model.readWriteOperands;
    std::vector<int> outputs = model.outputs;
    std::vector<DnnPhyscLayout> newRequirements;
    // newRequirements grows in lockstep with operators, one entry per pushed operator, so index i
    // still names the requirement of operator i in the new list.
    newRequirements.reserve(model.operators.size() * 2);
    bool changed = false;

    // A ReLayout that moves `source` to device `device`; returns the new operand.
    auto cross = [&](int source, int device) -> int {
        // `from` and `dataKind` are copied before AddConversionOperand, whose push_back can
        // reallocate readWrite and would leave references dangling.
        const DnnPhyscLayout from = readWrite[static_cast<size_t>(source)].physcLayout;
        const DnnPhyscLayout to(from.layoutKind, device, from.dataKind);
        const int dataKind = readWrite[static_cast<size_t>(source)].tensorParams.dataKind;
        const int converted = AddConversionOperand(readWrite, source, to, dataKind, 0);
        if (converted < 0) return -1;
        // The ReLayout runs on the larger device kind; for example, moving from kind 1 to kind 3
        // runs on 3.
        const int opDevice = std::max(from.deviceKind, device);
        operators.push_back(MakeReLayout(source, converted, from, to, opDevice, dataKind, dataKind));
        // Its entry has no layout and any data kind, which keeps the requirement list aligned with
        // the operator list.
        newRequirements.emplace_back(TensorLayoutKindNoLayout, opDevice, StorageDataKindAny);
        changed = true;
        return converted;
    };

    for (size_t i = 0; i < model.operators.size(); ++i) {
        // A copy, so its inputs can be redirected to crossing operands without touching the model.
        DnnOperator op = model.operators[i];
        for (size_t j = 0; j < op.inputs.size(); ++j) {
            const int source = op.inputs[j];
            // Checked against the original operand count, since operator inputs can only name
            // operands that existed before the crossings.
            if (source < 0 || static_cast<size_t>(source) >= model.readWriteOperands.size()) return false;
            const int device = DnnPhyscLayouts::LayoutAtIndex(static_cast<int>(j), op.inLayouts).deviceKind;
            // Each mismatched input gets its own ReLayout and operand, even when another consumer
            // already moved the same operand to the same device.
            if (readWrite[static_cast<size_t>(source)].physcLayout.deviceKind == device) continue;
            const int converted = cross(source, device);
            if (converted < 0) return false;
            op.inputs[j] = converted;
        }
        // The operator is pushed after its crossings, so each ReLayout comes before the operator
        // that reads its result.
        operators.push_back(op);
        newRequirements.push_back(requirements[i]);
    }
    // Model outputs on the wrong device get crossings appended after all operators, and the output
    // list then names the moved operand.
    for (size_t k = 0; k < outputs.size(); ++k) {
        const int source = outputs[k];
        if (source < 0 || static_cast<size_t>(source) >= model.readWriteOperands.size()) return false;
        const int device = DnnPhyscLayouts::LayoutAtIndex(static_cast<int>(k), model.outLayouts).deviceKind;
        if (readWrite[static_cast<size_t>(source)].physcLayout.deviceKind == device) continue;
        const int converted = cross(source, device);
        if (converted < 0) return false;
        outputs[k] = converted;
    }

    // Without any crossing the model is neither relinked nor changed, and the requirement list is
    // replaced by an equal copy.
    if (changed) {
        std::vector<int> inputs = model.inputs;
        if (!LinkAndSwap(model, operators, inputs, outputs, readWrite)) return false;
    }
    requirements.swap(newRequirements);
    return true;
}

// The boundary layout adapted to the rank of a model input's or output's own
// entry (unchanged when either is NoLayout).
bool BoundaryLayout(int boundary, int entry, int& adjusted) {
    adjusted = boundary;
    if (boundary == 0 || entry == 0) return true;
    ETensorLayoutKind working = static_cast<ETensorLayoutKind>(boundary);
    // AdjustRequiredLayout rewrites only the working copy, so on failure `adjusted` still holds
    // the boundary kind.
    if (!AdjustRequiredLayout(working, entry)) return false;
    adjusted = working;
    return true;
}

// Builds the layout stage's operator list: model-input ReLayouts first, then each operator in
// execution order with any ReLayouts it needs around it, then model-output ReLayouts. The model is
// only read until Run's final LinkAndSwap, so references into mModel.operators stay valid
// throughout.
class LayoutConverter {
public:
    LayoutConverter(DnnModel& model, const std::vector<DnnPhyscLayout>& requirements, const DnnPhyscLayout& boundary,
                    int flatConvLayout, bool onlyIfFlat, int blockBytes, const IFnIsSupportOperator& support)
        : mModel(model), mRequirements(requirements), mBoundary(boundary), mFlatConvLayout(flatConvLayout),
          mOnlyIfFlat(onlyIfFlat), mBlockBytes(blockBytes), mSupport(support),
          mModelInputs(model.inputs.begin(), model.inputs.end()), mReadWrite(model.readWriteOperands),
          mInputs(model.inputs), mOutputs(model.outputs) {
        mOperators.reserve(model.operators.size() * 2);
    }

    bool Run() {
        std::vector<int> order;
        // mOperators is filled in execution order, so positions in the new list can differ from
        // the old indices that mRequirements uses.
        if (!mModel.FillExecutionOrder(order, false)) return false;
        if (!ConvertModelInputs()) return false;
        for (const int index : order) {
            // Indices the order reports as invalid are skipped and do not reach the new list.
            if (!mModel.IsOperatorIndexValid(index)) continue;
            if (!ConvertOperator(index)) return false;
        }
        if (!ConvertModelOutputs()) return false;
        return LinkAndSwap(mModel, mOperators, mInputs, mOutputs, mReadWrite);
    }

private:
    // The conversion of operand `source` to `placement` with data kind
    // `dataKind`; -1 when the operand list is full.
    int Conversion(int source, const DnnPhyscLayout& placement, int dataKind, int fromLayout) {
        return AddConversionOperand(mReadWrite, source, placement, dataKind, fromLayout);
    }

    bool ConvertModelInputs() {
        for (size_t k = 0; k < mInputs.size(); ++k) {
            const int x = mInputs[k];
            if (!mModel.IsRWOperandIndexValid(x)) return false;
            const DnnPhyscLayout entry = DnnPhyscLayouts::LayoutAtIndex(static_cast<int>(k), mModel.inLayouts);
            int layout = 0;
            if (!BoundaryLayout(mBoundary.layoutKind, entry.layoutKind, layout)) return false;
            // A layout change needs both the boundary and the input's entry to name a layout, and
            // the rank-adjusted kind to differ from the entry's.
            const bool layoutChanges = mBoundary.layoutKind != 0 && entry.layoutKind != 0 && layout != entry.layoutKind;
            const int dataKind = mReadWrite[static_cast<size_t>(x)].tensorParams.dataKind;
            const int newKind = ConvertedDataKind(dataKind, mBoundary.dataKind);
            if (!layoutChanges && newKind == dataKind) continue;
            // The placement keeps the entry's device and data kind; the element-type change
            // travels in the ReLayout parameters and in the new operand's tensor data kind.
            const DnnPhyscLayout placement(layoutChanges ? layout : entry.layoutKind, entry.deviceKind, entry.dataKind);
            const int e = Conversion(x, placement, newKind, entry.layoutKind);
            if (e < 0) return false;
            // The new operand e becomes the model input in boundary form, and the ReLayout
            // converts it back into x's placement, so x's consumers are unchanged. For example,
            // with a float32 input and a concrete boundary float kind, e is fed in that kind and
            // converted to float32.
            mOperators.push_back(MakeReLayout(e, x, placement, entry, entry.deviceKind, newKind, dataKind));
            mInputs[k] = e;
        }
        return true;
    }

    bool ConvertModelOutputs() {
        for (size_t k = 0; k < mOutputs.size(); ++k) {
            const int y = mOutputs[k];
            if (!mModel.IsRWOperandIndexValid(y)) return false;
            const DnnPhyscLayout entry = DnnPhyscLayouts::LayoutAtIndex(static_cast<int>(k), mModel.outLayouts);
            int layout = 0;
            if (!BoundaryLayout(mBoundary.layoutKind, entry.layoutKind, layout)) return false;
            const bool layoutChanges = mBoundary.layoutKind != 0 && entry.layoutKind != 0 && layout != entry.layoutKind;
            const int dataKind = mReadWrite[static_cast<size_t>(y)].tensorParams.dataKind;
            const int newKind = ConvertedDataKind(dataKind, mBoundary.dataKind);
            if (!layoutChanges && newKind == dataKind) continue;
            const DnnPhyscLayout placement(layoutChanges ? layout : entry.layoutKind, entry.deviceKind, entry.dataKind);
            const int e = Conversion(y, placement, newKind, entry.layoutKind);
            if (e < 0) return false;
            // Mirrors the inputs: the ReLayout reads y in its entry placement and writes e in
            // boundary form after all operators, and e replaces y in the output list.
            mOperators.push_back(MakeReLayout(y, e, entry, placement, entry.deviceKind, dataKind, newKind));
            mOutputs[k] = e;
        }
        return true;
    }

    // Whether a Conv1D/Conv2D reads `mFlatConvLayout` instead of its required
    // layout: few enough input channels to fill less than a channel block.
    bool UsesFlatLayout(const DnnOperator& oldOp, int required, int opDataKind, bool& useFixed) const {
        // Returns false only for a broken graph. When the flat layout is off or the operator is
        // not a Conv1D/Conv2D, it returns true with useFixed false.
        useFixed = false;
        if (mFlatConvLayout < 1) return true;
        if (oldOp.kind != OperatorKindConv1D && oldOp.kind != OperatorKindConv2D) return true;
        KV_CHECK(oldOp.inputs.size() == 1);
        const int channels =
            oldOp.kind == OperatorKindConv1D ? oldOp.params.Conv1DParams.inputC : oldOp.params.Conv2DParams.inputC;
        const int groups =
            oldOp.kind == OperatorKindConv1D ? oldOp.params.Conv1DParams.groups : oldOp.params.Conv2DParams.groups;
        const int x = oldOp.inputs[0];
        if (!mModel.IsRWOperandIndexValid(x)) return false;
        const DnnReadWriteOperand& input = mModel.readWriteOperands[static_cast<size_t>(x)];
        bool flat = false;
        // A depthwise convolution (one group per channel, more than one channel) counts as not
        // flat; this matters only under mOnlyIfFlat, since otherwise useFixed ignores `flat`.
        if (groups == channels && channels > 1) {
            flat = false;
        } else if (mModelInputs.count(x) != 0 || input.physcLayout.layoutKind == mFlatConvLayout) {
            flat = true;
        } else if (input.physcLayout.layoutKind == required) {
            flat = false;
        } else {
            // Otherwise the input is flat when its producer was not asked for the required layout
            // or when it has no layout; an input without a valid producer fails the pass.
            const int producer = input.producer;
            if (!mModel.IsOperatorIndexValid(producer)) return false;
            flat = mRequirements[static_cast<size_t>(producer)].layoutKind != required ||
                   input.physcLayout.layoutKind == TensorLayoutKindNoLayout;
        }
        // Element size is widened to 64 bits so the product cannot overflow. For example, 3
        // channels of 4-byte elements give 12 bytes, below a 16-byte block, so useFixed holds
        // unless onlyIfFlat finds the input not flat, or the layout is NHWCc4 with an Int8
        // operator.
        const int64_t elementSize = static_cast<int64_t>(input.tensorParams.ElementSize());
        if (elementSize < 1) return false;
        useFixed = (!mOnlyIfFlat || flat) && static_cast<int64_t>(channels) * elementSize < mBlockBytes &&
                   !(required == TensorLayoutKindNHWCc4 && opDataKind == StorageDataKindInt8);
        return true;
    }

    // Whether the kernel the device holds for the operator in its required
    // placement reads its input in the flat layout: a kernel that only reads
    // its own layout (the reference channel-first convolutions) keeps the
    // required one, so a channel-first model with a 3-channel first
    // convolution still runs on the reference set.
    bool TakesFlatLayout(const DnnOperator& oldOp, const DnnPhyscLayout& required) const {
        DnnOperator probe = oldOp;
        probe.physcLayout.layoutKind = required.layoutKind;
        // A zero device kind or a non-concrete data kind in the requirement keeps the operator's
        // own.
        if (required.deviceKind != 0) probe.physcLayout.deviceKind = required.deviceKind;
        if (required.dataKind >= 2) probe.physcLayout.dataKind = required.dataKind;
        for (DnnPhyscLayout& entry : probe.inLayouts) {
            if (entry.layoutKind != 0) entry.layoutKind = mFlatConvLayout;
        }
        return mSupport.IsSupportOp(probe, mModel.readWriteOperands);
    }

    // Pushes the operator, converted or not, with input ReLayouts before it and output ReLayouts
    // after it. Returns false only for an invalid operand index or a full operand list; an
    // impossible or unsupported conversion keeps the old operator without error.
    bool ConvertOperator(int index) {
        const DnnOperator& oldOp = mModel.operators[static_cast<size_t>(index)];
        const DnnPhyscLayout& required = mRequirements[static_cast<size_t>(index)];
        const int lr = required.layoutKind;
        const int to = oldOp.physcLayout.dataKind;

        bool useFixed = false;
        if (!UsesFlatLayout(oldOp, lr, to, useFixed)) return false;
        if (useFixed && !TakesFlatLayout(oldOp, required)) useFixed = false;
        // k is the layout the inputs are read in (the flat one when chosen, else the required
        // one); outputs always use lr.
        const int k = useFixed ? mFlatConvLayout : lr;

        // Entries without a layout are ignored in the comparison, and a zero k or lr means no
        // layout requirement, so nothing differs.
        const bool inputsDiffer = k != 0 && !DnnPhyscLayouts::AreNonZeroLayoutKindsEQ(k, oldOp.inLayouts);
        const bool outputsDiffer = lr != 0 && !DnnPhyscLayouts::AreNonZeroLayoutKindsEQ(lr, oldOp.outLayouts);
        // Only a concrete required data kind (2 and up) replaces the operator's own.
        const int target = required.dataKind >= 2 ? required.dataKind : to;
        if (target == to && !inputsDiffer && !outputsDiffer) {
            mOperators.push_back(oldOp);
            return true;
        }

        DnnOperator converted = oldOp;
        converted.physcLayout.dataKind = target;
        DnnPhyscLayouts lists;
        lists.inLayouts = oldOp.inLayouts;
        lists.outLayouts = oldOp.outLayouts;
        DnnPhyscLayout placement(lr, converted.physcLayout.deviceKind, target);
        const DnnOperandsRef operands(mModel.readWriteOperands, mModel.readOnlyOperands);
        // Any failure here pushes the old operator unchanged and without ReLayouts, so it stays in
        // its own placement.
        if (!lists.ConvertNonZeroLayoutKindsTo(lr, oldOp.physcLayout.layoutKind) ||
            !converted.ConvertPhyscLayouts(lists, placement, operands) ||
            !mSupport.IsSupportOp(converted, mModel.readWriteOperands)) {
            mOperators.push_back(oldOp);
            return true;
        }
        // ConvertPhyscLayouts gave the inputs the required layout; for the flat choice, every
        // input entry with a layout is switched to the flat one afterwards.
        if (useFixed) {
            for (DnnPhyscLayout& entry : converted.inLayouts) {
                if (entry.layoutKind != 0) entry.layoutKind = mFlatConvLayout;
            }
        }

        if (target != to || inputsDiffer) {
            for (size_t j = 0; j < converted.inputs.size(); ++j) {
                const int x = converted.inputs[j];
                if (!mModel.IsRWOperandIndexValid(x)) return false;
                // The entry comes from the old layouts, since that is where x still lives.
                const DnnPhyscLayout entry = DnnPhyscLayouts::LayoutAtIndex(static_cast<int>(j), oldOp.inLayouts);
                const bool layoutChanges = entry.layoutKind != 0 && entry.layoutKind != k;
                const int dataKind = mReadWrite[static_cast<size_t>(x)].tensorParams.dataKind;
                const int newKind = ConvertedDataKind(dataKind, target);
                if (!layoutChanges && newKind == dataKind) continue;
                const DnnPhyscLayout at(layoutChanges ? k : entry.layoutKind, entry.deviceKind, entry.dataKind);
                const int c = Conversion(x, at, newKind, entry.layoutKind);
                if (c < 0) return false;
                // The input ReLayout is pushed before the operator, converting x into a new
                // operand c in the operator's new placement.
                mOperators.push_back(MakeReLayout(x, c, entry, at, entry.deviceKind, dataKind, newKind));
                converted.inputs[j] = c;
            }
        }

        // Output ReLayouts are held back until the operator is pushed, since they read its new
        // outputs.
        std::vector<DnnOperator> after;
        if (target != to || outputsDiffer) {
            for (size_t j = 0; j < converted.outputs.size(); ++j) {
                const int y = converted.outputs[j];
                if (!mModel.IsRWOperandIndexValid(y)) return false;
                const DnnPhyscLayout entry = DnnPhyscLayouts::LayoutAtIndex(static_cast<int>(j), oldOp.outLayouts);
                const bool layoutChanges = entry.layoutKind != 0 && entry.layoutKind != lr;
                const int dataKind = mReadWrite[static_cast<size_t>(y)].tensorParams.dataKind;
                const int newKind = ConvertedDataKind(dataKind, target);
                if (!layoutChanges && newKind == dataKind) continue;
                const DnnPhyscLayout at(layoutChanges ? lr : entry.layoutKind, entry.deviceKind, entry.dataKind);
                const int c = Conversion(y, at, newKind, entry.layoutKind);
                if (c < 0) return false;
                // The operator now writes c in the new placement, and the ReLayout converts c back
                // into y's old layout and kind, so y's consumers see what they saw before.
                after.push_back(MakeReLayout(c, y, at, entry, entry.deviceKind, newKind, dataKind));
                converted.outputs[j] = c;
            }
        }
        mOperators.push_back(converted);
        mOperators.insert(mOperators.end(), after.begin(), after.end());
        return true;
    }

    DnnModel& mModel;
    // Indexed by the model's operator index, not by position in mOperators.
    const std::vector<DnnPhyscLayout>& mRequirements;
    const DnnPhyscLayout mBoundary;
    const int mFlatConvLayout;
    const bool mOnlyIfFlat;
    const int mBlockBytes;
    const IFnIsSupportOperator& mSupport;
    const std::set<int> mModelInputs;
    std::vector<DnnOperator> mOperators;
    // Starts as a copy of the model's operands; conversions append after them, so old indices stay
    // valid.
    std::vector<DnnReadWriteOperand> mReadWrite;
    std::vector<int> mInputs;
    std::vector<int> mOutputs;
};

} // namespace

bool InsertReLayout(DnnModel& model, const DnnLayoutRequirements& requirements, ETensorLayoutKind flatConvLayout,
                    bool onlyIfFlat, int blockBytes, const IFnIsSupportOperator& support) {
    // Checked before anything changes, so a mismatched count leaves the model untouched.
    if (!RequirementsFit(model, requirements.opLayouts.size())) return false;
    if (!PlaceOnDevices(model, requirements)) return false;

    // A copy, since the crossing stage rewrites it for the grown operator list.
    std::vector<DnnPhyscLayout> opRequirements = requirements.opLayouts;
    if (!InsertDeviceCrossings(model, opRequirements)) return false;
    // Crossings add operators and requirement entries together, so the counts are re-checked
    // against the new list.
    if (!RequirementsFit(model, opRequirements.size())) return false;

    LayoutConverter converter(model, opRequirements, requirements.ioLayout, flatConvLayout, onlyIfFlat, blockBytes,
                              support);
    if (!converter.Run()) return false;

    // The boundary layout kind goes into the model's input and output layouts last, after the
    // converter has built its boundary ReLayouts from the old entries.
    const int boundary = requirements.ioLayout.layoutKind;
    return DnnPhyscLayouts::ReplaceNonZeroLayoutKindsWith(boundary, model.inLayouts, true) &&
           DnnPhyscLayouts::ReplaceNonZeroLayoutKindsWith(boundary, model.outLayouts, true);
}

} // namespace dnn
} // namespace kova
