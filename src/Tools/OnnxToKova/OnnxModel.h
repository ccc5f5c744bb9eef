#pragma once

// One parsed and simplified ONNX model in the form the converters read: a
// flat node list in which every constant read by a node is a read-only
// operand, the read-write tensors indexed by name, and the model inputs with
// their data kinds and shapes, and the model outputs.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DNN/KvDnnOperand.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvStorageDataKind.h"
#include "onnx/onnx.pb.h"

namespace kova {
namespace onnxtokova {

class OnnxModel {
public:
    // (op type of a reading node, position of the input in that node),
    // ordered by op type, then position.
    using Consumer = std::pair<std::string, int>;
    using ConsumerSet = std::set<Consumer>;

    // `fixedInputs`: per op type with a converter, the number of leading node
    // inputs its converter always takes as read-write tensors. A constant read
    // at a smaller position, or by an op type without an entry, keeps its
    // Constant node.
    OnnxModel(bool verbose, const std::map<std::string, int>& fixedInputs);
    virtual ~OnnxModel() = default;

    // Copies the message and prepares it (see the steps below, in order). The
    // first failing step's status is returned; the object is then discarded.
    Status Load(const onnx::ModelProto& model);
    // The same, taking over the message instead of copying it (the caller's
    // message is left empty): the weights are not held twice.
    Status Load(onnx::ModelProto&& model);

    // The version of the default domain's ("" or "ai.onnx") opset import;
    // 2147483647, with a warning, when there is none or it is not positive.
    int GetOpsetVersion() const;

    const dnn::DnnReadOnlyOperand* GetReadOnlyOperand(const std::string& name) const;
    // Logs "Failed to get read-only operand: <name>" when there is none.
    dnn::DnnReadOnlyOperand* GetMutableReadOnlyOperand(const std::string& name);

    // ONNX TensorProto data type -> data kind; false (kind untouched) for
    // STRING and codes outside 0..13.
    static bool ConvertToStorageDataKind(EStorageDataKind& kind, int onnxDataType);
    // Makes `node` a Constant whose "value" tensor carries only the name.
    static bool FillConstantNode(onnx::NodeProto& node, const std::string& name);
    // Makes `node` a Constant holding a copy of `tensor`.
    static bool FillConstantNode(onnx::NodeProto& node, const onnx::TensorProto& tensor);

    bool AreAllInputsReadOnlyOperands(const onnx::NodeProto& node) const;
    void AddToRWTensorMap(const std::string& name);
    // Empties the nodes, read-only operands, read-write names, model inputs,
    // outputs and input descriptions.
    void Clear();
    void ShowRWTensorsInfo() const;

    // A constant tensor (raw bytes, typed list or external file) as a
    // read-only operand. The string argument is not used.
    Status ConvertToReadOnlyOperand(dnn::DnnReadOnlyOperand& operand, const onnx::TensorProto& tensor,
                                    const std::string& unused);
    // Replaces fake-quantisation nodes on constant weights by their result.
    Status PrepareFakeQuantizedReadOnlyOperands();

    // The steps of Load.
    Status PrepareConsumingNodeTypeAndIdxMap();
    Status TransformInitializersToConstants();
    Status PrepareReadOnlyOperands();
    Status PermuteConvTransWeight();
    Status FlattenPReLUWeight();
    Status PrepareModelInputOutput();
    Status RemoveIdentity();
    Status CreatRWTensorsIndexMap();
    // Refuses a node input that names no tensor: no model input, constant or
    // node output.
    Status CheckNodeInputsAreDefined();

    // Read directly by the import entry, the conversion and the converters.
    onnx::ModelProto mModelProto;
    std::vector<onnx::NodeProto> mNodes;
    std::map<std::string, ConsumerSet> mConsumers; // tensor name -> readers
    std::map<std::string, int> mFixedInputs;
    std::map<std::string, dnn::DnnReadOnlyOperand> mReadOnlyOperands;
    std::vector<std::string> mRWTensorNames;     // position = read-write operand index
    std::map<std::string, int> mRWTensorIndices; // inverse of mRWTensorNames
    std::vector<std::string> mModelInputNames;
    std::vector<std::string> mModelOutputNames;
    std::map<std::string, dnn::DnnTensorParams> mModelInputParams;
    // The sizes of a model input that the file leaves open (symbolic, without
    // a value, or -1), which tensors given to the import may fix; an input
    // without a declared shape has its rank open too. Only inputs with
    // something open have an entry.
    struct OpenSizes {
        bool rank = false;
        std::vector<int> axes;            // ascending
        std::vector<std::string> symbols; // per axis, "" without one
    };
    std::map<std::string, OpenSizes> mModelInputOpenSizes;
    // The file's shape of each PRelu slope, which the preparation flattens:
    // where its values lie tells whether they are per channel.
    std::map<std::string, dnn::DnnSizeLimitedArray<int, 8>> mPReLUSlopeShapes;
    bool mVerbose = false;
    // The model file's folder up to and including its last separator, or
    // empty; external tensor data must lie inside it.
    std::string mModelDir;
    // The external data locations (relative to mModelDir) read so far, each
    // once, in the order first read.
    std::vector<std::string> mDataFilesRead;

private:
    // Removes flagged nodes in one pass when it goes out of scope, the
    // others keeping their order: a node-by-node erase would make a file
    // of many removed nodes quadratic to prepare.
    class NodeRemover {
    public:
        explicit NodeRemover(std::vector<onnx::NodeProto>& nodes) : mNodes(nodes), mRemoved(nodes.size(), 0) {}
        ~NodeRemover();
        void Remove(size_t i) { mRemoved[i] = 1; }

    private:
        std::vector<onnx::NodeProto>& mNodes;
        std::vector<char> mRemoved;
    };

    // ConvTranspose weights rearranged from (in, out / group, ...) to
    // (out, in / group, ...), with their group: a fake quantisation of such a
    // weight names its axis in the original layout.
    std::map<std::string, int> mConvTransWeightGroups;

    // The preparation steps of Load on mModelProto.
    Status PrepareLoadedModel();

    // Whether a constant read by these consumers keeps its node.
    bool IsReadAsTensor(const ConsumerSet& consumers) const;
};

} // namespace onnxtokova
} // namespace kova
