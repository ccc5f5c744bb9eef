/*
 * Simplifies chains of layout and data-kind conversions, which are ReLayout and Permute operators,
 * in three phases driven by MergeReLayout. Each phase builds a Phase object that snapshots the
 * model outputs and keeps removal flags. Operator and operand indices therefore stay valid while a
 * phase scans, and only Commit at the end compacts the lists. MergeDuplicates repeats until
 * stable, CancelAndFuse restarts the cycle whenever it changes something, and
 * MoveAcrossConversions runs last. The loop ends once a full cycle changes nothing.
 */
#include "DNN/GraphTrans/GtMergeReLayout.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "DNN/GraphTrans/GtGraphEdit.h"
#include "DNN/KvDnnGraphRef.h"

namespace kova {
namespace dnn {
namespace {

bool IsFloatKind(int kind) {
    return kind == StorageDataKindAnyFloat || kind == StorageDataKindFloat16 || kind == StorageDataKindFloat32 ||
           kind == StorageDataKindFloat64;
}

bool IsReLayout(const DnnOperator& op) {
    return op.kind == OperatorKindReLayout;
}

bool IsPermute(const DnnOperator& op) {
    return op.kind == OperatorKindPermute;
}

// A ReLayout from a float kind to s8 or back.
bool ChangesQuantisation(const DnnOperator& op) {
    if (!IsReLayout(op)) return false;
    const DnnOpReLayoutParams& p = op.params.ReLayoutParams;
    return (IsFloatKind(p.srcDataKind) && p.dstDataKind == StorageDataKindInt8) ||
           (p.srcDataKind == StorageDataKindInt8 && IsFloatKind(p.dstDataKind));
}

// Same data kind on both sides, so only the layout entries differ.
bool IsLayoutOnly(const DnnOperator& op) {
    return IsReLayout(op) && op.params.ReLayoutParams.srcDataKind == op.params.ReLayoutParams.dstDataKind;
}

// Only the first entry of each layout list is used, since the conversions are handled as
// single-tensor operators.
DnnPhyscLayout InEntry(const DnnOperator& op) {
    return DnnPhyscLayouts::LayoutAtIndex(0, op.inLayouts);
}

DnnPhyscLayout OutEntry(const DnnOperator& op) {
    return DnnPhyscLayouts::LayoutAtIndex(0, op.outLayouts);
}

// The axis permutation of a conversion for a tensor of `rank` (output axis j
// takes input axis axes[j]); empty when it has none (a blocked layout kind).
std::vector<int> AxesOf(const DnnOperator& op, int rank) {
    std::vector<int> axes;
    // A Permute's orders are used as given, whatever `rank` is. For a ReLayout, rank is needed to
    // turn its two layout kinds into axes.
    if (IsPermute(op)) {
        const DnnSizeLimitedArray<int, 8>& orders = op.params.PermuteParams.orders;
        for (int i = 0; i < orders.Size(); ++i) axes.push_back(orders[i]);
        return axes;
    }
    // On failure any partial result is discarded, so callers always see an empty vector.
    if (!GetTransposeAxes(axes, InEntry(op).layoutKind, OutEntry(op).layoutKind, rank)) axes.clear();
    return axes;
}

bool SamePermute(const DnnOperator& a, const DnnOperator& b) {
    const DnnSizeLimitedArray<int, 8>& x = a.params.PermuteParams.orders;
    const DnnSizeLimitedArray<int, 8>& y = b.params.PermuteParams.orders;
    // Sizes above 8 are rejected before indexing the fixed-capacity arrays.
    if (x.Size() != y.Size() || x.Size() > 8) return false;
    for (int i = 0; i < x.Size(); ++i) {
        if (x[i] != y[i]) return false;
    }
    return true;
}

// Duplicates need identical layout lists. Two Permutes must also have identical orders, and two
// ReLayouts identical source and target data kinds. A Permute never duplicates a ReLayout.
bool IsDuplicate(const DnnOperator& l, const DnnOperator& c) {
    if (l.inLayouts != c.inLayouts || l.outLayouts != c.outLayouts) return false;
    if (IsPermute(l) && IsPermute(c)) return SamePermute(l, c);
    if (IsReLayout(l) && IsReLayout(c)) {
        return l.params.ReLayoutParams.srcDataKind == c.params.ReLayoutParams.srcDataKind &&
               l.params.ReLayoutParams.dstDataKind == c.params.ReLayoutParams.dstDataKind;
    }
    return false;
}

// Whether conversion c, reading l's output y (of logical rank `rank`), undoes l.
bool Undoes(const DnnOperator& l, const DnnOperator& c, int rank) {
    // Two ReLayouts undo each other when c's entries are l's entries swapped and its data kinds
    // run back. Otherwise at least one is a Permute: the device must come back, any ReLayout must
    // be layout-only, and the axes must compose to the identity, al[ac[i]] == i. Example: al =
    // {0,2,3,1}, ac = {0,3,1,2}: al[ac[1]] = al[3] = 1, al[ac[2]] = al[1] = 2, al[ac[3]] = al[2] =
    // 3, so c undoes l.
    const DnnPhyscLayout li = InEntry(l), lo = OutEntry(l), ci = InEntry(c), co = OutEntry(c);
    if (IsReLayout(l) && IsReLayout(c)) {
        return co == li && ci == lo && c.params.ReLayoutParams.srcDataKind == l.params.ReLayoutParams.dstDataKind &&
               c.params.ReLayoutParams.dstDataKind == l.params.ReLayoutParams.srcDataKind;
    }
    if (ci.deviceKind != lo.deviceKind || co.deviceKind != li.deviceKind) return false;
    if ((IsReLayout(l) && !IsLayoutOnly(l)) || (IsReLayout(c) && !IsLayoutOnly(c))) return false;
    const std::vector<int> ac = AxesOf(c, rank);
    const std::vector<int> al = AxesOf(l, rank);
    // Empty axes or different lengths never cancel. The bounds check on ac[i] keeps the index into
    // al valid.
    if (ac.empty() || al.size() != ac.size()) return false;
    const int n = static_cast<int>(ac.size());
    for (int i = 0; i < n; ++i) {
        if (ac[i] < 0 || ac[i] >= n || al[static_cast<size_t>(ac[i])] != i) return false;
    }
    return true;
}

// One phase's bookkeeping: model outputs, removal flags, and the closing
// rebuild of the operator list.
class Phase {
public:
    // Flags are sized to the lists as they are at construction, so a new Phase must be built after
    // each Commit.
    explicit Phase(DnnModel& model)
        : mModel(model), mOutputs(ModelOutputSet(model)), mOpRemoved(model.operators.size(), 0),
          mRWRemoved(model.readWriteOperands.size(), 0) {}

    bool IsOutput(int operand) const { return mOutputs.count(operand) != 0; }
    bool OpRemoved(int op) const { return mOpRemoved[static_cast<size_t>(op)] != 0; }
    void RemoveOp(int op) { mOpRemoved[static_cast<size_t>(op)] = 1; }
    void RemoveOperand(int operand) { mRWRemoved[static_cast<size_t>(operand)] = 1; }
    bool ValidOperand(int operand) const { return mModel.IsRWOperandIndexValid(operand); }
    bool ValidOp(int op) const { return mModel.IsOperatorIndexValid(op); }

    // Moves the readers of a to b; b replaces a in the model lists.
    bool Redirect(int a, int b) {
        DnnGraphRef graph = mModel.GraphRef();
        if (!graph.ReplaceRWOperand(a, b)) return false;
        // A redirected model output is tracked under its new operand, so later IsOutput checks see
        // b.
        if (mOutputs.erase(a) != 0) mOutputs.insert(b);
        return true;
    }

    // Readers of `operand` still in the graph.
    int LiveConsumers(int operand) const {
        // Flagged readers are not counted, since they disappear at Commit.
        int n = 0;
        for (const int c : mModel.readWriteOperands[static_cast<size_t>(operand)].consumers) {
            if (ValidOp(c) && !OpRemoved(c)) ++n;
        }
        return n;
    }

    bool Commit() {
        // Drops flagged operators and flagged read-write operands in one rebuild.
        std::vector<DnnOperator> kept = KeptOperators(mModel.operators, mOpRemoved);
        return RemoveFlaggedAndSwap(mModel, kept, mRWRemoved, mModel.readWriteOperands);
    }

private:
    DnnModel& mModel;
    std::set<int> mOutputs;
    std::vector<uint8_t> mOpRemoved;
    std::vector<int> mRWRemoved;
};

// Phase A: conversions of one tensor identical to an earlier one are merged
// into it. `changed` tells whether anything was.
bool MergeDuplicates(DnnModel& model, bool& changed) {
    // Only Permutes and ReLayouts that keep the quantisation take part. For each such l, every
    // other live reader of its input x that duplicates l is removed, and that reader's consumers
    // are moved to l's output y. A duplicate that writes a model output is kept, so the output
    // operand survives.
    changed = false;
    if (!model.IsCreated()) return false;
    Phase phase(model);
    for (size_t li = 0; li < model.operators.size(); ++li) {
        const int l = static_cast<int>(li);
        if (phase.OpRemoved(l)) continue;
        const DnnOperator& lop = model.operators[li];
        if (!IsPermute(lop) && !(IsReLayout(lop) && !ChangesQuantisation(lop))) continue;
        // An operator with no input or no output here means a broken graph, so the whole pass
        // fails.
        if (lop.inputs.empty() || lop.outputs.empty()) return false;
        const int x = lop.inputs[0];
        const int y = lop.outputs[0];
        if (!phase.ValidOperand(x) || !phase.ValidOperand(y)) return false;
        // A copy, so the loop walks a fixed set while Redirect relinks the graph.
        const std::set<int> readers = model.readWriteOperands[static_cast<size_t>(x)].consumers;
        for (const int c : readers) {
            if (c == l) continue;
            if (!phase.ValidOp(c)) return false;
            if (phase.OpRemoved(c)) continue;
            const DnnOperator& cop = model.operators[static_cast<size_t>(c)];
            if (!IsDuplicate(model.operators[li], cop)) continue;
            // A duplicate found among x's readers must read x first; otherwise the links disagree
            // with the operator.
            if (cop.inputs.empty() || cop.inputs[0] != x || cop.outputs.empty()) return false;
            const int out = cop.outputs[0];
            if (!phase.ValidOperand(out)) return false;
            if (phase.IsOutput(out)) continue;
            if (!phase.Redirect(out, y)) return false;
            phase.RemoveOp(c);
            phase.RemoveOperand(out);
            changed = true;
        }
    }
    // The lists are rebuilt only when something was flagged.
    return !changed || phase.Commit();
}

// Phase B: conversions undone by their reader cancel; a ReLayout and the one
// ReLayout reading it fuse when their data kinds chain.
bool CancelAndFuse(DnnModel& model, const IFnIsSupportOperator&, bool& changed) {
    // The support argument is unused. For each l, readers of y that undo l are cancelled first:
    // their readers are pointed back at x. If l survives, it is then fused with its single
    // ReLayout reader when possible. Quantising ReLayouts are never cancelled, only fused.
    changed = false;
    if (!model.IsCreated()) return false;
    Phase phase(model);
    for (size_t li = 0; li < model.operators.size(); ++li) {
        const int l = static_cast<int>(li);
        if (phase.OpRemoved(l)) continue;
        if (!IsPermute(model.operators[li]) && !IsReLayout(model.operators[li])) continue;
        if (model.operators[li].inputs.empty() || model.operators[li].outputs.empty()) return false;
        const int x = model.operators[li].inputs[0];
        const int y = model.operators[li].outputs[0];
        if (!phase.ValidOperand(x) || !phase.ValidOperand(y)) return false;
        // AxesOf needs y's rank to derive axes from layout kinds.
        const int rank = model.readWriteOperands[static_cast<size_t>(y)].tensorParams.logicShape.Size();

        bool undone = false;
        if (!ChangesQuantisation(model.operators[li])) {
            const std::set<int> readers = model.readWriteOperands[static_cast<size_t>(y)].consumers;
            for (const int c : readers) {
                if (!phase.ValidOp(c)) return false;
                if (phase.OpRemoved(c) || c == l) continue;
                const DnnOperator& cop = model.operators[static_cast<size_t>(c)];
                if (!IsPermute(cop) && !(IsReLayout(cop) && !ChangesQuantisation(cop))) continue;
                if (cop.inputs.empty() || cop.inputs[0] != y || cop.outputs.empty()) return false;
                if (!Undoes(model.operators[li], cop, rank)) continue;
                const int out = cop.outputs[0];
                if (!phase.ValidOperand(out)) return false;
                // Readers of c's output now read x; if that output was a model output, x becomes
                // one.
                if (!phase.Redirect(out, x)) return false;
                phase.RemoveOp(c);
                phase.RemoveOperand(out);
                undone = true;
                changed = true;
            }
        }
        // A conversion whose every reader undid it has nothing left to feed.
        if (undone && phase.LiveConsumers(y) == 0 && !phase.IsOutput(y)) {
            phase.RemoveOp(l);
            phase.RemoveOperand(y);
            continue;
        }

        DnnOperator& lop = model.operators[li];
        // Fusing needs y to be an intermediate that only l writes: not a model output and read by
        // c alone.
        if (!IsReLayout(lop) || phase.IsOutput(y)) continue;
        const std::set<int>& readers = model.readWriteOperands[static_cast<size_t>(y)].consumers;
        if (readers.size() != 1) continue;
        const int c = *readers.begin();
        if (!phase.ValidOp(c)) return false;
        if (phase.OpRemoved(c) || c == l) continue;
        const DnnOperator& cop = model.operators[static_cast<size_t>(c)];
        // Two quantisation changes in a row are not fused; a quantise or dequantise fuses only
        // with a ReLayout that keeps its own quantisation.
        if (!IsReLayout(cop) || (ChangesQuantisation(lop) && ChangesQuantisation(cop))) continue;
        if (InEntry(cop) != OutEntry(lop)) continue;
        const int lDst = lop.params.ReLayoutParams.dstDataKind;
        const int cSrc = cop.params.ReLayoutParams.srcDataKind;
        // The kinds chain when IsKindOf holds in one direction between l's target kind and c's
        // source kind.
        if (!IsKindOf(lDst, cSrc) && !IsKindOf(cSrc, lDst)) continue;
        if (cop.outputs.empty()) return false;
        // l takes over c: it writes c's output with c's layouts and target kind, and keeps its own
        // input and source kind. Example: layout A float -> layout B float, followed by layout B
        // float -> layout B s8, becomes layout A float -> layout B s8.
        lop.outputs = {cop.outputs[0]};
        lop.outLayouts = cop.outLayouts;
        lop.params.ReLayoutParams.dstDataKind = cop.params.ReLayoutParams.dstDataKind;
        // The fused placement is reset to NoLayout and Any data, on the larger device kind value
        // of the two.
        lop.physcLayout =
            DnnPhyscLayout(TensorLayoutKindNoLayout, std::max(lop.physcLayout.deviceKind, cop.physcLayout.deviceKind),
                           StorageDataKindAny);
        phase.RemoveOp(c);
        phase.RemoveOperand(y);
        changed = true;
    }
    return !changed || phase.Commit();
}

// Phase C: an operator fenced by Li->Lo conversions on every input and
// Lo->Li conversions on every output runs in Li instead.
bool MoveAcrossConversions(DnnModel& model, const IFnIsSupportOperator& support, bool& changed) {
    // r is a layout-only ReLayout from inner Li to outer Lo on one device and data kind, and d is
    // its only reader. d moves into Li when three things hold. Every other input must come from
    // its own ReLayout with the same Li -> Lo entries, with d as that tensor's sole reader. Every
    // output must be read only by one Lo -> Li ReLayout. On success d reads the tensors before the
    // input fences and writes the tensors after the output fences. All fences and their operands
    // are then dropped.
    changed = false;
    if (!model.IsCreated()) return false;
    Phase phase(model);
    for (size_t ri = 0; ri < model.operators.size(); ++ri) {
        const int r = static_cast<int>(ri);
        if (phase.OpRemoved(r)) continue;
        const DnnOperator& rop = model.operators[ri];
        if (!IsLayoutOnly(rop)) continue;
        const DnnPhyscLayout inner = InEntry(rop), outer = OutEntry(rop); // Li and Lo
        if (inner.deviceKind != outer.deviceKind || inner.dataKind != outer.dataKind) continue;
        if (rop.inputs.size() != 1 || rop.outputs.size() != 1) return false;
        const int y = rop.outputs[0];
        if (!phase.ValidOperand(y)) return false;
        // y must be a tensor only r writes and only d reads.
        if (phase.IsOutput(y) || model.readWriteOperands[static_cast<size_t>(y)].consumers.size() != 1) continue;
        const int d = *model.readWriteOperands[static_cast<size_t>(y)].consumers.begin();
        if (!phase.ValidOp(d)) return false;
        if (phase.OpRemoved(d)) continue;
        const DnnOperator& dop = model.operators[static_cast<size_t>(d)];

        // Where each input of d comes from before its conversion.
        std::vector<int> newInputs = dop.inputs;
        std::vector<int> fenceOps;
        std::vector<int> fenceOperands;
        bool fenced = true;
        for (size_t j = 0; j < dop.inputs.size() && fenced; ++j) {
            const int z = dop.inputs[j];
            if (!phase.ValidOperand(z)) return false;
            if (z == y) {
                newInputs[j] = rop.inputs[0];
                continue;
            }
            const int p = model.readWriteOperands[static_cast<size_t>(z)].producer;
            // An input with no producer, such as a model input, or one from a removed operator,
            // leaves d unfenced.
            if (p < 0 || !phase.ValidOp(p) || phase.OpRemoved(p)) {
                fenced = false;
                break;
            }
            const DnnOperator& pop = model.operators[static_cast<size_t>(p)];
            if (!IsReLayout(pop) || InEntry(pop) != inner || OutEntry(pop) != outer) {
                fenced = false;
                break;
            }
            if (pop.inputs.size() != 1 || pop.outputs.size() != 1) return false;
            const std::set<int>& readers = model.readWriteOperands[static_cast<size_t>(z)].consumers;
            if (phase.IsOutput(z) || readers.size() != 1 || *readers.begin() != d) {
                fenced = false;
                break;
            }
            newInputs[j] = pop.inputs[0];
            fenceOps.push_back(p);
            fenceOperands.push_back(z);
        }
        if (!fenced) continue;
        std::vector<int> newOutputs = dop.outputs;
        // Each output must feed exactly one reverse conversion and must not be a model output.
        for (size_t j = 0; j < dop.outputs.size() && fenced; ++j) {
            const int w = dop.outputs[j];
            if (!phase.ValidOperand(w)) return false;
            const std::set<int>& readers = model.readWriteOperands[static_cast<size_t>(w)].consumers;
            if (phase.IsOutput(w) || readers.size() != 1) {
                fenced = false;
                break;
            }
            const int q = *readers.begin();
            if (!phase.ValidOp(q)) return false;
            const DnnOperator& qop = model.operators[static_cast<size_t>(q)];
            if (phase.OpRemoved(q) || !IsReLayout(qop)) {
                fenced = false;
                break;
            }
            if (qop.inputs.size() != 1 || qop.outputs.size() != 1) return false;
            if (InEntry(qop) != outer || OutEntry(qop) != inner) {
                fenced = false;
                break;
            }
            newOutputs[j] = qop.outputs[0];
            fenceOps.push_back(q);
            fenceOperands.push_back(w);
        }
        if (!fenced) continue;

        // d is converted on a copy, so a failed conversion or support check leaves the model
        // unchanged.
        DnnOperator moved = dop;
        DnnPhyscLayouts lists;
        lists.inLayouts = dop.inLayouts;
        lists.outLayouts = dop.outLayouts;
        // d keeps its device and data kind and takes Li's layout kind.
        DnnPhyscLayout placement(inner.layoutKind, dop.physcLayout.deviceKind, dop.physcLayout.dataKind);
        const DnnOperandsRef operands(model.readWriteOperands, model.readOnlyOperands);
        if (!lists.ConvertNonZeroLayoutKindsTo(inner.layoutKind, dop.physcLayout.layoutKind) ||
            !moved.ConvertPhyscLayouts(lists, placement, operands) ||
            !support.IsSupportOp(moved, model.readWriteOperands)) {
            continue;
        }
        moved.inputs = newInputs;
        moved.outputs = newOutputs;
        model.operators[static_cast<size_t>(d)] = moved;
        phase.RemoveOp(r);
        phase.RemoveOperand(y);
        for (const int op : fenceOps) phase.RemoveOp(op);
        for (const int operand : fenceOperands) phase.RemoveOperand(operand);
        changed = true;
    }
    return !changed || phase.Commit();
}

} // namespace

// Every change in any phase flags at least one operator for removal, so each cycle that reports a
// change shrinks the operator list and the loop ends. Cancelling gives x new readers, which may
// duplicate its existing ones, so a change from CancelAndFuse starts over with MergeDuplicates.
// MoveAcrossConversions runs only on a graph the first two phases leave unchanged.
bool MergeReLayout(DnnModel& model, const IFnIsSupportOperator& support) {
    for (;;) {
        // Starts true so MergeDuplicates runs at least once.
        bool changed = true;
        while (changed) {
            if (!MergeDuplicates(model, changed)) return false;
        }
        if (!CancelAndFuse(model, support, changed)) return false;
        if (changed) continue;
        if (!MoveAcrossConversions(model, support, changed)) return false;
        if (!changed) return true;
    }
}

} // namespace dnn
} // namespace kova
