#pragma once

// Graph patterns: the rewrites of known model families describe the sub-graph
// they look for as a small tree of pattern objects (one operator, a chain, a
// join), the framework finds every occurrence and records, per occurrence,
// which operator each named node stood for, and the rewrite builds the
// replacement operators from that record.
//
// A rewrite pattern (a DnnPattern) runs in this order, driven by the pattern
// manager: Build once, Match at every operator index of the old graph in
// ascending order, Combine, Rewrite. The old graph is the model as it was
// before the pattern ran; the new graph shares its model inputs, outputs and
// read-only operands and has a fresh operator list and a copy of its
// read-write operands.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnGraphRef.h"
#include "DNN/KvDnnOperatorKind.h"

namespace kova {
namespace dnn {

// Name of a node pattern -> index of the old-graph operator it stood for.
using DnnMatchRecord = std::unordered_map<std::string, int>;

// The expected values of the built-in checks of one node pattern.
struct NodeCheckContext {
    EOperatorKind operatorKind = static_cast<EOperatorKind>(0);
    uint64_t inputSize = 0; // read-write inputs only
    EBinaryKind binaryKind = static_cast<EBinaryKind>(0);
    EElementWiseKind eltwiseKind = static_cast<EElementWiseKind>(0);
    EUnaryKind unaryKind = static_cast<EUnaryKind>(0);
    EActivationKind activationKind = static_cast<EActivationKind>(0);
};

// A check of one candidate operator (which may be -1, a model input, or
// otherwise invalid: checks test the index first).
using NodeCheckFunc = bool (*)(int operatorIndex, const DnnGraphRef& graph, const NodeCheckContext& context);

// Base of the pattern objects. The visited flag makes an object that already
// matched during one attempt accept every further call without checking or
// recording anything, so an object shared by several composites is checked
// once, where the matching order first reaches it. Only DnnPattern::Match
// clears the flags (once per root and start operator); a pattern object is
// therefore usable by one thread at a time.
class DnnPatternBase {
public:
    virtual ~DnnPatternBase() = default;
    // Tries the pattern at operator `op`; on success adds its names to `match`.
    virtual bool Match(int op, const DnnGraphRef& graph, DnnMatchRecord& match) const = 0;
    virtual void ResetVisited() { mVisited = false; }
    bool IsVisited() const { return mVisited; }

protected:
    mutable bool mVisited = false;
};

using DnnPatternBasePtr = std::shared_ptr<DnnPatternBase>;

// One operator. Every check runs in the order added; the node records its
// operator under its name (overwriting an entry already there). A node
// without checks matches any index, -1 included.
class DnnNodePattern : public DnnPatternBase {
public:
    explicit DnnNodePattern(std::string name) : mName(std::move(name)) {}
    // A node that checks the operator kind first, as most nodes do.
    static std::shared_ptr<DnnNodePattern> OfKind(std::string name, EOperatorKind kind);

    // Builders; each returns the node so that calls chain. A null check is
    // ignored. The Check* calls store the expected value (the last call
    // wins) and append the built-in check, again for every call. The
    // sub-kind checks read their own kind's parameters without testing the
    // kind: list CheckOperatorKind first.
    DnnNodePattern& AddCheck(NodeCheckFunc check);
    DnnNodePattern& CheckOperatorKind(EOperatorKind kind);
    DnnNodePattern& CheckBinaryKind(EBinaryKind kind);
    DnnNodePattern& CheckEltwiseKind(EElementWiseKind kind);
    DnnNodePattern& CheckUnaryKind(EUnaryKind kind);
    DnnNodePattern& CheckActKind(EActivationKind kind);
    DnnNodePattern& CheckInputSize(unsigned long count);

    bool Match(int op, const DnnGraphRef& graph, DnnMatchRecord& match) const override;

    const std::string& Name() const { return mName; }
    const NodeCheckContext& Context() const { return mContext; }

private:
    std::string mName;
    std::vector<NodeCheckFunc> mChecks;
    NodeCheckContext mContext;
};

// A chain, members in data-flow order: the first member is the furthest
// producer, the last one matches at the start operator. Each member takes
// the lowest-indexed predecessor of the previous member's operator at which
// it matches (no backtracking). The operator of the first member must have
// a predecessor too (-1, a model input, counts).
class DnnLinearPattern : public DnnPatternBase {
public:
    explicit DnnLinearPattern(std::vector<DnnPatternBasePtr> members) : mMembers(std::move(members)) {}

    bool Match(int op, const DnnGraphRef& graph, DnnMatchRecord& match) const override;
    void ResetVisited() override;

    const std::vector<DnnPatternBasePtr>& Members() const { return mMembers; }

private:
    std::vector<DnnPatternBasePtr> mMembers;
};

// A join: the main pattern matches at the start operator, then each branch,
// in list order, takes the lowest-indexed predecessor of that operator that
// no earlier branch took and at which it matches. Predecessors left over are
// ignored.
class DnnBranchPattern : public DnnPatternBase {
public:
    DnnBranchPattern(DnnPatternBasePtr mainPattern, std::vector<DnnPatternBasePtr> branches)
        : mMain(std::move(mainPattern)), mBranches(std::move(branches)) {}

    bool Match(int op, const DnnGraphRef& graph, DnnMatchRecord& match) const override;
    void ResetVisited() override;

    const DnnPatternBasePtr& MainPattern() const { return mMain; }
    const std::vector<DnnPatternBasePtr>& Branches() const { return mBranches; }

private:
    // Declared in this order so that the branches go before the main pattern.
    DnnPatternBasePtr mMain;
    std::vector<DnnPatternBasePtr> mBranches;
};

// Base of the rewrite patterns. A pattern class overrides Build (which adds
// its roots) and the first RewriteImpl (which appends the replacement
// operators of one match to the new graph). A derived class that overrides
// one RewriteImpl brings the other into scope (`using DnnPattern::RewriteImpl;`).
class DnnPattern {
public:
    DnnPattern() = default;
    DnnPattern(const DnnPattern&) = delete;
    DnnPattern& operator=(const DnnPattern&) = delete;
    virtual ~DnnPattern() = default;

    virtual bool Build() { return false; }
    // Appends the operators (and any operands) that replace one match; every
    // operator the record names is dropped from the new graph afterwards.
    virtual bool RewriteImpl(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph, const DnnMatchRecord& match) {
        return false;
    }
    // The hook for combining the records of two roots; nothing calls it.
    virtual bool RewriteImpl(const DnnMatchRecord& first, const DnnMatchRecord& second) { return false; }

    // Appends a root (shared, not copied).
    void AddRootPattern(const DnnPatternBasePtr& root);

    // Tries every root at `op` (visited flags cleared first) and appends a
    // copy of each root's record to that root's list; stops at the first
    // root that does not match (the earlier roots keep their records). True
    // when every root matched, also when there are none.
    bool Match(int op, const DnnGraphRef& oldGraph);
    // Joins the records of several roots: nothing to do yet.
    bool Combine() { return true; }
    // Hands every record of the one root, in the order recorded, to
    // RewriteImpl, then appends every old-graph operator that no record
    // names, in old order. False without exactly one list of records (one
    // root, and Match run at least once), when a RewriteImpl fails or when a
    // record names an index that is not an operator of the old graph.
    // Records may overlap: an operator named by two is handed to both
    // rewrites and dropped once.
    bool Rewrite(DnnGraphRef& newGraph, const DnnGraphRef& oldGraph);

    // The operator recorded under `name`, -1 when absent.
    static int GetOpIdx(const std::string& name, const DnnMatchRecord& match);

    const std::vector<DnnPatternBasePtr>& RootPatterns() const { return mRootPatterns; }
    // One list of records per root.
    const std::vector<std::vector<DnnMatchRecord>>& Matches() const { return mMatches; }

private:
    std::vector<DnnPatternBasePtr> mRootPatterns;
    std::vector<std::vector<DnnMatchRecord>> mMatches;
};

} // namespace dnn
} // namespace kova
