/*
 * Rewrites a graph that InsertQuantize left with float operators wrapped in int8 conversion
 * ReLayouts. MoveOperatorsToS8 scans the operators in order. When MatchS8Candidate finds every
 * float operand of one behind a dequantise before it and a quantise after it, that operator is
 * rewired onto the s8 operands and its weights are quantised through QuantizeWeights. The bypassed
 * conversions are only flagged, and the flags are applied at the end, so indices stay fixed during
 * the scan. RebuildFakeQuantize then runs on the compacted graph and turns each remaining quantise
 * -> dequantise pair into one FakeQuantize operator, whose scales and zero points become new
 * read-only operands.
 */
#include "DNN/GraphTrans/GtMergeQuantize.h"

#include "DNN/GraphTrans/GtGraphEdit.h"
#include "DNN/KvDnnCompilationOptions.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {
namespace {

bool IsFloatKind(int dataKind) {
    return dataKind == StorageDataKindAnyFloat || dataKind == StorageDataKindFloat16 ||
           dataKind == StorageDataKindFloat32 || dataKind == StorageDataKindFloat64;
}

bool IsSingleReLayout(const DnnOperator& op) {
    return op.kind == OperatorKindReLayout && op.inputs.size() == 1 && op.outputs.size() == 1;
}

// Float -> s8 with exactly one input and one output; IsDequantizing is the reverse. Either float
// side accepts any of the four float kinds.
bool IsQuantizing(const DnnOperator& op) {
    return IsSingleReLayout(op) && IsFloatKind(op.params.ReLayoutParams.srcDataKind) &&
           op.params.ReLayoutParams.dstDataKind == StorageDataKindInt8;
}

bool IsDequantizing(const DnnOperator& op) {
    return IsSingleReLayout(op) && op.params.ReLayoutParams.srcDataKind == StorageDataKindInt8 &&
           IsFloatKind(op.params.ReLayoutParams.dstDataKind);
}

// Skip leaves the operator untouched and the scan goes on; Fail aborts the whole pass because an
// index in the graph is invalid.
enum class EStep { Skip, Convert, Fail };

// Step 1 for operator x: the s8 twin of x in `converted` when every float
// operand of x sits between conversions, with the conversions around it.
struct S8Candidate {
    DnnOperator converted;
    std::vector<int> floatInputs;  // x's float input operands
    std::vector<int> floatOutputs; // x's float output operands
    std::vector<int> quantizers;   // the quantising ReLayout after each float output
};

// Works on a copy in c.converted, so nothing in the model changes here, and a Skip may leave c
// partly filled for the caller to discard. Non-float inputs are kept as they are, but every
// output, float or not, must have exactly one reader. Example: an Add reading two dequantised
// tensors gets the two dequantisers' s8 inputs in the same positions, and the quantiser's s8
// output replaces its float output.
EStep MatchS8Candidate(DnnModel& model, int x, const std::set<int>& modelInputs, const std::set<int>& modelOutputs,
                       const IFnIsSupportOperator& support, S8Candidate& c) {
    const DnnOperator& op = model.operators[x];
    for (int a : op.inputs) {
        if (modelInputs.count(a) != 0 || modelOutputs.count(a) != 0) return EStep::Skip;
    }
    for (int b : op.outputs) {
        if (modelOutputs.count(b) != 0) return EStep::Skip;
    }
    c.converted = op;
    for (size_t k = 0; k < op.inputs.size(); ++k) {
        const int a = op.inputs[k];
        if (!model.IsRWOperandIndexValid(a)) return EStep::Fail;
        if (!IsFloatKind(model.readWriteOperands[a].tensorParams.dataKind)) continue;
        const int producer = model.readWriteOperands[a].producer;
        // A float input with no producer has no dequantiser to bypass.
        if (producer == -1) return EStep::Skip;
        if (!model.IsOperatorIndexValid(producer)) return EStep::Fail;
        const DnnOperator& dequantize = model.operators[producer];
        if (!IsDequantizing(dequantize)) return EStep::Skip;
        c.converted.inputs[k] = dequantize.inputs[0];
        c.floatInputs.push_back(a);
    }
    for (size_t k = 0; k < op.outputs.size(); ++k) {
        const int b = op.outputs[k];
        if (!model.IsRWOperandIndexValid(b)) return EStep::Fail;
        const DnnReadWriteOperand& out = model.readWriteOperands[b];
        if (out.consumers.size() != 1) return EStep::Skip;
        if (!IsFloatKind(out.tensorParams.dataKind)) continue;
        const int consumer = *out.consumers.begin();
        if (!model.IsOperatorIndexValid(consumer)) return EStep::Fail;
        const DnnOperator& quantize = model.operators[consumer];
        if (!IsQuantizing(quantize)) return EStep::Skip;
        c.converted.outputs[k] = quantize.outputs[0];
        c.floatOutputs.push_back(b);
        c.quantizers.push_back(consumer);
    }
    // Keeps x's layout and device kind and asks only for Int8 data; if this conversion or the
    // support check fails, the model is still untouched.
    DnnPhyscLayout placement(op.physcLayout.layoutKind, op.physcLayout.deviceKind, StorageDataKindInt8);
    const DnnOperandsRef operands(model.readWriteOperands, model.readOnlyOperands);
    if (!c.converted.ConvertPhyscLayouts(c.converted, placement, operands)) return EStep::Skip;
    if (!support.IsSupportOp(c.converted, model.readWriteOperands)) return EStep::Skip;
    return EStep::Convert;
}

// `listed` is the index the operator named, which the message reports.
bool QuantizeWeight(DnnModel& model, int index, int listed) {
    if (model.readOnlyOperands[index].QuantizeMe()) return true;
    KV_LOGE << "Failed to quantize read-only operand: " << listed;
    return false;
}

// Quantises the converted operator's quantised float weights; a weight other
// operators also read is copied first, so they keep its float values.
bool QuantizeWeights(DnnModel& model, int x, DnnOperator& converted) {
    // w is a reference, so storing a new index changes the weight only in the converted operator.
    for (int& w : converted.weights) {
        if (!model.IsROOperandIndexValid(w)) return false;
        const DnnTensorParams& t = model.readOnlyOperands[w].tensorParams;
        if (t.isQuantized == 0 || !IsFloatKind(t.dataKind)) continue;
        // A weight read by x alone is quantised in place.
        if (model.readOnlyOperands[w].consumers.size() < 2) {
            if (!QuantizeWeight(model, w, w)) return false;
            continue;
        }
        const int original = w;
        // x is detached from the original, and the copy lists only x, so the other readers keep
        // the float data and both consumer sets stay consistent.
        model.readOnlyOperands[original].consumers.erase(x);
        DnnReadOnlyOperand copy = model.readOnlyOperands[original];
        copy.consumers = {x};
        const int added = model.AddOperand(copy);
        if (added < 0) return false;
        // The copy is quantised after it is added to the model; on failure the message reports the
        // original index.
        if (!QuantizeWeight(model, added, original)) return false;
        w = added;
    }
    return true;
}

// Operators in `removed` and operands in `rwFlags` keep their indices until the final
// RemoveFlaggedAndSwap, which is why the loop can rely on indices taken at the start.
bool MoveOperatorsToS8(DnnModel& model, const IFnIsSupportOperator& support) {
    const std::set<int> modelInputs(model.inputs.begin(), model.inputs.end());
    const std::set<int> modelOutputs = ModelOutputSet(model);
    std::vector<uint8_t> removed(model.operators.size(), 0);
    std::vector<int> rwFlags(model.readWriteOperands.size(), 0);

    for (size_t index = 0; index < model.operators.size(); ++index) {
        const int x = static_cast<int>(index);
        const DnnOperator& op = model.operators[index];
        // ReLayouts are the conversions themselves and are never moved; an operator whose data
        // kind is not float has nothing to convert.
        if (removed[index] != 0 || op.kind == OperatorKindReLayout || !IsFloatKind(op.physcLayout.dataKind)) continue;
        S8Candidate c;
        const EStep step = MatchS8Candidate(model, x, modelInputs, modelOutputs, support, c);
        if (step == EStep::Fail) return false;
        if (step == EStep::Skip) continue;

        for (int a : c.floatInputs) {
            DnnReadWriteOperand& in = model.readWriteOperands[a];
            // A dequantiser that other operators still read stays. Only when x was its last reader
            // are the dequantiser and its float output dropped.
            in.consumers.erase(x);
            if (in.consumers.empty()) {
                removed[in.producer] = 1;
                rwFlags[a] = 1;
            }
        }
        // Each matched quantiser is dropped with the float operand it read, because that operand
        // had x as its writer and the quantiser as its only reader.
        for (size_t k = 0; k < c.quantizers.size(); ++k) {
            removed[c.quantizers[k]] = 1;
            rwFlags[c.floatOutputs[k]] = 1;
        }
        // Weights are quantised only after the match succeeded, because QuantizeWeights changes
        // the model and a later Skip could not undo it.
        if (!QuantizeWeights(model, x, c.converted)) return false;
        model.operators[index] = std::move(c.converted);
    }
    std::vector<DnnOperator> kept = KeptOperators(model.operators, removed);
    return RemoveFlaggedAndSwap(model, kept, rwFlags, model.readWriteOperands);
}

// A read-only operand of `count` entries over a block of the s8 operand's
// quantisation.
DnnReadOnlyOperand QuantBlockOperand(const std::string& name, int dataKind, int count, const CPUStorage& block) {
    DnnReadOnlyOperand w;
    w.name = name;
    w.tensorParams.dataKind = dataKind;
    // isQuantized 0 marks the block as plain data; QuantizeWeights skips weights marked this way.
    w.tensorParams.isQuantized = 0;
    // One-dimensional: count 1 gives shape [1].
    w.tensorParams.logicShape = DnnSizeLimitedArray<int, 8>{count};
    w.data = block;
    return w;
}

// For each quantiser whose s8 output is read only by a dequantiser, the quantiser is rewritten in
// place into a FakeQuantize. It then reads the original float input and writes the dequantiser's
// float output. The dequantiser and the s8 operand between the two are flagged. The list is left
// untouched when no pair is found.
bool RebuildFakeQuantize(DnnModel& model) {
    const std::set<int> modelOutputs = ModelOutputSet(model);
    std::vector<uint8_t> removed(model.operators.size(), 0);
    std::vector<int> rwFlags(model.readWriteOperands.size(), 0);
    bool changed = false;

    for (size_t index = 0; index < model.operators.size(); ++index) {
        const int qi = static_cast<int>(index);
        if (removed[index] != 0 || !IsQuantizing(model.operators[index])) continue;
        const int s = model.operators[index].outputs[0];
        if (!model.IsRWOperandIndexValid(s)) return false;
        const DnnReadWriteOperand& between = model.readWriteOperands[s];
        // The quantiser's output must name it as producer. A mismatch means the links are broken,
        // so the pass fails instead of skipping.
        if (between.producer != qi) {
            KV_LOGE << "Model link error for operator: " << qi;
            return false;
        }
        // An s8 operand that is a model output, carries no quantisation, or has several readers
        // has to stay in the graph.
        if (modelOutputs.count(s) != 0 || between.tensorParams.dataKind != StorageDataKindInt8 ||
            between.tensorParams.isQuantized == 0 || between.consumers.size() != 1)
            continue;
        const int d = *between.consumers.begin();
        if (!model.IsOperatorIndexValid(d)) return false;
        if (!IsDequantizing(model.operators[d])) continue;
        const int y = model.operators[d].outputs[0];
        if (!model.IsRWOperandIndexValid(y)) return false;

        // Copied before AddOperand runs, so the values used below no longer depend on `between`.
        const DnnQuantParams quant = between.tensorParams.quantParams;
        const std::string name = between.name;
        const int count = quant.numScaleAndZeroPoints;
        // Scales are stored as fp32 and zero points as s8, both under the s8 operand's name.
        const int scales = model.AddOperand(QuantBlockOperand(name, StorageDataKindFloat32, count, quant.scales));
        if (scales < 0) return false;
        const int zeroPoints = model.AddOperand(QuantBlockOperand(name, StorageDataKindInt8, count, quant.zeroPoints));
        if (zeroPoints < 0) return false;

        // Reusing index qi keeps the quantiser's inputs and its place in the list; only kind,
        // outputs, weights, placement and params change.
        DnnOperator& fq = model.operators[index];
        fq.kind = OperatorKindFakeQuantize;
        fq.outputs = {y};
        fq.weights = {scales, zeroPoints};
        // The FakeQuantize runs in the data kind of the float tensor it now writes.
        fq.physcLayout.dataKind = model.readWriteOperands[y].tensorParams.dataKind;
        fq.params.Clear();
        fq.params.FakeQuantizeParams.range = quant.range;
        fq.params.FakeQuantizeParams.axis = quant.axis;
        fq.params.FakeQuantizeParams.numScaleAndZeroPoints = count;
        removed[d] = 1;
        rwFlags[s] = 1;
        changed = true;
    }
    if (!changed) return true;
    std::vector<DnnOperator> kept = KeptOperators(model.operators, removed);
    return RemoveFlaggedAndSwap(model, kept, rwFlags, model.readWriteOperands);
}

} // namespace

// Fails at once on an empty graph. The order matters: operators move into s8 first, and only the
// conversion pairs still left afterwards become FakeQuantize. The final loop sets NoLayout on
// every surviving ReLayout, including ReLayouts neither step touched.
bool MergeQuantize(DnnModel& model, const IFnIsSupportOperator& support) {
    if (model.operators.empty() || model.readWriteOperands.empty()) return false;
    if (!MoveOperatorsToS8(model, support) || !RebuildFakeQuantize(model)) return false;
    for (DnnOperator& op : model.operators) {
        if (op.kind == OperatorKindReLayout) op.physcLayout.layoutKind = TensorLayoutKindNoLayout;
    }
    return true;
}

} // namespace dnn
} // namespace kova
