/*
 * Checks indices against the five containers of a model graph, derives each operand's producer and
 * consumers from the operator lists, and rewrites operand references when operands are replaced or
 * deleted. Link rebuilds all linkage from scratch, so it can run again after any edit;
 * ReplaceRWOperand and RemoveRWOperand edit the operator lists and model lists directly.
 * RemoveRWOperand relinks through a second view built on the kept operands and swaps them in only
 * when that link succeeds. Index failures log an ERROR line and return false; odd but usable
 * graphs only log WARNING lines.
 */
#include "DNN/KvDnnGraphRef.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// The sign test comes first, so the cast to size_t only ever sees a non-negative index; index -1
// is out of range for every container.
template<typename Container>
bool InRange(int index, const Container& c) {
    return index >= 0 && static_cast<size_t>(index) < c.size();
}

// Two views built on one vector hand the same object in as a and b; that container is left as it
// is.
template<typename Container>
void SwapUnlessShared(Container& a, Container& b) {
    if (&a != &b) a.swap(b);
}

} // namespace

bool DnnGraphRef::IsOperatorIndexValid(int index) const {
    if (InRange(index, mOperators)) return true;
    KV_LOGE << "Illegal operator index: " << index;
    return false;
}

bool DnnGraphRef::IsROOperandIndexValid(int index) const {
    if (InRange(index, mReadOnlyOperands)) return true;
    KV_LOGE << "Illegal readOnlyOperand index: " << index;
    return false;
}

bool DnnGraphRef::IsRWOperandIndexValid(int index) const {
    if (InRange(index, mReadWriteOperands)) return true;
    KV_LOGE << "Illegal readWriteOperand index: " << index;
    return false;
}

// An operator with no weights passes, as long as neither container is empty; the first invalid
// weight index fails and logs.
bool DnnGraphRef::AreAllROOperandsNoQuantParamsForOperator(int operatorIndex) const {
    if (!IsOperatorIndexValid(operatorIndex) || mReadOnlyOperands.empty() || mOperators.empty()) return false;
    for (int w : mOperators[operatorIndex].weights) {
        if (!IsROOperandIndexValid(w)) return false;
        if (mReadOnlyOperands[w].tensorParams.isQuantized != 0) return false;
    }
    return true;
}

void DnnGraphRef::GetPrecedesForOp(int operatorIndex, std::set<int>& precedes) const {
    if (!IsOperatorIndexValid(operatorIndex)) return;
    for (int b : mOperators[operatorIndex].inputs) {
        // A model input has producer -1, so -1 lands in the set; repeated producers collapse to
        // one entry, and invalid operand indices are skipped after their ERROR line.
        if (IsRWOperandIndexValid(b)) precedes.insert(mReadWriteOperands[b].producer);
    }
}

void DnnGraphRef::GetSucceedsForOp(int operatorIndex, std::set<int>& succeeds) const {
    if (!IsOperatorIndexValid(operatorIndex)) return;
    for (int b : mOperators[operatorIndex].outputs) {
        if (IsRWOperandIndexValid(b)) {
            const std::set<int>& consumers = mReadWriteOperands[b].consumers;
            succeeds.insert(consumers.begin(), consumers.end());
        }
    }
}

// With no read-only operands there is nothing to link, even for a graph without operators;
// otherwise the old consumer sets are cleared first, so a second call never keeps stale entries.
bool DnnGraphRef::LinkForReadOnlyOperands() {
    if (mReadOnlyOperands.empty()) return true;
    for (DnnReadOnlyOperand& operand : mReadOnlyOperands) operand.consumers.clear();
    if (mOperators.empty()) return false;
    for (size_t i = 0; i < mOperators.size(); ++i) {
        for (int w : mOperators[i].weights) {
            if (!IsROOperandIndexValid(w)) {
                KV_LOGE << "Illegal weight index for operator: " << i;
                return false;
            }
            mReadOnlyOperands[w].consumers.insert(static_cast<int>(i));
        }
    }
    return true;
}

bool DnnGraphRef::CheckModelIOIndices() const {
    for (size_t j = 0; j < mInputs.size(); ++j) {
        if (!InRange(mInputs[j], mReadWriteOperands)) {
            KV_LOGE << "Illegal parameter: Model input index out of range: inputs[" << j << "] = " << mInputs[j];
            return false;
        }
    }
    for (size_t j = 0; j < mOutputs.size(); ++j) {
        if (!InRange(mOutputs[j], mReadWriteOperands)) {
            KV_LOGE << "Illegal parameter: Model output index out of range: outputs[" << j << "] = " << mOutputs[j];
            return false;
        }
    }
    return true;
}

bool DnnGraphRef::Link(bool rebuildIO) {
    // Read-only linkage runs first, so a bad weight index fails Link before any read-write operand
    // is touched.
    if (!LinkForReadOnlyOperands()) return false;
    if (mReadWriteOperands.empty()) return false;
    for (DnnReadWriteOperand& operand : mReadWriteOperands) {
        // Every producer is reset to -1 here because the loop below treats any other value as a
        // second producer of the operand.
        operand.producer = -1;
        operand.consumers.clear();
    }
    if (mOperators.empty()) return false;
    for (size_t j = 0; j < mOperators.size(); ++j) {
        const int op = static_cast<int>(j);
        for (int b : mOperators[j].inputs) {
            if (!IsRWOperandIndexValid(b)) {
                KV_LOGE << "Illegal input operand index for operator: " << op;
                return false;
            }
            mReadWriteOperands[b].consumers.insert(op);
        }
        for (int b : mOperators[j].outputs) {
            if (!IsRWOperandIndexValid(b)) {
                KV_LOGE << "Illegal output operand index for operator: " << op;
                return false;
            }
            const int p = mReadWriteOperands[b].producer;
            if (p != -1) {
                KV_LOGE << "Operand: " << b << " is being produced by "
                        << "two operators: " << p << " and " << op;
                return false;
            }
            mReadWriteOperands[b].producer = op;
        }
    }
    // Example: an operand with no producer but consumers becomes a model input; one produced by
    // operator 3 and read by nobody becomes an output; one both produced and consumed is neither;
    // one neither produced nor consumed only logs a warning and is left out.
    if (rebuildIO) {
        mInputs.clear();
        mOutputs.clear();
        for (size_t k = 0; k < mReadWriteOperands.size(); ++k) {
            const DnnReadWriteOperand& operand = mReadWriteOperands[k];
            const bool produced = operand.producer != -1;
            const bool consumed = !operand.consumers.empty();
            if (!produced && !consumed) {
                KV_LOGW << "RW operand: " << k << " has no producing operator "
                        << "nor consuming operator";
            } else if (!produced) {
                mInputs.push_back(static_cast<int>(k));
            } else if (!consumed) {
                mOutputs.push_back(static_cast<int>(k));
            }
        }
    }
    // A list from a file or a caller may name operands that do not exist.
    if (!CheckModelIOIndices()) return false;
    // An input nobody reads only warns; Link still succeeds.
    for (size_t j = 0; j < mInputs.size(); ++j) {
        const int L = mInputs[j];
        if (mReadWriteOperands[L].consumers.empty()) {
            KV_LOGW << "inputs[" << j << "] (RW operand: " << L << ") has "
                    << "no consuming operator";
        }
    }
    for (int o : mOutputs) {
        for (size_t k = 0; k < mInputs.size(); ++k) {
            if (mInputs[k] == o) {
                KV_LOGW << "inputs[" << k << "] (RW operand: " << o << ") "
                        << "is directly used as an output";
            }
        }
    }
    return true;
}

bool DnnGraphRef::ReplaceRWOperand(int a, int b) {
    if (mOperators.empty() || mReadWriteOperands.empty()) return false;
    if (!IsRWOperandIndexValid(a) || !IsRWOperandIndexValid(b)) return false;
    // Only the operators' input lists are rewritten inside this loop, not the consumer set it
    // walks, so the iteration stays valid.
    for (int c : mReadWriteOperands[a].consumers) {
        if (!IsOperatorIndexValid(c)) return false;
        for (int& in : mOperators[c].inputs) {
            if (in == a) in = b;
        }
    }
    // When a equals b, moving the consumers and then clearing the set would empty b's consumers,
    // hence the guard.
    if (a != b) {
        std::set<int>& from = mReadWriteOperands[a].consumers;
        mReadWriteOperands[b].consumers.insert(from.begin(), from.end());
        from.clear();
    }
    for (int& in : mInputs) {
        if (in == a) in = b;
    }
    for (int& out : mOutputs) {
        if (out == a) out = b;
    }
    return true;
}

// Example: with map {0, -1, 1}, entry 2 becomes 1 and entry 0 stays 0, while entry 1 or entry 3
// fails and leaves the list partly mapped.
bool DnnGraphRef::MapOperandIndices(std::vector<int>& list, const std::vector<int>& map, const char* kindName) {
    for (int& entry : list) {
        if (!InRange(entry, map) || map[entry] == -1) {
            KV_LOGE << kindName << " operand: " << entry << " is not mappable";
            return false;
        }
        entry = map[entry];
    }
    return true;
}

bool DnnGraphRef::RemoveRWOperand(std::vector<int>& flags) {
    if (mOperators.empty() || mReadWriteOperands.empty() || flags.size() != mReadWriteOperands.size()) return false;
    std::vector<DnnReadWriteOperand> kept;
    kept.reserve(mReadWriteOperands.size());
    int removed = 0;
    // Example: flags {0, 1, 0, 1, 0} become {0, -1, 1, -1, 2}: each kept operand moves down by the
    // number removed before it.
    for (size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] == 1) {
            flags[i] = -1;
            ++removed;
        } else {
            flags[i] = static_cast<int>(i) - removed;
            kept.push_back(mReadWriteOperands[i]);
        }
    }
    for (DnnOperator& op : mOperators) {
        if (!MapOperandIndices(op.inputs, flags, "Input") || !MapOperandIndices(op.outputs, flags, "Output")) {
            return false;
        }
    }
    if (!MapOperandIndices(mInputs, flags, "Input") || !MapOperandIndices(mOutputs, flags, "Output")) return false;
    // This view shares the operators, model lists and read-only operands but links the copied
    // operands in `kept`, so a failed link leaves mReadWriteOperands unchanged.
    DnnGraphRef relinked(mOperators, mInputs, mOutputs, mReadOnlyOperands, kept);
    if (!relinked.Link(false)) return false;
    mReadWriteOperands.swap(kept);
    return true;
}

void DnnGraphRef::Swap(DnnGraphRef& other) {
    SwapUnlessShared(mOperators, other.mOperators);
    SwapUnlessShared(mInputs, other.mInputs);
    SwapUnlessShared(mOutputs, other.mOutputs);
    SwapUnlessShared(mReadOnlyOperands, other.mReadOnlyOperands);
    SwapUnlessShared(mReadWriteOperands, other.mReadWriteOperands);
}

} // namespace dnn
} // namespace kova
