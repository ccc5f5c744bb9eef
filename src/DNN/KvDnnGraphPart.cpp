/*
 * Splits a model's operators into connected parts that a partition strategy accepts, hands each
 * part to a callback, and provides helpers that derive, prune and order a part's operands.
 * PartitionGraph takes the execution order and builds a PartitionPass holding levels,
 * transitive-predecessor bit rows and the operators the strategy rejects; when nothing is
 * rejected, the whole order is reported as one part. Otherwise it seeds a part at each unvisited
 * operator, grows it through the strategy's related operators under Accept's rules, and passes it
 * to OnConnected. When the callback reports a change, the order is refilled and a fresh pass
 * starts. DeduceSubGraphIO, the two Remove functions and RemoveUnconnectedNodes work on one part
 * against the graph's producer and consumer links.
 */
#include "DNN/KvDnnGraphPart.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>

#include "DNN/KvDnnModel.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"

namespace kova {
namespace dnn {

namespace {

// The reachability table holds n x n bits; beyond this many operators it
// would take more memory than a model of that size can justify.
constexpr size_t kMaxPartitionOperators = size_t(1) << 15;

bool Contains(const DnnGraphPart& part, int op) {
    return part.count(op) != 0;
}

// A linear search keeps the list free of duplicates and in first-seen order; its cost grows with
// the list length.
void AppendOnce(std::vector<int>& list, int value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// One pass of partitioning: levels, the ancestors of every operator (the
// transitive predecessors, as bit rows) and the rejected operators, all for
// the current graph.
class PartitionPass {
public:
    // mWords rounds up to whole 64-bit words: 100 operators give 2 words per row. At the 32768
    // limit the table is 32768 * 512 words, 128 MiB.
    PartitionPass(const DnnGraphRef& graph, IDnnGraphPartitionStrategy& strategy, size_t n)
        : mGraph(graph), mStrategy(strategy), mN(n), mWords((n + 63) / 64), mLevel(n, -1), mRejected(n, 0),
          mAncestors(n * mWords, 0), mVisited(n, 0) {}

    // Levels, reachability and the rejected set over the execution order.
    bool Build(const std::vector<int>& order) {
        // A predecessor's level and row are complete only if it came earlier in order; one not yet
        // reached contributes level 0 and an empty row.
        for (int o : order) {
            if (!InGraph(o)) return false;
            std::set<int> precedes;
            mGraph.GetPrecedesForOp(o, precedes);
            int level = 0;
            for (int p : precedes) {
                // -1 entries are skipped; they are not operator indexes.
                if (p == -1) continue;
                if (!mGraph.IsOperatorIndexValid(p)) return false;
                // The level is one more than the highest predecessor level: predecessors at levels
                // 0 and 2 give 3.
                if (level <= mLevel[p]) level = mLevel[p] + 1;
                uint64_t* row = Row(o);
                const uint64_t* from = Row(p);
                // OR-ing in the predecessor's row and then setting its own bit makes row o the
                // full set of transitive ancestors.
                for (size_t w = 0; w < mWords; ++w) row[w] |= from[w];
                Set(row, p);
            }
            mLevel[o] = level;
            // The strategy is asked with false here; PartitionGraph asks with true before using an
            // operator as a seed.
            if (!mStrategy.CanSelectOp(mGraph, o, false)) {
                mRejected[o] = 1;
                mRejectedList.push_back(o);
            }
        }
        return true;
    }

    bool AnyRejected() const { return !mRejectedList.empty(); }
    bool HasLevel(int op) const { return mLevel[op] >= 0; }
    bool IsVisited(int op) const { return mVisited[op] != 0; }
    void MarkVisited(int op) { mVisited[op] = 1; }

    // Grows a part from seed s until a step adds nothing.
    DnnGraphPart Grow(int s) {
        // Each round asks the strategy again for the relations of every member, so operators added
        // in one round widen the search in the next. One member's candidates are all judged
        // against the part as it stood before any of them was inserted; the next member sees them.
        // Every addition is a newly visited operator, so there are at most n rounds.
        DnnGraphPart part = {s};
        MarkVisited(s);
        for (;;) {
            std::map<int, std::set<int>> related;
            for (int g : part) mStrategy.GetRelatedOps(mGraph, related[g], g);
            bool added = false;
            for (const auto& entry : related) {
                const int g = entry.first;
                if (!HasLevel(g)) continue;
                std::vector<int> kept;
                for (int candidate : entry.second) {
                    if (Accept(candidate, g, part)) kept.push_back(candidate);
                }
                for (int candidate : kept) {
                    part.insert(candidate);
                    MarkVisited(candidate);
                    added = true;
                }
            }
            if (!added) return part;
        }
    }

private:
    bool InGraph(int op) const { return op >= 0 && static_cast<size_t>(op) < mN; }
    uint64_t* Row(int op) { return &mAncestors[static_cast<size_t>(op) * mWords]; }
    static void Set(uint64_t* row, int bit) { row[bit / 64] |= uint64_t(1) << (bit % 64); }
    // x is a transitive predecessor of y.
    bool Reaches(int x, int y) const { return (mAncestors[static_cast<size_t>(y) * mWords + x / 64] >> (x % 64)) & 1u; }

    // An invalid operand or consumer index counts as outside the part; an output with no consumers
    // passes.
    bool AllConsumersInPart(const DnnOperator& op, const DnnGraphPart& part) const {
        for (int out : op.outputs) {
            if (!mGraph.IsRWOperandIndexValid(out)) return false;
            for (int consumer : mGraph.ReadWriteOperands()[out].consumers) {
                if (!mGraph.IsOperatorIndexValid(consumer) || !Contains(part, consumer)) return false;
            }
        }
        return true;
    }

    // A graph input (producer -1) counts as outside, so an operator fed by one fails this test.
    bool AllProducersInPart(const DnnOperator& op, const DnnGraphPart& part) const {
        for (int in : op.inputs) {
            if (!mGraph.IsRWOperandIndexValid(in)) return false;
            const int producer = mGraph.ReadWriteOperands()[in].producer;
            if (producer == -1 || !mGraph.IsOperatorIndexValid(producer) || !Contains(part, producer)) return false;
        }
        return true;
    }

    // Would joining N, related to member g, route the part around a
    // rejected operator (part -> rejected -> N, or N -> rejected -> part)?
    bool MakesDetour(int N, int g, const DnnGraphPart& part) const {
        // When g reaches N, a rejected x counts if a member reaches x and x reaches N; otherwise N
        // must reach x and x must reach a member. Example: A -> X -> B with X rejected, part {A},
        // N = B: A reaches B, X reaches B and A reaches X, so B is refused.
        const bool downstream = Reaches(g, N);
        for (int x : mRejectedList) {
            if (downstream ? !Reaches(x, N) : !Reaches(N, x)) continue;
            for (int v : part) {
                if (downstream ? Reaches(v, x) : Reaches(x, v)) return true;
            }
        }
        return false;
    }

    // The candidate filter; the first rule that applies decides.
    bool Accept(int N, int g, const DnnGraphPart& part) {
        // A rejected operator is marked visited so it is neither offered again nor used as a seed.
        // A level difference of exactly one accepts before the structural tests. After that, an
        // operator with no outputs, with all consumers in the part, with no inputs, or with all
        // producers in the part joins; anything else joins only if it makes no detour.
        if (!InGraph(N) || IsVisited(N)) return false;
        if (mRejected[N]) {
            MarkVisited(N);
            return false;
        }
        // An operator outside the execution order (no output depends on it)
        // has no level to compare: it never joins.
        if (!HasLevel(N)) return false;
        // Levels 3 and 4 accept here; levels 3 and 5 fall through to the tests below.
        if (std::abs(mLevel[N] - mLevel[g]) == 1) return true;
        const DnnOperator& op = mGraph.Operators()[N];
        if (op.outputs.empty()) return true;
        if (AllConsumersInPart(op, part)) return true;
        if (op.inputs.empty()) return true;
        if (AllProducersInPart(op, part)) return true;
        return !MakesDetour(N, g, part);
    }

    const DnnGraphRef& mGraph;
    IDnnGraphPartitionStrategy& mStrategy;
    size_t mN;
    size_t mWords;
    std::vector<int> mLevel; // -1: not in the execution order
    std::vector<uint8_t> mRejected;
    std::vector<uint64_t> mAncestors; // row y: bit x set when x reaches y
    std::vector<int> mRejectedList;   // the same operators, in execution order
    std::vector<uint8_t> mVisited;
};

} // namespace

// The default relation is every direct predecessor and successor, merged into one set; any -1
// entry is later refused by Accept's range check.
bool IDnnGraphPartitionStrategy::GetRelatedOps(const DnnGraphRef& graph, std::set<int>& related, int operatorIndex) {
    graph.GetPrecedesForOp(operatorIndex, related);
    graph.GetSucceedsForOp(operatorIndex, related);
    return true;
}

// n is re-read on every restart, so each pass sizes its tables by the model's current operator
// count.
bool PartitionGraph(DnnModel& model, IDnnGraphPartitionStrategy& strategy, IDnnGraphPartitionCallback& callback) {
    DnnGraphRef graph = model.GraphRef();
    std::vector<int> order;
    if (!model.FillExecutionOrder(order, false)) return false;
    for (;;) {
        const size_t n = model.operators.size();
        if (n > kMaxPartitionOperators) {
            KV_LOGE << "Too many operators to partition the graph: " << n;
            return false;
        }
        PartitionPass pass(graph, strategy, n);
        if (!pass.Build(order)) return false;
        // With no rejected operator, the whole order is one part; the callback's changed flag is
        // not read, and its result is returned.
        if (!pass.AnyRejected()) {
            const DnnGraphPart all(order.begin(), order.end());
            bool changed = false;
            return callback.OnConnected(all, graph, order, changed);
        }
        bool restart = false;
        // Seeds are tried in index order. An operator already in a part, outside the execution
        // order, or refused as a seed by the strategy is skipped.
        for (size_t si = 0; si < n && !restart; ++si) {
            const int s = static_cast<int>(si);
            if (pass.IsVisited(s) || !pass.HasLevel(s) || !strategy.CanSelectOp(graph, s, true)) continue;
            const DnnGraphPart part = pass.Grow(s);
            bool changed = false;
            if (!callback.OnConnected(part, graph, order, changed)) return false;
            // A change makes this pass's levels and bit rows stale, so the remaining seeds are
            // abandoned and a new pass is built on the refilled order.
            if (changed) {
                if (!model.FillExecutionOrder(order, false)) return false;
                restart = true;
            }
        }
        // A pass that finishes without a change ends partitioning with success.
        if (!restart) return true;
    }
}

// ---------------------------------------------------------------------------
// Sub-graph utilities.

bool DnnGraphIOStrategy::IsRemoveInputRW(int operandIndex, const DnnGraphRef& graph) const {
    // An operand is dropped from the boundary when its index is invalid, its data kind is neither
    // Float32 nor Int32, or its logicShape.Size() is above 5.
    if (!graph.IsRWOperandIndexValid(operandIndex)) return true;
    const DnnTensorParams& t = graph.ReadWriteOperands()[operandIndex].tensorParams;
    if (t.dataKind != StorageDataKindFloat32 && t.dataKind != StorageDataKindInt32) return true;
    return t.logicShape.Size() > 5;
}

bool DnnGraphIOStrategy::IsRemoveOutputRW(int operandIndex, const DnnGraphRef& graph) const {
    // The qualified call runs this class's input rule even if a subclass overrides it.
    return DnnGraphIOStrategy::IsRemoveInputRW(operandIndex, graph);
}

bool DnnGraphIOStrategy::IsRemoveInputOp(int operatorIndex, const DnnGraphRef& graph) const {
    return !graph.IsOperatorIndexValid(operatorIndex);
}

bool DnnGraphIOStrategy::IsRemoveOutputOp(int operatorIndex, const DnnGraphRef& graph) const {
    return !graph.IsOperatorIndexValid(operatorIndex);
}

// inputs gets each operand a member reads whose producer is -1 or outside the part. outputs gets
// each operand a member writes that has no consumers or at least one consumer outside. Example: in
// part {A, B}, A reads t0 and writes t1, and B reads t1 and writes t2, which C reads outside the
// part. This gives inputs [t0] and outputs [t2].
bool DeduceSubGraphIO(std::vector<int>& inputs, std::vector<int>& outputs, const DnnGraphPart& part,
                      const DnnGraphRef& graph) {
    inputs.clear();
    outputs.clear();
    for (int op : part) {
        if (!graph.IsOperatorIndexValid(op)) return false;
        const DnnOperator& o = graph.Operators()[op];
        for (int c : o.inputs) {
            if (!graph.IsRWOperandIndexValid(c)) return false;
            const int producer = graph.ReadWriteOperands()[c].producer;
            if (producer == -1 || !Contains(part, producer)) AppendOnce(inputs, c);
        }
        for (int c : o.outputs) {
            if (!graph.IsRWOperandIndexValid(c)) return false;
            const std::set<int>& consumers = graph.ReadWriteOperands()[c].consumers;
            if (consumers.empty()) {
                AppendOnce(outputs, c);
                continue;
            }
            for (int consumer : consumers) {
                if (!Contains(part, consumer)) {
                    AppendOnce(outputs, c);
                    break;
                }
            }
        }
    }
    return true;
}

// Keeps members in the relative order of modelOrder; a member absent from modelOrder is left out.
bool CalcSubGraphExecOrder(std::vector<int>& order, const DnnGraphPart& part, const DnnGraphRef& graph,
                           const std::vector<int>& modelOrder) {
    order.clear();
    for (int op : modelOrder) {
        if (!graph.IsOperatorIndexValid(op)) return false;
        if (Contains(part, op)) order.push_back(op);
    }
    return true;
}

// Both loops count only the operators that really left the part: the part
// shrinks with every round, so they end even where an operand's producer or
// consumers are not members (a graph whose back links were never derived).
bool RemoveInvalidInputs(std::vector<int>& inputs, std::vector<int>& outputs, DnnGraphPart& part,
                         const DnnGraphRef& graph, const DnnGraphIOStrategy& io, bool& changed) {
    // Only the first input that fails the operand rule is handled per round: all its consumers
    // leave the part and the scan stops. The boundary is then recomputed and the loop repeats.
    // changed is set even when none of those consumers were members.
    for (;;) {
        if (inputs.empty()) return true;
        int removed = 0;
        for (int a : inputs) {
            if (!graph.IsRWOperandIndexValid(a)) return false;
            const std::set<int>& consumers = graph.ReadWriteOperands()[a].consumers;
            if (io.IsRemoveInputRW(a, graph)) {
                for (int c : consumers) removed += static_cast<int>(part.erase(c));
                changed = true;
                break;
            }
            for (int c : consumers) {
                if (io.IsRemoveInputOp(c, graph)) {
                    removed += static_cast<int>(part.erase(c));
                    changed = true;
                }
            }
        }
        if (removed == 0) return true;
        if (!DeduceSubGraphIO(inputs, outputs, part, graph)) return false;
    }
}

bool RemoveInvalidOutputs(std::vector<int>& inputs, std::vector<int>& outputs, DnnGraphPart& part,
                          const DnnGraphRef& graph, const DnnGraphIOStrategy& io, bool& changed) {
    for (;;) {
        if (outputs.empty()) return true;
        int removed = 0;
        // Unlike the input loop, every output is checked in the same round. The producer of a
        // refused operand leaves the part; erasing -1 removes nothing.
        for (int a : outputs) {
            if (!graph.IsRWOperandIndexValid(a)) return false;
            const int p = graph.ReadWriteOperands()[a].producer;
            if (io.IsRemoveOutputRW(a, graph)) {
                removed += static_cast<int>(part.erase(p));
                changed = true;
                continue;
            }
            // An output that passes the operand rule must have a valid producer, or the whole call
            // fails.
            if (!graph.IsOperatorIndexValid(p)) return false;
            if (io.IsRemoveOutputOp(p, graph)) {
                removed += static_cast<int>(part.erase(p));
                changed = true;
            }
        }
        if (removed == 0) return true;
        if (!DeduceSubGraphIO(inputs, outputs, part, graph)) return false;
    }
}

// A breadth-first search from the first member follows predecessor and successor links without
// leaving the part; members not reached are dropped. Example: part {1, 2, 5} with 1 -> 2 and 5
// linked to neither gives {1, 2}.
void RemoveUnconnectedNodes(DnnGraphPart& part, const DnnGraphRef& graph) {
    if (part.empty()) return;
    DnnGraphPart kept;
    std::set<int> seen = {*part.begin()};
    std::deque<int> queue = {*part.begin()};
    while (!queue.empty()) {
        const int op = queue.front();
        queue.pop_front();
        kept.insert(op);
        std::set<int> neighbours;
        graph.GetPrecedesForOp(op, neighbours);
        graph.GetSucceedsForOp(op, neighbours);
        for (int next : neighbours) {
            if (Contains(part, next) && seen.insert(next).second) queue.push_back(next);
        }
    }
    part.swap(kept);
}

// The outputs are written before the checks, so a caller sees them even when the call fails.
bool GetTensorInfo(const DnnReadOnlyOperand& operand, int& dataKind, const void*& data, int64_t& count) {
    const DnnTensorParams& t = operand.tensorParams;
    dataKind = t.dataKind;
    data = operand.data.Data();
    count = t.ElementCount();
    // Callers read `count` elements: a shape the data does not cover is refused.
    if (count < 0 || !operand.HasEnoughData()) return false;
    // The unsigned cast turns a negative data kind into a huge value, so one comparison rejects
    // both ends of the range.
    return static_cast<unsigned>(dataKind) < static_cast<unsigned>(StorageDataKindCount) && data != nullptr;
}

// Outputs start as Any, null and 0, so an out-of-range position or an invalid read-only index
// returns false with those values.
bool GetWeightInfo(int& dataKind, const void*& data, int64_t& count, const DnnGraphRef& graph,
                   const std::vector<int>& weights, uint64_t position) {
    dataKind = StorageDataKindAny;
    data = nullptr;
    count = 0;
    if (position >= weights.size() || !graph.IsROOperandIndexValid(weights[position])) return false;
    return GetTensorInfo(graph.ReadOnlyOperands()[weights[position]], dataKind, data, count);
}

// Only PReLU carries a weight; any other activation kind succeeds with null data and count 0.
bool GetActWeightInfo(int& dataKind, const void*& data, int64_t& count, int activationKind, const DnnGraphRef& graph,
                      const std::vector<int>& weights, uint64_t position) {
    dataKind = StorageDataKindAny;
    data = nullptr;
    count = 0;
    if (activationKind != ActivationKindPReLU) return true;
    return GetWeightInfo(dataKind, data, count, graph, weights, position);
}

} // namespace dnn
} // namespace kova
