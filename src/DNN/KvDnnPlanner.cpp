/*
 * Plans shared pools for read-write operand memory along one execution order. BuildLiveness
 * records which alias roots are alive at each step. BuildBlocks creates one block for each root
 * with a need in the busiest step, block k sized to the k-th largest padded need of any step.
 * Assign walks the steps again: it gives each newly alive root a free block, frees the blocks of
 * roots that died, and grows a block when none fits. Two strategies run on separate copies of the
 * blocks and the smaller total wins; STPlanForRWOperands then maps every operand to a shared or
 * private pool.
 */
#include "DNN/KvDnnPlanner.h"

#include <algorithm>

#include "Foundation/KvLogging.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace dnn {

// Stops at the first non-zero size; an empty list gives false.
bool WorkMemoryReqs::IsNonzero() const {
    for (const auto& req : rwOperandReqs) {
        if (req.size != 0) return true;
    }
    return false;
}

// Clearing first means any early false from STPlanForRWOperands leaves both lists empty, the
// no-plan state.
bool DnnMemoryPlanner::Plan(WorkMemoryPlan& plan, const Context& context) {
    plan.poolDescs.clear();
    plan.rwOperandPools.clear();
    return STPlanForRWOperands(plan, context);
}

namespace {

// One candidate pool; `label` is its index in the plan's pool list.
struct LabeledBlock {
    // Bytes, always some request plus the largest alignment of the plan, whether set by
    // BuildBlocks or grown by Assign.
    uint64_t size = 0;
    uint64_t label = 0;
};

// Larger first; sizes only.
struct SizeGreater {
    // Sorting with this in std::stable_sort keeps equal-sized blocks in their relative order.
    bool operator()(const LabeledBlock& a, const LabeledBlock& b) const { return a.size > b.size; }
};

// Best fit: the smallest free block that is large enough, else the largest
// free block grown to the need.
constexpr int kStrategyBestFit = 0;
// Largest first: the largest free block when it is large enough, else the
// smallest free block grown to the need.
constexpr int kStrategyLargestFirst = 1;

// The outcome of one assignment strategy.
struct Assignment {
    std::vector<LabeledBlock> blocks; // in SizeGreater order
    std::vector<uint64_t> rootBlock;  // label per root; numLabeledBlocks: none
};

// The roots alive at each step and the longest such list.
struct Liveness {
    // For each step of the order, the roots alive while its operator runs, its outputs included; a
    // root may be listed twice.
    std::vector<std::vector<int>> live;
    size_t maxLive = 0;
};

// Only operator inputs give their count back, when their step runs. So roots of model inputs,
// model outputs and constant outputs stay alive to the last step, and an output nobody reads is
// alive only at its own step. Example: input a, op0 a->b, op1 b->c, output c gives live [a,b],
// then [a,b,c], maxLive 3.
bool BuildLiveness(const DnnModel& model, const std::vector<int>& order, const std::vector<int32_t>& roots,
                   Liveness& liveness) {
    std::vector<uint64_t> useCount(roots.size(), 0);
    const auto count = [&](int operand) {
        if (!model.IsRWOperandIndexValid(operand)) return false;
        ++useCount[roots[operand]];
        return true;
    };
    for (int input : model.inputs) {
        if (!count(input)) return false;
    }
    for (int opIndex : order) {
        // Validated here so the second loop can index operators without checking.
        if (!model.IsOperatorIndexValid(opIndex)) return false;
        const DnnOperator& op = model.operators[opIndex];
        for (int input : op.inputs) {
            if (!count(input)) return false;
        }
        // Nothing gives back these counts: constant outputs stay to the end.
        if (op.kind == OperatorKindConst) {
            for (int output : op.outputs) {
                if (!count(output)) return false;
            }
        }
    }
    for (int output : model.outputs) {
        if (!count(output)) return false;
    }

    std::vector<int> alive;
    for (int input : model.inputs) alive.push_back(roots[input]);
    liveness.live.assign(order.size(), {});
    for (size_t s = 0; s < order.size(); ++s) {
        const DnnOperator& op = model.operators[order[s]];
        for (int output : op.outputs) {
            if (!model.IsRWOperandIndexValid(output)) return false;
            alive.push_back(roots[output]);
        }
        liveness.live[s] = alive;
        liveness.maxLive = std::max(liveness.maxLive, alive.size());
        // Given back after live[s] is taken, so an input stays alive through the step that last
        // reads it.
        for (int input : op.inputs) --useCount[roots[input]];
        alive.clear();
        for (int root : liveness.live[s]) {
            if (useCount[root] != 0) alive.push_back(root);
        }
    }
    return true;
}

// Raises block k to the k-th largest need alive at any one step.
bool BuildBlocks(const Liveness& liveness, const std::vector<KvMemory::MemoryRequirement<uint64_t>>& reqs,
                 uint64_t maxAlign, std::vector<LabeledBlock>& blocks) {
    std::vector<uint64_t> sizes(liveness.maxLive, 0);
    std::vector<uint64_t> needs;
    for (const std::vector<int>& live : liveness.live) {
        needs.clear();
        for (int root : live) {
            if (reqs[root].size == 0) continue;
            uint64_t need = 0;
            // Checked here so Assign can add the same two values unchecked.
            if (__builtin_add_overflow(reqs[root].size, maxAlign, &need)) return false;
            needs.push_back(need);
        }
        std::sort(needs.begin(), needs.end(), std::greater<uint64_t>());
        // Example: step needs {116, 56} and {96} give sizes 116, 56. Each step's needs are sorted,
        // so sizes never rise with k and the blocks start largest first.
        for (size_t k = 0; k < needs.size(); ++k) sizes[k] = std::max(sizes[k], needs[k]);
    }
    while (!sizes.empty() && sizes.back() == 0) sizes.pop_back();
    blocks.resize(sizes.size());
    // Labels are the initial positions and stay fixed while Assign reorders the blocks.
    for (size_t k = 0; k < sizes.size(); ++k) blocks[k] = {sizes[k], k};
    return true;
}

bool Assign(int strategy, const Liveness& liveness, const std::vector<KvMemory::MemoryRequirement<uint64_t>>& reqs,
            uint64_t maxAlign, Assignment& result) {
    const uint64_t numLabeledBlocks = result.blocks.size();
    std::vector<bool> inUse(numLabeledBlocks, false);
    // Step number + 1 at which a root was last seen alive: tells in one
    // look-up whether a root of the previous step is still alive.
    std::vector<size_t> seenAt(result.rootBlock.size(), 0);
    for (size_t s = 0; s < liveness.live.size(); ++s) {
        const std::vector<int>& live = liveness.live[s];
        for (int root : live) seenAt[root] = s + 1;
        // Freeing before assigning lets a root entering at step s take the block of one alive only
        // until s - 1.
        if (s > 0) {
            for (int root : liveness.live[s - 1]) {
                if (seenAt[root] != s + 1 && result.rootBlock[root] != numLabeledBlocks) {
                    inUse[result.rootBlock[root]] = false;
                }
            }
        }
        for (int root : live) {
            if (result.rootBlock[root] != numLabeledBlocks || reqs[root].size == 0) continue;
            const uint64_t need = reqs[root].size + maxAlign; // checked when the blocks were sized
            std::vector<LabeledBlock>& blocks = result.blocks;
            ptrdiff_t taken = -1;
            bool grow = false;
            if (strategy == kStrategyBestFit) {
                // Blocks are largest first, so scanning from the end finds the smallest free block
                // that fits.
                for (ptrdiff_t k = static_cast<ptrdiff_t>(blocks.size()) - 1; k >= 0; --k) {
                    if (!inUse[blocks[k].label] && blocks[k].size >= need) {
                        taken = k;
                        break;
                    }
                }
                if (taken < 0) {
                    // Nothing fits, so the largest free block is taken: it needs the least growth.
                    for (size_t k = 0; k < blocks.size(); ++k) {
                        if (!inUse[blocks[k].label]) {
                            taken = static_cast<ptrdiff_t>(k);
                            grow = true;
                            break;
                        }
                    }
                }
            } else {
                for (size_t k = 0; k < blocks.size(); ++k) {
                    if (!inUse[blocks[k].label]) {
                        taken = static_cast<ptrdiff_t>(k);
                        break;
                    }
                }
                // The largest free block is too small, so the smallest free one is grown instead.
                if (taken >= 0 && blocks[taken].size < need) {
                    for (ptrdiff_t k = static_cast<ptrdiff_t>(blocks.size()) - 1; k >= 0; --k) {
                        if (!inUse[blocks[k].label]) {
                            taken = k;
                            grow = true;
                            break;
                        }
                    }
                }
            }
            // Every block is marked in use.
            if (taken < 0) {
                KV_LOGE << "No free block for planning RW operand memory";
                return false;
            }
            const uint64_t label = blocks[taken].label;
            inUse[label] = true;
            result.rootBlock[root] = label;
            if (grow) {
                blocks[taken].size = need;
                // Growing can break the order. Labels move with their blocks, so rootBlock stays
                // valid.
                std::stable_sort(blocks.begin(), blocks.end(), SizeGreater());
            }
        }
    }
    return true;
}

// Saturates at UINT64_MAX, so an overflowing total compares largest and that strategy loses.
uint64_t TotalSize(const std::vector<LabeledBlock>& blocks) {
    uint64_t total = 0;
    for (const LabeledBlock& block : blocks) {
        if (__builtin_add_overflow(total, block.size, &total)) return UINT64_MAX;
    }
    return total;
}

} // namespace

bool DnnMemoryPlanner::STPlanForRWOperands(WorkMemoryPlan& plan, const Context& context) {
    if (context.executionOrders.size() != 1) return false;
    const DnnModel& model = context.model;
    if (!model.IsCreated()) return false;
    const size_t numRW = model.readWriteOperands.size();
    const auto& reqs = context.workMemoryReqs.rwOperandReqs;
    const auto& roots = context.workMemoryReqs.rwOperandAliases;
    if (reqs.size() != numRW || roots.size() != numRW) return false;
    // Every root indexes the per-root lists below.
    for (int32_t root : roots) {
        if (!model.IsRWOperandIndexValid(root)) return false;
    }
    uint64_t maxAlign = 0;
    // Taken over every operand, even one asking for zero bytes; it pads every need and aligns
    // every shared pool.
    for (const auto& req : reqs) maxAlign = std::max(maxAlign, req.alignment);

    Liveness liveness;
    if (!BuildLiveness(model, context.executionOrders[0], roots, liveness)) return false;
    std::vector<LabeledBlock> blocks;
    if (!BuildBlocks(liveness, reqs, maxAlign, blocks)) return false;
    const uint64_t numLabeledBlocks = blocks.size();

    Assignment strategies[2];
    for (int strategy : {kStrategyBestFit, kStrategyLargestFirst}) {
        strategies[strategy].blocks = blocks;
        strategies[strategy].rootBlock.assign(numRW, numLabeledBlocks);
        if (!Assign(strategy, liveness, reqs, maxAlign, strategies[strategy])) return false;
    }
    // Largest first is kept only when strictly smaller; a tie keeps best fit.
    const bool largestFirstWins =
        TotalSize(strategies[kStrategyLargestFirst].blocks) < TotalSize(strategies[kStrategyBestFit].blocks);
    const Assignment& kept = strategies[largestFirstWins ? kStrategyLargestFirst : kStrategyBestFit];

    std::vector<KvMemory::MemoryRequirement<uint64_t>> dstPoolDescs(numLabeledBlocks);
    for (const LabeledBlock& block : kept.blocks) {
        const uint64_t label = block.label;
        KV_CHECK(label < numLabeledBlocks);
        // Indexed by label, so pools 0 to numLabeledBlocks - 1 are the shared blocks whatever
        // their final order.
        dstPoolDescs[label] = {block.size, maxAlign};
    }
    // Operands without a planned block (nothing requested, or a root that
    // requested nothing) get a private pool that storage grows to need.
    const auto hasBlock = [&](size_t i) { return reqs[i].size != 0 && kept.rootBlock[roots[i]] != numLabeledBlocks; };
    uint64_t numDstPools = numLabeledBlocks;
    for (size_t i = 0; i < numRW; ++i) {
        if (!hasBlock(i)) ++numDstPools;
    }
    // Every entry is overwritten below. Example: 3 shared blocks and 2 operands without one give
    // those operands pools 3 and 4, 5 pools in all.
    std::vector<uint64_t> pools(numRW, numDstPools);
    for (size_t i = 0; i < numRW; ++i) {
        if (hasBlock(i)) {
            pools[i] = kept.rootBlock[roots[i]];
        } else {
            pools[i] = dstPoolDescs.size();
            dstPoolDescs.push_back({0, 0});
        }
    }
    KV_CHECK(dstPoolDescs.size() == numDstPools);
    plan.poolDescs = std::move(dstPoolDescs);
    plan.rwOperandPools = std::move(pools);
    return true;
}

} // namespace dnn
} // namespace kova
