/*
 * Node patterns run their stored check functions against one operator, chains and joins walk
 * predecessors through GetPrecedesForOp, and DnnPattern gathers one list of records per root and
 * rebuilds the operator list from them. Chains and joins collect into local records and copy them
 * into the caller's only on success. The visited flags that members set during a failed attempt
 * stay set until DnnPattern::Match resets the root.
 */
#include "DNN/GraphPattern/GraphPatternDef.h"

#include <set>

namespace kova {
namespace dnn {
namespace {

// The built-in checks: the index first (its check logs an invalid one), then
// one value of the operator against the context.
bool MatchesOperatorKind(int op, const DnnGraphRef& graph, const NodeCheckContext& context) {
    return graph.IsOperatorIndexValid(op) && graph.Operators()[op].kind == context.operatorKind;
}

bool MatchesBinaryKind(int op, const DnnGraphRef& graph, const NodeCheckContext& context) {
    return graph.IsOperatorIndexValid(op) && graph.Operators()[op].params.BinaryParams.binaryKind == context.binaryKind;
}

bool MatchesEltwiseKind(int op, const DnnGraphRef& graph, const NodeCheckContext& context) {
    return graph.IsOperatorIndexValid(op) &&
           graph.Operators()[op].params.ElementWiseParams.elementWiseKind == context.eltwiseKind;
}

bool MatchesUnaryKind(int op, const DnnGraphRef& graph, const NodeCheckContext& context) {
    return graph.IsOperatorIndexValid(op) && graph.Operators()[op].params.UnaryParams.unaryKind == context.unaryKind;
}

bool MatchesActKind(int op, const DnnGraphRef& graph, const NodeCheckContext& context) {
    return graph.IsOperatorIndexValid(op) &&
           graph.Operators()[op].params.ActivationParams.activationKind == context.activationKind;
}

bool MatchesInputSize(int op, const DnnGraphRef& graph, const NodeCheckContext& context) {
    return graph.IsOperatorIndexValid(op) && graph.Operators()[op].inputs.size() == context.inputSize;
}

// Adds the entries of `from` whose names `to` does not hold yet.
void InsertKeeping(DnnMatchRecord& to, const DnnMatchRecord& from) { to.insert(from.begin(), from.end()); }

} // namespace

DnnNodePattern& DnnNodePattern::AddCheck(NodeCheckFunc check) {
    if (check != nullptr) mChecks.push_back(check);
    return *this;
}

std::shared_ptr<DnnNodePattern> DnnNodePattern::OfKind(std::string name, EOperatorKind kind) {
    auto node = std::make_shared<DnnNodePattern>(std::move(name));
    node->CheckOperatorKind(kind);
    return node;
}

DnnNodePattern& DnnNodePattern::CheckOperatorKind(EOperatorKind kind) {
    mContext.operatorKind = kind;
    return AddCheck(&MatchesOperatorKind);
}

DnnNodePattern& DnnNodePattern::CheckBinaryKind(EBinaryKind kind) {
    mContext.binaryKind = kind;
    return AddCheck(&MatchesBinaryKind);
}

DnnNodePattern& DnnNodePattern::CheckEltwiseKind(EElementWiseKind kind) {
    mContext.eltwiseKind = kind;
    return AddCheck(&MatchesEltwiseKind);
}

DnnNodePattern& DnnNodePattern::CheckUnaryKind(EUnaryKind kind) {
    mContext.unaryKind = kind;
    return AddCheck(&MatchesUnaryKind);
}

DnnNodePattern& DnnNodePattern::CheckActKind(EActivationKind kind) {
    mContext.activationKind = kind;
    return AddCheck(&MatchesActKind);
}

DnnNodePattern& DnnNodePattern::CheckInputSize(unsigned long count) {
    mContext.inputSize = count;
    return AddCheck(&MatchesInputSize);
}

bool DnnNodePattern::Match(int op, const DnnGraphRef& graph, DnnMatchRecord& match) const {
    // An object already matched in this attempt returns true at any index without checking or
    // recording, so a shared node keeps the operator it first took.
    if (mVisited) return true;
    for (NodeCheckFunc check : mChecks) {
        if (!check(op, graph, mContext)) return false;
    }
    match[mName] = op;
    mVisited = true;
    return true;
}

bool DnnLinearPattern::Match(int op, const DnnGraphRef& graph, DnnMatchRecord& match) const {
    if (mVisited) return true;
    if (mMembers.empty()) {
        mVisited = true;
        return true;
    }
    // The start operator alone is the first candidate set. After each member, the set becomes the
    // predecessors of the operator that member took.
    std::set<int> candidates{op};
    DnnMatchRecord local;
    // Members run back to front. Example: with members {A, B, C} at op 9, whose predecessors are
    // {4, 7}, C must match at 9, then B tries 4 before 7 because std::set iterates in ascending
    // order, and A searches the predecessors of whichever one B took.
    for (size_t m = mMembers.size(); m-- > 0;) {
        const DnnPatternBasePtr& member = mMembers[m];
        if (!member) return false;
        bool taken = false;
        int at = -1;
        for (const int candidate : candidates) {
            // Members record into `local`, so nothing reaches `match` unless the whole chain
            // holds.
            if (member->Match(candidate, graph, local)) {
                taken = true;
                at = candidate;
                break;
            }
        }
        if (!taken) return false;
        candidates.clear();
        graph.GetPrecedesForOp(at, candidates);
        // Also for the first member: the chain must hang off something, if
        // only a model input.
        if (candidates.empty()) return false;
    }
    mVisited = true;
    // Names already in `match` keep their operator; the chain's entry for such a name is dropped.
    InsertKeeping(match, local);
    return true;
}

void DnnLinearPattern::ResetVisited() {
    DnnPatternBase::ResetVisited();
    for (const DnnPatternBasePtr& member : mMembers) {
        if (member) member->ResetVisited();
    }
}

bool DnnBranchPattern::Match(int op, const DnnGraphRef& graph, DnnMatchRecord& match) const {
    if (mVisited) return true;
    if (!mMain) return false;
    DnnMatchRecord mainRecord;
    // The main pattern matches at `op` itself, into its own record.
    if (!mMain->Match(op, graph, mainRecord)) return false;

    std::set<int> candidates;
    // Branches choose among the predecessors of `op`, not of an operator the main pattern matched
    // further up.
    graph.GetPrecedesForOp(op, candidates);
    DnnMatchRecord branchRecords;
    for (const DnnPatternBasePtr& branch : mBranches) {
        if (!branch) return false;
        bool taken = false;
        for (auto it = candidates.begin(); it != candidates.end(); ++it) {
            DnnMatchRecord record;
            if (branch->Match(*it, graph, record)) {
                InsertKeeping(branchRecords, record);
                // No two branches take the same predecessor.
                candidates.erase(it);
                taken = true;
                break;
            }
        }
        if (!taken) return false;
    }
    mVisited = true;
    // Main entries go in before branch entries, so on a shared name the main pattern's operator
    // stays.
    InsertKeeping(match, mainRecord);
    InsertKeeping(match, branchRecords);
    return true;
}

void DnnBranchPattern::ResetVisited() {
    DnnPatternBase::ResetVisited();
    if (mMain) mMain->ResetVisited();
    for (const DnnPatternBasePtr& branch : mBranches) {
        if (branch) branch->ResetVisited();
    }
}

void DnnPattern::AddRootPattern(const DnnPatternBasePtr& root) { mRootPatterns.push_back(root); }

bool DnnPattern::Match(int op, const DnnGraphRef& oldGraph) {
    // Records accumulate over all start operators.
    mMatches.resize(mRootPatterns.size());
    for (size_t r = 0; r < mRootPatterns.size(); ++r) {
        const DnnPatternBasePtr& root = mRootPatterns[r];
        if (!root) return false;
        // Flags are cleared per root, so a pattern object shared by two roots is matched afresh by
        // each.
        root->ResetVisited();
        DnnMatchRecord record;
        // Roots after a failing one are not tried at this `op`, so the per-root lists can end up
        // with different lengths.
        if (!root->Match(op, oldGraph, record)) return false;
        mMatches[r].push_back(record);
    }
    return true;
}

bool DnnPattern::Rewrite(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph) {
    if (mMatches.size() != 1) return false;
    const std::vector<DnnOperator>& oldOperators = oldGraph.Operators();
    std::vector<uint8_t> removed(oldOperators.size(), 0);
    for (const DnnMatchRecord& record : mMatches[0]) {
        // Each record's replacement operators are appended before any survivor. The new list
        // therefore holds all replacements first, in record order, then the untouched operators in
        // old order.
        if (!RewriteImpl(newGraph, oldGraph, record)) return false;
        for (const auto& entry : record) {
            // This runs after RewriteImpl, so a bad index fails with that record's operators
            // already appended; RunPattern then drops the new graph without swapping it in.
            if (!oldGraph.IsOperatorIndexValid(entry.second)) return false;
            removed[static_cast<size_t>(entry.second)] = 1;
        }
    }
    std::vector<DnnOperator>& newOperators = newGraph.Operators();
    for (size_t i = 0; i < oldOperators.size(); ++i) {
        if (removed[i] == 0) newOperators.push_back(oldOperators[i]);
    }
    return true;
}

int DnnPattern::GetOpIdx(const std::string& name, const DnnMatchRecord& match) {
    const auto it = match.find(name);
    return it == match.end() ? -1 : it->second;
}

} // namespace dnn
} // namespace kova
