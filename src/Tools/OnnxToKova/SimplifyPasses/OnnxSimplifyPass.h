#pragma once

// The base of the ONNX-level rewrite passes: the node-pattern matcher, node
// and initializer creation, attribute access, input editing and the marking
// of replaced nodes. Replaced nodes stay in the graph until the loader drops
// them after the last pass; which they are is kept in a set beside the graph
// (a model's own node may carry any op type). They also get the op type
// "unusedOp", so that logs and dumps show them.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "onnx/onnx.pb.h"

namespace kova {
namespace onnxtokova {

// The op type a pass gives the nodes it replaced (for logs and dumps only).
extern const char* const UnusedOpType;

// The nodes the passes of one run replaced.
using OnnxReplacedNodes = std::unordered_set<const onnx::NodeProto*>;

// The tensor map: every initializer, then every Constant node's value, by name.
// The graph's constants by name, pointing into the graph itself (its
// initializers and its Constant nodes' values) rather than copying them: a
// model's weights are held once while it is simplified.
using OnnxTensorMap = std::map<std::string, const onnx::TensorProto*>;

class OnnxSimplifyPass {
public:
    virtual ~OnnxSimplifyPass() = default;
    virtual bool Simplify(onnx::GraphProto& graph, const OnnxTensorMap& tensors) = 0;
    virtual std::string GetPassName() = 0;

    // Whether the chain op1, ..., opN starts at node `start`, each next node
    // being the first consumer (in node order) of the previous one's first
    // output; nodes whose op type is in `skip` are stepped over. `count`
    // grows by the number of nodes examined; a count of 0 starts a fresh
    // match. On success the matched list holds the N nodes in chain order.
    template<typename... OpTypes>
    bool CheckNodePattern(onnx::GraphProto& graph, int start, const std::set<std::string>& skip, int& count,
                          OpTypes... opTypes) {
        const char* const ops[] = {opTypes...};
        return CheckNodePatternImpl(graph, start, skip, count, ops, sizeof...(OpTypes));
    }

    // Appends a node named opType + "_" + running number (then incremented).
    onnx::NodeProto* CreateNode(const std::string& opType, onnx::GraphProto& graph);

    // Appends an attribute (an attribute of the same name is not replaced).
    void SetNodeAttr(onnx::NodeProto* node, const std::string& name, float value);
    void SetNodeAttr(onnx::NodeProto* node, const std::string& name, int value);
    void SetNodeAttr(onnx::NodeProto* node, const std::string& name, long long value);
    void SetNodeAttr(onnx::NodeProto* node, const std::string& name, const std::string& value);
    void SetNodeAttr(onnx::NodeProto* node, const std::string& name, const std::vector<long long>& value);

    // Reads an attribute by exact name: the first one's value, 0 when none.
    template<typename T>
    static T GetNodeAttr(const onnx::NodeProto* node, const std::string& name);

    // Appends a scalar INT64 initializer named name + "_" + running number
    // (then incremented) to the graph and its name to the node's inputs.
    void SetNodeInitializer(onnx::GraphProto& graph, onnx::NodeProto* node, const std::string& name, long long value);

    // The input at `position` becomes `name`; a position outside the inputs
    // changes nothing.
    void ReplaceNodeInput(onnx::NodeProto* node, int position, const std::string& name);
    static void SetNodeInputs(onnx::NodeProto* node, const std::string& a, const std::string& b);
    static void SetNodeInputs(onnx::NodeProto* node, const std::string& a, const std::string& b, const std::string& c);

    // Marks the matched nodes (or the list entries [first, last)) replaced,
    // logs "<pass> with [<names> ]" at INFO and empties the matched list.
    void EarseOldNodes();
    void EarseOldNodes(unsigned long first, unsigned long last);

    // One element per byte of the tensor's raw data.
    template<typename T>
    static std::vector<T> GetTensorRawDataVec(const onnx::TensorProto& tensor) {
        const std::string& raw = tensor.raw_data();
        std::vector<T> values(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) values[i] = static_cast<T>(raw[i]);
        return values;
    }

    // Whether a pass of this run replaced the node.
    bool IsReplaced(const onnx::NodeProto& node) const { return mReplaced->count(&node) != 0; }
    const OnnxReplacedNodes& ReplacedNodes() const { return *mReplaced; }
    // The passes of one run share one set (the manager's); a pass on its own
    // keeps its own.
    void ShareReplacedNodes(OnnxReplacedNodes* replaced) { mReplaced = replaced != nullptr ? replaced : &mOwnReplaced; }

    const std::vector<onnx::NodeProto*>& MatchedNodes() const { return mMatched; }
    bool Int7Range() const { return mInt7Range; }
    void SetInt7Range(bool int7Range) { mInt7Range = int7Range; }

protected:
    // Whether replacing the first `removed` matched nodes loses no tensor
    // that anything outside the chain reads. The chain is the walk from the
    // first to the removed-th matched node, stepped-over nodes inside it
    // included. Every output of those nodes is read only by chain nodes and
    // is no graph output, except output 0 of the removed-th node, which the
    // replacement takes over. On success the stepped-over nodes inside the
    // chain (a Cast between two matched nodes) will be marked too by the
    // next EarseOldNodes, since their input disappears with the chain.
    bool ChainIsPrivate(const onnx::GraphProto& graph, size_t removed);
    bool ChainIsPrivate(const onnx::GraphProto& graph) { return ChainIsPrivate(graph, mMatched.size()); }

    // Whether any of the names is an output of a node of the matched chain
    // (stepped-over nodes inside it included). A replacement reading such a
    // name would read what it replaces: only a cyclic (hostile) graph does.
    bool ReadsChainOutput(const std::vector<std::string>& names) const;

    // Index of the first node (in node order, replaced nodes included) that
    // reads the node's first output; -1 when there is none or the output is
    // absent (an empty name).
    int FirstConsumer(const onnx::GraphProto& graph, const onnx::NodeProto& node);
    // Indices of the nodes reading the tensor, in node order, each once.
    const std::vector<int>& Readers(const onnx::GraphProto& graph, const std::string& name);
    // To be called when a pass edits the inputs of nodes already in the
    // graph (appended nodes are picked up by themselves).
    void InputsChanged() { mIndexedGraph = nullptr; }

    // The tensor through which the walk reached the k-th matched node: the
    // first output of the walk node before it (a stepped-over Cast's output
    // included); empty for the first matched node.
    std::string ChainLink(size_t k) const;

    std::vector<onnx::NodeProto*> mMatched;
    int mNumber = 0;
    bool mInt7Range = false;

private:
    bool CheckNodePatternImpl(onnx::GraphProto& graph, int start, const std::set<std::string>& skip, int& count,
                              const char* const* ops, size_t opCount);
    // The nodes of the last match attempt in walk order, stepped-over ones
    // included, with whether each was matched.
    std::vector<std::pair<onnx::NodeProto*, bool>> mWalk;
    // Nodes to mark with the next EarseOldNodes besides the matched ones.
    std::vector<onnx::NodeProto*> mAlsoMark;
    OnnxReplacedNodes mOwnReplaced;
    OnnxReplacedNodes* mReplaced = &mOwnReplaced;
    // Readers of every tensor name, for the first `mIndexedNodes` nodes of
    // `mIndexedGraph`: finding a first consumer by scanning the node list
    // would make a pass quadratic in the model size.
    const onnx::GraphProto* mIndexedGraph = nullptr;
    int mIndexedNodes = 0;
    std::unordered_map<std::string, std::vector<int>> mReaders;
};

template<>
float OnnxSimplifyPass::GetNodeAttr<float>(const onnx::NodeProto* node, const std::string& name);
template<>
long long OnnxSimplifyPass::GetNodeAttr<long long>(const onnx::NodeProto* node, const std::string& name);
template<>
std::vector<long long> OnnxSimplifyPass::GetNodeAttr<std::vector<long long>>(const onnx::NodeProto* node,
                                                                             const std::string& name);

// Whether a graph output carries this name.
bool IsGraphOutput(const onnx::GraphProto& graph, const std::string& name);

// The first attribute of that name, or null.
const onnx::AttributeProto* FindAttribute(const onnx::NodeProto& node, const std::string& name);

// Whether input 0, when it is a constant, else input 1, when it is one,
// reads (as a float) exactly `value`. The node has at least two inputs.
bool CheckBinaryScalarValue(const OnnxTensorMap& tensors, const onnx::NodeProto* node, float value);

// The operand of a two-input node that is not the constant that
// CheckBinaryScalarValue tests: the data of Add(3, x) as well as Add(x, 3).
const std::string& BinaryDataOperand(const OnnxTensorMap& tensors, const onnx::NodeProto* node);

// The operand of a two-input node that is not `chained` (the tensor that the
// chain feeds in); empty when neither or both inputs are `chained`.
std::string OtherOperand(const onnx::NodeProto* node, const std::string& chained);

// Whether the node's input at `position` exists and is `name`.
bool ReadsAt(const onnx::NodeProto* node, int position, const std::string& name);

// The declared dimensions of a tensor (a graph input, value_info, output or
// initializer), -1 for a dimension without a value; false when none is declared.
bool FindDeclaredShape(const onnx::GraphProto& graph, const std::string& name, std::vector<int64_t>& dims);

// Whether the tensor is a key of the map and reads (as a float) exactly `value`.
bool ConstantEquals(const OnnxTensorMap& tensors, const std::string& name, float value);

// The values of an INT64 (or INT32) tensor in order; false when the data do
// not fill whole elements or the type is another.
bool GetTensorInt64Values(const onnx::TensorProto& tensor, std::vector<int64_t>& values);

} // namespace onnxtokova
} // namespace kova
