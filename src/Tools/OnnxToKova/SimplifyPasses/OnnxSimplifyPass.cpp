/*
 * Supplies the shared machinery of the ONNX rewrite passes. CheckNodePatternImpl walks the node
 * list, following each node's first reader and stepping over listed op types, which fills mMatched
 * and mWalk. ReadsAt, OtherOperand, ChainLink and the constant helpers then check data flow and
 * values. ChainIsPrivate and ReadsChainOutput make sure removal leaves no reader behind and no
 * cycle. CreateNode appends the replacement, and EarseOldNodes marks the chain replaced and clears
 * the match state, with a lazily built index of readers per tensor name behind the walk and the
 * privacy check.
 */
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyPass.h"

#include <algorithm>
#include <sstream>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxSimplifier.h"

namespace kova {
namespace onnxtokova {

// Op type given to replaced nodes, so no later pattern walk matches them as an op.
const char* const UnusedOpType = "unusedOp";

const std::vector<int>& OnnxSimplifyPass::Readers(const onnx::GraphProto& graph, const std::string& name) {
    // The index is rebuilt from scratch for another graph or when the node list has shrunk;
    // otherwise only the nodes appended since the last call are indexed.
    if (mIndexedGraph != &graph || mIndexedNodes > graph.node_size()) {
        mIndexedGraph = &graph;
        mIndexedNodes = 0;
        mReaders.clear();
    }
    for (; mIndexedNodes < graph.node_size(); ++mIndexedNodes) {
        for (const std::string& input : graph.node(mIndexedNodes).input()) {
            std::vector<int>& readers = mReaders[input];
            // Indices arrive in increasing order, so this lists a node that reads a name twice
            // only once.
            if (readers.empty() || readers.back() != mIndexedNodes) readers.push_back(mIndexedNodes);
        }
    }
    static const std::vector<int> none;
    auto found = mReaders.find(name);
    return found == mReaders.end() ? none : found->second;
}

int OnnxSimplifyPass::FirstConsumer(const onnx::GraphProto& graph, const onnx::NodeProto& node) {
    // An empty output name means the output is absent: it links to nothing
    // (an empty input name is an absent optional input, not this tensor).
    if (node.output_size() == 0 || node.output(0).empty()) return -1;
    const std::vector<int>& readers = Readers(graph, node.output(0));
    // Reader indices are ascending, so this is the reader with the lowest index; -1 ends a pattern
    // walk.
    return readers.empty() ? -1 : readers.front();
}

bool IsGraphOutput(const onnx::GraphProto& graph, const std::string& name) {
    for (const onnx::ValueInfoProto& output : graph.output()) {
        if (output.name() == name) return true;
    }
    return false;
}

const onnx::AttributeProto* FindAttribute(const onnx::NodeProto& node, const std::string& name) {
    for (const onnx::AttributeProto& attribute : node.attribute()) {
        if (attribute.name() == name) return &attribute;
    }
    return nullptr;
}

// From start, each node is either stepped over, when its op type is in skip, or must be ops[next];
// the walk then moves to the first reader of output 0. Example: Constant, Add, Clip with skip
// {Constant} and ops Add, Clip fills mWalk with three steps and mMatched with two, when each node
// is its predecessor's first reader.
bool OnnxSimplifyPass::CheckNodePatternImpl(onnx::GraphProto& graph, int start, const std::set<std::string>& skip,
                                            int& count, const char* const* ops, size_t opCount) {
    int index = start;
    size_t next = 0;
    // A walk longer than the node list goes round a cycle of stepped-over
    // nodes (a hostile file): it matches nothing.
    int steps = 0;
    while (true) {
        if (index < 0 || index >= graph.node_size()) return false;
        if (++steps > graph.node_size()) {
            mMatched.clear();
            mWalk.clear();
            return false;
        }
        // A zero count marks a fresh walk, so the results of an earlier match are dropped.
        if (count == 0) {
            mMatched.clear();
            mWalk.clear();
        }
        onnx::NodeProto* node = graph.mutable_node(index);
        ++count;
        if (skip.count(node->op_type()) != 0) {
            mWalk.emplace_back(node, false);
            index = FirstConsumer(graph, *node);
            continue;
        }
        if (node->op_type() != ops[next]) {
            mMatched.clear();
            mWalk.clear();
            return false;
        }
        mMatched.push_back(node);
        mWalk.emplace_back(node, true);
        // Matching stops at the last op; its readers are not walked.
        if (++next == opCount) return true;
        index = FirstConsumer(graph, *node);
    }
}

// removed counts matched nodes from the front of mMatched, and the chain also takes in the
// stepped-over nodes between them, which EarseOldNodes then marks. Example: with six matched and
// removed 5, only the fifth node's output 0 may feed the sixth.
bool OnnxSimplifyPass::ChainIsPrivate(const onnx::GraphProto& graph, size_t removed) {
    // Cleared first so a failed check leaves no extra nodes for EarseOldNodes.
    mAlsoMark.clear();
    if (removed == 0 || removed > mMatched.size()) return false;
    // The chain: the walk from the first matched node to the removed-th one.
    std::vector<const onnx::NodeProto*> chain;
    std::vector<onnx::NodeProto*> inside;
    size_t matched = 0;
    for (const auto& step : mWalk) {
        if (step.second) ++matched;
        if (matched == 0) continue; // stepped over before the chain starts
        chain.push_back(step.first);
        if (!step.second) inside.push_back(step.first);
        if (matched == removed) break;
    }
    const onnx::NodeProto* last = chain.back();
    for (const onnx::NodeProto* member : chain) {
        for (int o = 0; o < member->output_size(); ++o) {
            if (member == last && o == 0) continue; // taken over by the replacement
            const std::string& name = member->output(o);
            if (name.empty()) continue;
            // A graph output produced inside the chain would vanish with it.
            if (IsGraphOutput(graph, name)) return false;
            for (int r : Readers(graph, name)) {
                const onnx::NodeProto* reader = &graph.node(r);
                // Readers already replaced by an earlier fusion no longer count.
                if (IsReplaced(*reader)) continue;
                if (std::find(chain.begin(), chain.end(), reader) == chain.end()) return false;
            }
        }
    }
    mAlsoMark = std::move(inside);
    return true;
}

// True when any name is an output of a walk step from the first matched node on, including
// stepped-over steps and steps past the removed part.
bool OnnxSimplifyPass::ReadsChainOutput(const std::vector<std::string>& names) const {
    bool inChain = false;
    for (const auto& step : mWalk) {
        inChain = inChain || step.second;
        if (!inChain) continue;
        for (const std::string& output : step.first->output()) {
            if (std::find(names.begin(), names.end(), output) != names.end()) return true;
        }
    }
    return false;
}

// Appended at the end of the node list, so loops bounded by an earlier count do not start from it.
// mNumber, also used by SetNodeInitializer, keeps names distinct within the pass.
onnx::NodeProto* OnnxSimplifyPass::CreateNode(const std::string& opType, onnx::GraphProto& graph) {
    onnx::NodeProto* node = graph.add_node();
    node->set_name(opType + "_" + std::to_string(mNumber++));
    node->set_op_type(opType);
    return node;
}

// Each overload adds a new attribute; one already carrying the name is left in place.
void OnnxSimplifyPass::SetNodeAttr(onnx::NodeProto* node, const std::string& name, float value) {
    onnx::AttributeProto* attribute = node->add_attribute();
    attribute->set_name(name);
    attribute->set_f(value);
}

void OnnxSimplifyPass::SetNodeAttr(onnx::NodeProto* node, const std::string& name, int value) {
    SetNodeAttr(node, name, static_cast<long long>(value));
}

void OnnxSimplifyPass::SetNodeAttr(onnx::NodeProto* node, const std::string& name, long long value) {
    onnx::AttributeProto* attribute = node->add_attribute();
    attribute->set_name(name);
    attribute->set_i(value);
}

void OnnxSimplifyPass::SetNodeAttr(onnx::NodeProto* node, const std::string& name, const std::string& value) {
    onnx::AttributeProto* attribute = node->add_attribute();
    attribute->set_name(name);
    attribute->set_s(value);
}

void OnnxSimplifyPass::SetNodeAttr(onnx::NodeProto* node, const std::string& name,
                                   const std::vector<long long>& value) {
    onnx::AttributeProto* attribute = node->add_attribute();
    attribute->set_name(name);
    for (long long v : value) attribute->add_ints(v);
}

// A missing attribute reads as 0.0f, and in the long long form below as 0.
template<>
float OnnxSimplifyPass::GetNodeAttr<float>(const onnx::NodeProto* node, const std::string& name) {
    const onnx::AttributeProto* attribute = FindAttribute(*node, name);
    return attribute ? attribute->f() : 0.0f;
}

template<>
long long OnnxSimplifyPass::GetNodeAttr<long long>(const onnx::NodeProto* node, const std::string& name) {
    const onnx::AttributeProto* attribute = FindAttribute(*node, name);
    return attribute ? attribute->i() : 0;
}

// Concatenates the ints of every attribute with that name; empty when there is none.
template<>
std::vector<long long> OnnxSimplifyPass::GetNodeAttr<std::vector<long long>>(const onnx::NodeProto* node,
                                                                             const std::string& name) {
    std::vector<long long> values;
    for (const onnx::AttributeProto& attribute : node->attribute()) {
        if (attribute.name() != name) continue;
        values.insert(values.end(), attribute.ints().begin(), attribute.ints().end());
    }
    return values;
}

// Adds a one-value INT64 initializer with no dims, which is a scalar, under a numbered name and
// appends it as the node's next input.
void OnnxSimplifyPass::SetNodeInitializer(onnx::GraphProto& graph, onnx::NodeProto* node, const std::string& name,
                                          long long value) {
    onnx::TensorProto* tensor = graph.add_initializer();
    tensor->set_name(name + "_" + std::to_string(mNumber++));
    tensor->set_data_type(onnx::TensorProto::INT64);
    tensor->add_int64_data(value);
    node->add_input(tensor->name());
}

void OnnxSimplifyPass::ReplaceNodeInput(onnx::NodeProto* node, int position, const std::string& name) {
    // Out-of-range positions change nothing and do not call InputsChanged.
    if (position < 0 || position >= node->input_size()) return;
    node->set_input(position, name);
    InputsChanged();
}

void OnnxSimplifyPass::SetNodeInputs(onnx::NodeProto* node, const std::string& a, const std::string& b) {
    node->add_input(a);
    node->add_input(b);
}

void OnnxSimplifyPass::SetNodeInputs(onnx::NodeProto* node, const std::string& a, const std::string& b,
                                     const std::string& c) {
    SetNodeInputs(node, a, b);
    node->add_input(c);
}

void OnnxSimplifyPass::EarseOldNodes() {
    EarseOldNodes(0, mMatched.size());
}

// Marks matched nodes [first, last), with last clamped to the matched count, plus the stepped-over
// nodes ChainIsPrivate collected. Each goes into the replaced set shared by the manager's passes
// and gets UnusedOpType. The names are then logged and all match state is cleared.
void OnnxSimplifyPass::EarseOldNodes(unsigned long first, unsigned long last) {
    last = std::min<unsigned long>(last, mMatched.size());
    std::ostringstream text;
    text << GetPassName() << " with [";
    auto mark = [this, &text](onnx::NodeProto* node) {
        text << node->name() << " ";
        mReplaced->insert(node);
        node->set_op_type(UnusedOpType);
    };
    for (unsigned long i = first; i < last; ++i) mark(mMatched[i]);
    for (onnx::NodeProto* node : mAlsoMark) mark(node);
    text << "]";
    KV_LOGI << text.str();
    mMatched.clear();
    mWalk.clear();
    mAlsoMark.clear();
}

bool ConstantEquals(const OnnxTensorMap& tensors, const std::string& name, float value) {
    auto found = tensors.find(name);
    if (found == tensors.end()) return false;
    float read = 0.0f;
    // Exact float comparison; a name that is not a known tensor gives false.
    return GetNodeAttrFloat(read, *found->second) && read == value;
}

bool CheckBinaryScalarValue(const OnnxTensorMap& tensors, const onnx::NodeProto* node, float value) {
    // When input 0 is a known tensor only it is checked, even if input 1 is one too.
    if (tensors.count(node->input(0)) != 0) return ConstantEquals(tensors, node->input(0), value);
    return ConstantEquals(tensors, node->input(1), value);
}

const std::string& BinaryDataOperand(const OnnxTensorMap& tensors, const onnx::NodeProto* node) {
    // The input that is not a known tensor; when input 0 is known, input 1 is returned whatever it
    // is.
    return tensors.count(node->input(0)) != 0 ? node->input(1) : node->input(0);
}

std::string OtherOperand(const onnx::NodeProto* node, const std::string& chained) {
    // Empty unless there are exactly two inputs and chained is exactly one of them. Example:
    // Mul(x, x) with chained x gives empty.
    if (node->input_size() != 2) return std::string();
    const bool first = node->input(0) == chained, second = node->input(1) == chained;
    if (first == second) return std::string();
    return first ? node->input(1) : node->input(0);
}

bool GetTensorInt64Values(const onnx::TensorProto& tensor, std::vector<int64_t>& values) {
    values.clear();
    const int type = tensor.data_type();
    if (type != onnx::TensorProto::INT64 && type != onnx::TensorProto::INT32) return false;
    const size_t size = type == onnx::TensorProto::INT64 ? 8 : 4;
    if (tensor.has_raw_data()) {
        const std::string& raw = tensor.raw_data();
        // A partial trailing element fails the read; empty raw data yields no values and true.
        if (raw.size() % size != 0) return false;
        for (size_t at = 0; at < raw.size(); at += size) {
            if (size == 8) {
                uint64_t bits = 0;
                // Assembled byte by byte as little-endian, whatever the host byte order.
                for (size_t b = 0; b < 8; ++b) bits |= uint64_t(uint8_t(raw[at + b])) << (8 * b);
                values.push_back(static_cast<int64_t>(bits));
            } else {
                uint32_t bits = 0;
                for (size_t b = 0; b < 4; ++b) bits |= uint32_t(uint8_t(raw[at + b])) << (8 * b);
                // The cast through int32_t sign-extends negative INT32 values.
                values.push_back(static_cast<int32_t>(bits));
            }
        }
        return true;
    }
    if (size == 8) {
        values.assign(tensor.int64_data().begin(), tensor.int64_data().end());
    } else {
        values.assign(tensor.int32_data().begin(), tensor.int32_data().end());
    }
    return true;
}

} // namespace onnxtokova
} // namespace kova

namespace kova {
namespace onnxtokova {

// Returns output 0 of the walk step right before the k-th matched node, counted from zero, which
// may be a stepped-over node. Example: a walk ReduceMean, Sub, Cast, Pow gives ChainLink(2) the
// Cast output. Empty for k 0, past the last match, or when that step has no output.
std::string OnnxSimplifyPass::ChainLink(size_t k) const {
    size_t matched = 0;
    for (size_t w = 0; w < mWalk.size(); ++w) {
        if (!mWalk[w].second) continue;
        if (matched++ == k) {
            if (k == 0 || w == 0 || mWalk[w - 1].first->output_size() == 0) return std::string();
            return mWalk[w - 1].first->output(0);
        }
    }
    return std::string();
}

bool ReadsAt(const onnx::NodeProto* node, int position, const std::string& name) {
    return position >= 0 && position < node->input_size() && node->input(position) == name;
}

// Initializer dims come first. Otherwise the first value info with that name in inputs,
// value_info, then outputs decides, and one without a shape fails even if a later list has it.
// Unknown or symbolic dims come back as -1.
bool FindDeclaredShape(const onnx::GraphProto& graph, const std::string& name, std::vector<int64_t>& dims) {
    dims.clear();
    for (const onnx::TensorProto& tensor : graph.initializer()) {
        if (tensor.name() == name) {
            dims.assign(tensor.dims().begin(), tensor.dims().end());
            return true;
        }
    }
    for (const auto* list : {&graph.input(), &graph.value_info(), &graph.output()}) {
        for (const onnx::ValueInfoProto& info : *list) {
            if (info.name() != name) continue;
            if (!info.has_type() || !info.type().has_tensor_type() || !info.type().tensor_type().has_shape()) {
                return false;
            }
            for (const auto& dim : info.type().tensor_type().shape().dim()) {
                dims.push_back(dim.has_dim_value() ? dim.dim_value() : -1);
            }
            return true;
        }
    }
    return false;
}

} // namespace onnxtokova
} // namespace kova
