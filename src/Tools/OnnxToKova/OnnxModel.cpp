/*
 * Turns a loaded ONNX model into the form the converters read. Load copies or takes over the
 * message. PrepareLoadedModel copies the graph nodes into mNodes, then runs a fixed list of steps
 * and stops at the first failure. The consumer map built first decides later which initializers
 * become Constant nodes and which constants lose their node. The constants then become read-only
 * operands, ConvTranspose weights and PReLU slopes are reshaped, model inputs are described,
 * Identity nodes are removed, and read-write indices are assigned before every node input is
 * checked. NodeRemover defers erasing nodes to the end of its scope, so node positions stay valid
 * while a pass loops.
 */
#include "Tools/OnnxToKova/OnnxModel.h"

#include <cstring>
#include <limits>
#include <set>
#include <sstream>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"
#include "Tools/OnnxToKova/OnnxSimplifier.h"

namespace kova {
namespace onnxtokova {

namespace {

// Every preparation failure carries StatusCodeDnnFailure together with its message text.
Status PrepError(const std::string& text) {
    return KV_STATUS(StatusCodeDnnFailure, text);
}

// Joins the consumers as "Op.input(p)" separated by ", ", in set order, e.g. "Conv.input(1),
// Gemm.input(1)".
void AppendStrings(std::ostringstream& stream, const OnnxModel::ConsumerSet& consumers) {
    bool first = true;
    for (const auto& consumer : consumers) {
        if (!first) stream << ", ";
        first = false;
        stream << consumer.first << ".input(" << consumer.second << ")";
    }
}

// Used only for verbose logging; gives "-" for a tensor that no node reads.
std::string ConsumerText(const std::map<std::string, OnnxModel::ConsumerSet>& table, const std::string& name) {
    auto it = table.find(name);
    if (it == table.end()) return "-";
    std::ostringstream stream;
    AppendStrings(stream, it->second);
    return stream.str();
}

// The group of a ConvTranspose node: the first "group" attribute, its
// integer field, or its float field converted toward zero; 1 without one.
int ConvTransposeGroup(const onnx::NodeProto& node) {
    // Only the first attribute named "group" counts, e.g. 2.7f gives 2 and -0.5f gives 0.
    for (const auto& attribute : node.attribute()) {
        if (attribute.name() != "group") continue;
        if (attribute.has_i()) return static_cast<int>(attribute.i());
        if (attribute.has_f()) {
            KV_LOGW << "Attribute: group MUST BE of type int, but got float";
            const float f = attribute.f();
            // A NaN fails both comparisons; the 0 returned makes the caller's group <= 0 check
            // refuse the node.
            if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0; // NaN or out of range: illegal
            return static_cast<int>(f);
        }
        // A "group" attribute with neither an int nor a float field counts as 1.
        return 1;
    }
    return 1;
}

} // namespace

// Compacts in one pass by swapping each kept node down to the next free slot, e.g. A..E with B and
// D flagged leaves A, C, E in order. Nodes appended after construction lie beyond mRemoved and are
// always kept.
OnnxModel::NodeRemover::~NodeRemover() {
    size_t kept = 0;
    for (size_t i = 0; i < mNodes.size(); ++i) {
        if (i < mRemoved.size() && mRemoved[i]) continue;
        if (kept != i) mNodes[kept].Swap(&mNodes[i]);
        ++kept;
    }
    mNodes.resize(kept);
}

// mFixedInputs is copied; verbose turns on the info logging of the preparation steps.
OnnxModel::OnnxModel(bool verbose, const std::map<std::string, int>& fixedInputs)
    : mFixedInputs(fixedInputs), mVerbose(verbose) {}

Status OnnxModel::Load(const onnx::ModelProto& model) {
    mModelProto = model;
    return PrepareLoadedModel();
}

Status OnnxModel::Load(onnx::ModelProto&& model) {
    // Swap exchanges contents, so the caller receives whatever mModelProto held before.
    mModelProto.Swap(&model);
    return PrepareLoadedModel();
}

Status OnnxModel::PrepareLoadedModel() {
    const onnx::GraphProto& graph = mModelProto.graph();
    mNodes.clear();
    // Room for one extra Constant per initializer, which TransformInitializersToConstants appends
    // later, so those appends do not reallocate.
    mNodes.reserve(static_cast<size_t>(graph.node_size()) + static_cast<size_t>(graph.initializer_size()));
    for (const onnx::NodeProto& node : graph.node()) {
        mNodes.push_back(node);
        // Only the mNodes copy is renamed, e.g. operator "foo" gives "ATen.foo"; the graph's nodes
        // keep "ATen", which PermuteConvTransWeight relies on when it searches them.
        if (node.op_type() != "ATen") continue;
        std::string op;
        if (OnnxAttribute(node).Get(op, "operator").IsOk() && !op.empty()) mNodes.back().set_op_type("ATen." + op);
    }

    // The order is required: consumers are needed to pick which initializers become Constants,
    // read-only operands must exist before weights are reshaped, model inputs before Identity
    // removal, and read-write indices before the final check.
    Status (OnnxModel::*const steps[])() = {
        &OnnxModel::PrepareConsumingNodeTypeAndIdxMap,
        &OnnxModel::TransformInitializersToConstants,
        &OnnxModel::PrepareReadOnlyOperands,
        &OnnxModel::PermuteConvTransWeight,
        &OnnxModel::PrepareFakeQuantizedReadOnlyOperands,
        &OnnxModel::FlattenPReLUWeight,
        &OnnxModel::PrepareModelInputOutput,
        &OnnxModel::RemoveIdentity,
        &OnnxModel::CreatRWTensorsIndexMap,
        &OnnxModel::CheckNodeInputsAreDefined,
    };
    for (auto step : steps) {
        // A failing step returns at once, without Clear, so partly prepared state remains.
        Status status = (this->*step)();
        if (!status.IsOk()) return status;
    }
    // Indices are stored as int in mRWTensorIndices, so a larger count could not be indexed.
    if (mRWTensorNames.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        Clear();
        return PrepError("[ONNX] Too many RW Tensors");
    }
    if (mVerbose) ShowRWTensorsInfo();
    return Status();
}

// Only the first default-domain import is consulted; a non-positive version there ends the search
// with the warning.
int OnnxModel::GetOpsetVersion() const {
    // Opset imports of other domains (custom operator sets) version their
    // own operators, not the standard ones.
    for (const auto& opset : mModelProto.opset_import()) {
        if (IsDefaultOnnxDomain(opset.domain())) {
            const int version = static_cast<int>(opset.version());
            if (version > 0) return version;
            break;
        }
    }
    KV_LOGW << "Opset Version not set, converter may raise error, please check the model";
    return std::numeric_limits<int>::max();
}

// Returns null silently, unlike the mutable variant, which logs an error.
const dnn::DnnReadOnlyOperand* OnnxModel::GetReadOnlyOperand(const std::string& name) const {
    auto it = mReadOnlyOperands.find(name);
    return it == mReadOnlyOperands.end() ? nullptr : &it->second;
}

// The pointer points into the std::map, so it stays valid until that entry is erased or Clear
// runs.
dnn::DnnReadOnlyOperand* OnnxModel::GetMutableReadOnlyOperand(const std::string& name) {
    auto it = mReadOnlyOperands.find(name);
    if (it == mReadOnlyOperands.end()) {
        KV_LOGE << "Failed to get read-only operand: " << name;
        return nullptr;
    }
    return &it->second;
}

bool OnnxModel::ConvertToStorageDataKind(EStorageDataKind& kind, int onnxDataType) {
    // Indexed by the ONNX TensorProto data type code: 0 (UNDEFINED) gives Any, 1 (FLOAT) gives
    // Float32, 8 (STRING) is unsupported, and 9 (BOOL) is stored as UInt8.
    static const int kinds[] = {
        StorageDataKindAny,    StorageDataKindFloat32, StorageDataKindUInt8,   StorageDataKindInt8,
        StorageDataKindUInt16, StorageDataKindInt16,   StorageDataKindInt32,   StorageDataKindInt64,
        -1 /* STRING */,       StorageDataKindUInt8,   StorageDataKindFloat16, StorageDataKindFloat64,
        StorageDataKindUInt32, StorageDataKindUInt64,
    };
    // Codes beyond the table, e.g. 16 (BFLOAT16), are refused the same way as STRING.
    if (onnxDataType < 0 || onnxDataType >= static_cast<int>(sizeof(kinds) / sizeof(kinds[0]))) return false;
    if (kinds[onnxDataType] < 0) return false;
    kind = static_cast<EStorageDataKind>(kinds[onnxDataType]);
    return true;
}

bool OnnxModel::FillConstantNode(onnx::NodeProto& node, const std::string& name) {
    node.set_op_type("Constant");
    // The attribute is appended, so on a node that already has attributes "value" is not the first
    // one.
    onnx::AttributeProto* attribute = node.add_attribute();
    if (!attribute) return false;
    attribute->set_name("value");
    attribute->mutable_t()->set_name(name);
    node.add_output(name);
    return true;
}

bool OnnxModel::FillConstantNode(onnx::NodeProto& node, const onnx::TensorProto& tensor) {
    if (!FillConstantNode(node, tensor.name())) return false;
    // The tensor overload writes attribute 0, so it succeeds only when the node had no attributes
    // before, as with a freshly emplaced node.
    if (node.attribute_size() < 1 || node.attribute(0).name() != "value") return false;
    *node.mutable_attribute(0)->mutable_t() = tensor;
    return true;
}

// True for a node without inputs; an empty (omitted) input name is not an operand and gives false.
bool OnnxModel::AreAllInputsReadOnlyOperands(const onnx::NodeProto& node) const {
    for (const auto& input : node.input()) {
        if (!mReadOnlyOperands.count(input)) return false;
    }
    return true;
}

// A repeated name is ignored, so each name keeps the index of its first addition and indices run
// 0..n-1 without gaps.
void OnnxModel::AddToRWTensorMap(const std::string& name) {
    if (mRWTensorIndices.count(name)) return;
    mRWTensorIndices[name] = static_cast<int>(mRWTensorNames.size());
    if (mVerbose) KV_LOGI << "Add read-write operand: " << name;
    mRWTensorNames.push_back(name);
}

// mConsumers, mPReLUSlopeShapes, mConvTransWeightGroups, mModelProto and mDataFilesRead are left
// as they are.
void OnnxModel::Clear() {
    mNodes.clear();
    mReadOnlyOperands.clear();
    mRWTensorNames.clear();
    mRWTensorIndices.clear();
    mModelInputNames.clear();
    mModelOutputNames.clear();
    mModelInputParams.clear();
    mModelInputOpenSizes.clear();
}

void OnnxModel::ShowRWTensorsInfo() const {
    KV_LOGI << " ";
    KV_LOGI << "Number of tensors: " << mRWTensorNames.size();
    KV_LOGI << " ";
    int line = 0;
    // Iterates the map, so names appear in name order and the bracketed number is a line counter,
    // not the read-write index.
    for (const auto& entry : mRWTensorIndices) KV_LOGI << "    [" << line++ << "]: " << entry.first;
    KV_LOGI << " ";
    KV_LOGI << "Number of sized input tensors: " << mModelInputParams.size();
    if (mModelInputParams.empty()) return;
    KV_LOGI << " ";
    for (const auto& entry : mModelInputParams) {
        auto index = mRWTensorIndices.find(entry.first);
        std::ostringstream text;
        // Shows -1 for an input that has no read-write index.
        text << "    [" << (index == mRWTensorIndices.end() ? -1 : index->second) << "]: " << entry.first
             << ", dim = " << entry.second.logicShape.Size();
        // A rank-0 input prints only "dim = 0".
        if (entry.second.logicShape.Size() >= 1) {
            text << " (";
            for (int i = 0; i < entry.second.logicShape.Size(); ++i) {
                text << (i ? ", " : "") << entry.second.logicShape[i];
            }
            text << ") ";
        }
        text << ", dataKind = " << GetStorageDataKindName(entry.second.dataKind);
        KV_LOGI << text.str();
    }
    KV_LOGI << " ";
}

// With fixedInputs {Conv: 1}, a Conv reading at position 0 needs a tensor (0 < 1), while a read at
// position 1 does not; any op type without an entry needs one. An empty set gives false.
bool OnnxModel::IsReadAsTensor(const ConsumerSet& consumers) const {
    for (const auto& consumer : consumers) {
        auto it = mFixedInputs.find(consumer.first);
        if (it == mFixedInputs.end() || consumer.second < it->second) return true;
    }
    return false;
}

// Built once from the nodes as loaded; later steps do not rebuild it. Two Conv nodes reading the
// same weight at position 1 leave one entry.
Status OnnxModel::PrepareConsumingNodeTypeAndIdxMap() {
    mConsumers.clear();
    for (const auto& node : mNodes) {
        for (int p = 0; p < node.input_size(); ++p) mConsumers[node.input(p)].insert({node.op_type(), p});
    }
    return Status();
}

Status OnnxModel::TransformInitializersToConstants() {
    // A tensor is made once: an initializer that a node also produces has
    // two values, and neither may silently win.
    std::set<std::string> produced;
    // Collects every node output so that the loop below can refuse a name defined twice.
    for (const onnx::NodeProto& node : mNodes) produced.insert(node.output().begin(), node.output().end());
    for (const onnx::TensorProto& initializer : mModelProto.graph().initializer()) {
        if (produced.count(initializer.name())) {
            return PrepError("[ONNX] Tensor " + initializer.name() + " is both an initializer and a node output");
        }
    }
    // An initializer that no node reads gets no Constant node and keeps its data in the graph.
    for (onnx::TensorProto& initializer : *mModelProto.mutable_graph()->mutable_initializer()) {
        if (!mConsumers.count(initializer.name())) continue;
        mNodes.emplace_back();
        if (!FillConstantNode(mNodes.back(), initializer)) {
            return PrepError("[ONNX] Failed to fill constant node for initializer: " + initializer.name());
        }
        // The values now live in the Constant node; nothing reads them from
        // the graph any more, so a large model is not held twice.
        onnx::TensorProto described;
        described.set_name(initializer.name());
        described.set_data_type(initializer.data_type());
        *described.mutable_dims() = initializer.dims();
        // The swap leaves only name, data type and dims in the graph, while the values go to
        // described and are freed at the end of the iteration.
        initializer.Swap(&described);
    }
    return Status();
}

Status OnnxModel::PrepareReadOnlyOperands() {
    if (mVerbose) KV_LOGI << " ";
    // The remover compacts when this function returns, on error returns too, so position i keeps
    // naming the same node throughout the loop.
    NodeRemover remover(mNodes);
    for (size_t i = 0; i < mNodes.size(); ++i) {
        const onnx::NodeProto& node = mNodes[i];
        if (node.op_type() != "Constant") continue;
        if (node.output_size() != 1) return PrepError("[ONNX] Illegal number of outputs for Constant operator");
        const std::string name = node.output(0);
        if (mVerbose) {
            KV_LOGI << "Constant output: " << name;
            KV_LOGI << "    Consuming node types : " << ConsumerText(mConsumers, name);
        }
        auto consumers = mConsumers.find(name);
        // A constant that no node reads is dropped without becoming an operand.
        if (consumers == mConsumers.end()) {
            remover.Remove(i);
            continue;
        }
        onnx::TensorProto tensor;
        // A Constant without a readable "value" tensor attribute fails the whole load.
        if (!OnnxAttribute(node).Get(tensor, "value").IsOk()) {
            return PrepError("[ONNX] Missing tensor value in Constant operator");
        }
        dnn::DnnReadOnlyOperand operand;
        Status status = ConvertToReadOnlyOperand(operand, tensor, "");
        if (!status.IsOk()) return status;
        operand.name = name;
        // The operand is stored even when the node is kept, so converters can read the values
        // either way; a repeated name overwrites the earlier operand.
        mReadOnlyOperands[name] = operand;
        if (IsReadAsTensor(consumers->second)) {
            if (mVerbose) {
                KV_LOGI << "    NOTE: This constant node will be kept";
                KV_LOGI << " ";
            }
        } else {
            remover.Remove(i);
            // Its values are the read-only operand's now.
            onnx::NodeProto().Swap(&mNodes[i]);
        }
    }
    return Status();
}

// Rearranges each ConvTranspose weight from (C, M / group, ...) to (M, C / group, ...) in place
// and records its group.
Status OnnxModel::PermuteConvTransWeight() {
    const onnx::GraphProto& graph = mModelProto.graph();
    // A weight read by several ConvTranspose nodes is rearranged once; the
    // group it was rearranged for must then be the same for every reader.
    std::map<std::string, int>& permuted = mConvTransWeightGroups;
    for (const auto& node : mNodes) {
        if (node.op_type() != "ConvTranspose") continue;
        if (node.input_size() < 2) return PrepError("[ONNX] Illegal number of inputs for ConvTranspose");
        const int group = ConvTransposeGroup(node);
        // A missing group gives 1; 0, a negative value and a NaN or out-of-range float are refused
        // here.
        if (group <= 0) return PrepError("[ONNX] ConvTranspose: Illegal group: " + std::to_string(group));

        std::string weightName = node.input(1);
        // A weight that is not a constant is looked up among the graph's original nodes. Its
        // producer must be an unrenamed ATen node, whose first input is then taken as the weight.
        if (!GetReadOnlyOperand(weightName)) {
            const onnx::NodeProto* producer = nullptr;
            for (const auto& graphNode : graph.node()) {
                for (const auto& output : graphNode.output()) {
                    if (output == weightName) producer = &graphNode;
                }
                // The search stops at the first node that produces the name.
                if (producer) break;
            }
            // A weight that no graph node produces fails without a message.
            if (!producer) return Status(StatusCodeDnnFailure);
            if (producer->op_type() != "ATen") {
                return PrepError("[ONNX] Quantized weight MUST BE stored in ATen operator");
            }
            if (producer->input_size() < 1) return Status(StatusCodeDnnFailure);
            weightName = producer->input(0);
        }
        dnn::DnnReadOnlyOperand* weight = GetMutableReadOnlyOperand(weightName);
        if (!weight) return Status(StatusCodeDnnFailure);

        // A later reader with the same group is skipped, so the data is never permuted twice.
        auto done = permuted.find(weightName);
        if (done != permuted.end()) {
            if (done->second != group) {
                return PrepError("[ONNX] ConvTranspose: weight " + weightName + " is shared by nodes of groups " +
                                 std::to_string(done->second) + " and " + std::to_string(group));
            }
            continue;
        }

        dnn::DnnTensorParams& params = weight->tensorParams;
        if (params.dataKind != StorageDataKindFloat32 && params.dataKind != StorageDataKindFloat16) {
            return PrepError("[ONNX] ConvTranspose: weight MUST have type float16 or float32");
        }
        const int rank = params.logicShape.Size();
        if (rank != 3 && rank != 4) return PrepError("[ONNX] ConvTranspose: weight MUST have dimension 3 or 4");
        const int64_t count = params.ElementCount();
        // a is the first weight dimension (C) and b the second (M / group).
        const int a = params.logicShape[0];
        const int b = params.logicShape[1];
        if (a % group != 0) return PrepError("[ONNX] ConvTranspose: Illegal channels per group");
        const size_t elementSize = static_cast<size_t>(params.ElementSize());
        // A weight converted without data (an empty tensor) cannot be
        // rearranged and is refused rather than given a shape it lacks.
        if (count <= 0 || !weight->data.HasData() || weight->data.Size() < static_cast<uint64_t>(count) * elementSize) {
            return PrepError("[ONNX] ConvTranspose: weight " + weightName + " has no data");
        }
        // One block holds the bytes of one spatial kernel, e.g. shape (4, 3, 2, 2) float32: count
        // 48 / (4 * 3) = 4 elements, times 4 bytes, so 16 bytes.
        const size_t block = static_cast<size_t>(count / (static_cast<int64_t>(a) * b)) * elementSize;
        // E.g. group 2 with shape (4, 3, k, k) becomes (6, 2, k, k).
        params.logicShape[0] = b * group;
        params.logicShape[1] = a / group;
        // Within each group, (C / group, M / group) becomes (M / group,
        // C / group); the groups keep their order, so output channel o still
        // belongs to group o / (M / group).
        unsigned char* data = static_cast<unsigned char*>(weight->data.Data());
        // The whole data is copied first, because writing in place would overwrite blocks that
        // have not been moved yet.
        const std::vector<unsigned char> copy(data, data + static_cast<size_t>(count) * elementSize);
        const int inPerGroup = a / group;
        for (int g = 0; g < group; ++g) {
            for (int ci = 0; ci < inPerGroup; ++ci) {
                for (int mo = 0; mo < b; ++mo) {
                    // Example with group 2, a = 4, b = 3: g = 1, ci = 0, mo = 2 gives src (2 + 0)
                    // * 3 + 2 = 8 and dst (3 + 2) * 2 + 0 = 10.
                    const size_t src = (static_cast<size_t>(g) * inPerGroup + ci) * b + mo;
                    const size_t dst = (static_cast<size_t>(g) * b + mo) * inPerGroup + ci;
                    std::memcpy(data + dst * block, copy.data() + src * block, block);
                }
            }
        }
        // The group is recorded only after a successful permutation.
        permuted[weightName] = group;
    }
    return Status();
}

Status OnnxModel::FlattenPReLUWeight() {
    for (const auto& node : mNodes) {
        // Each PRelu slope is reduced to one dimension holding its only non-1 size.
        if (node.op_type() != "PRelu") continue;
        if (node.input_size() != 2) return PrepError("[ONNX] Illegal number of inputs for PReLU");
        dnn::DnnReadOnlyOperand* slope = GetMutableReadOnlyOperand(node.input(1));
        if (!slope) return Status(StatusCodeDnnFailure);
        dnn::DnnSizeLimitedArray<int, 8>& shape = slope->tensorParams.logicShape;
        // emplace keeps the first entry, so a slope shared by several nodes records the shape it
        // had before flattening.
        mPReLUSlopeShapes.emplace(node.input(1), shape); // a shared slope: the first, unflattened one
        int64_t product = 1;
        int last = 1;
        // E.g. (1, 16, 1, 1) gives product 16 and last 16, hence [16]; (2, 3) gives 6 against 3
        // and is refused; all ones, or rank 0, gives [1].
        for (int i = 0; i < shape.Size(); ++i) {
            product *= shape[i];
            if (shape[i] != 1) last = shape[i];
        }
        if (product != last) return PrepError("[ONNX] Unsupported shape for PReLU's weight");
        // A later reader of a shared slope finds [last] already and leaves it unchanged.
        shape.SetSize(1);
        shape[0] = last;
    }
    return Status();
}

Status OnnxModel::PrepareModelInputOutput() {
    const onnx::GraphProto& graph = mModelProto.graph();
    // Both counts include initializers that the graph lists among its inputs.
    if (graph.input_size() == 0 || graph.output_size() == 0) {
        return PrepError("[ONNX] Illegal input or output size with input size: " + std::to_string(graph.input_size()) +
                         " and output size: " + std::to_string(graph.output_size()));
    }
    mModelInputNames.clear();
    mModelInputOpenSizes.clear();
    for (const auto& input : graph.input()) {
        // A constant listed as a graph input is not a model input; an initializer that no node
        // reads has no operand, so it is taken as one.
        if (mReadOnlyOperands.count(input.name())) continue;
        mModelInputNames.push_back(input.name());
        const bool hasTensorType = input.type().has_tensor_type();
        const onnx::TypeProto::Tensor& type = input.type().tensor_type();
        // A non-tensor input gets code 0, so its data kind is StorageDataKindAny.
        const int code = hasTensorType ? type.elem_type() : 0;
        EStorageDataKind kind = StorageDataKindAny;
        if (!ConvertToStorageDataKind(kind, code)) {
            return PrepError("[ONNX] Illegal input tensor data type: " + std::to_string(code));
        }
        // A size is fixed by its value (0 included); a symbol, no value or
        // -1 (what some exporters write for "unknown") leaves it open. An
        // open first size is 1 unless a given tensor fixes it; the others
        // must be given.
        OpenSizes open;
        // With the rank open, the shape stays empty and no axis is recorded.
        open.rank = !hasTensorType || !type.has_shape();
        const int rank = open.rank ? 0 : type.shape().dim_size();
        if (rank > MaxTensorDim) {
            return PrepError("[ONNX] Input " + input.name() + " has " + std::to_string(rank) +
                             " dimensions, at most 8 are supported");
        }
        dnn::DnnTensorParams params;
        params.dataKind = kind;
        params.logicShape.SetSize(rank);
        for (int i = 0; i < rank; ++i) {
            const auto& dim = type.shape().dim(i);
            // E.g. dims [-1, 3, "H", 224] leave axes 0 and 2 open with symbols "" and "H", giving
            // the shape [1, 3, 0, 224].
            const bool fixed = dim.has_dim_value() && dim.dim_value() != -1;
            const int64_t size = fixed ? dim.dim_value() : 0;
            // Other negative values, e.g. -2, are refused.
            if (size < 0) {
                return PrepError("[ONNX] Input " + input.name() + " dimension " + std::to_string(i) + " is " +
                                 std::to_string(size) + ": a size is at least 0, or left open");
            }
            if (size > std::numeric_limits<int32_t>::max()) {
                return PrepError("[ONNX] Input " + input.name() + " dimension " + std::to_string(i) + " is " +
                                 std::to_string(size) + ", beyond the 32-bit range");
            }
            params.logicShape[i] = static_cast<int>(size);
            if (!fixed) {
                open.axes.push_back(i);
                open.symbols.push_back(dim.has_dim_param() ? dim.dim_param() : std::string());
            }
        }
        // Only an open first axis defaults to 1; the other open axes stay 0.
        if (rank >= 1 && !open.axes.empty() && open.axes.front() == 0) params.logicShape[0] = 1;
        if (open.rank || !open.axes.empty()) mModelInputOpenSizes[input.name()] = open;
        mModelInputParams[input.name()] = params;
    }
    mModelOutputNames.clear();
    for (const auto& output : graph.output()) mModelOutputNames.push_back(output.name());
    return Status();
}

// Removes Identity nodes, redirecting their readers to the copied tensor and keeping the graph
// output names.
Status OnnxModel::RemoveIdentity() {
    std::map<std::string, std::string> source; // Identity output -> the tensor it copies
    std::map<std::string, size_t> producer;    // output -> position of its (non-Identity) producer
    std::map<std::string, size_t> identityOf;  // Identity output -> position of the Identity
    for (size_t i = 0; i < mNodes.size(); ++i) {
        const onnx::NodeProto& node = mNodes[i];
        if (node.op_type() == "Identity") {
            if (node.input_size() != 1 || node.output_size() != 1) {
                return PrepError("[ONNX] Illegal number of inputs/outputs for Identity");
            }
            auto known = source.find(node.input(0));
            // A chain resolves to its first source (C from B from A gives A) only when the earlier
            // Identity comes first in mNodes.
            source[node.output(0)] = known != source.end() ? known->second : node.input(0);
            identityOf[node.output(0)] = i;
        } else {
            // emplace keeps the first producer of a name.
            for (const auto& output : node.output()) producer.emplace(output, i);
        }
    }

    // A graph output made by an Identity would lose its producer when the
    // Identity goes. Its source takes the output's name instead when it is
    // the plain output of one node. Otherwise (the source is a model input,
    // another graph output, or already renamed for another output) the
    // Identity stays as a copy, a Cast to the output's declared type, so
    // that every declared output keeps its name and values. Only an output
    // without a declared type, or a copy of a constant, is renamed to its
    // source.
    std::set<std::string> graphOutputs(mModelOutputNames.begin(), mModelOutputNames.end());
    std::set<std::string> modelInputs(mModelInputNames.begin(), mModelInputNames.end());
    // Element type 0 (UNDEFINED) counts as no declared type.
    std::map<std::string, int> declaredType; // graph output -> its declared element type
    for (const auto& output : mModelProto.graph().output()) {
        if (output.type().has_tensor_type() && output.type().tensor_type().elem_type() != 0) {
            declaredType[output.name()] = output.type().tensor_type().elem_type();
        }
    }
    std::map<std::string, std::string> renamed; // source -> graph output name
    std::set<size_t> keptAsCopy;                // Identities that become copies
    // Taken by reference so that the last branch can rename the output entry itself.
    for (auto& outputName : mModelOutputNames) {
        auto copied = source.find(outputName);
        if (copied == source.end()) continue;
        const std::string& from = copied->second;
        auto made = producer.find(from);
        const auto type = declaredType.find(outputName);
        // E.g. Conv produces t and an Identity copies t to the graph output y: Conv is made to
        // output y, the Identity goes, and readers of t are redirected to y below.
        if (made != producer.end() && !graphOutputs.count(from) && !modelInputs.count(from) &&
            !mReadOnlyOperands.count(from) && !renamed.count(from)) {
            renamed[from] = outputName;
            for (auto& output : *mNodes[made->second].mutable_output()) {
                if (output == from) output = outputName;
            }
        } else if (type != declaredType.end() && !mReadOnlyOperands.count(from) &&
                   identityOf.count(outputName)) {
            // The kept node reads the resolved source directly; its "to" attribute gets the
            // output's declared element type.
            onnx::NodeProto& node = mNodes[identityOf[outputName]];
            node.set_op_type("Cast");
            node.set_input(0, from);
            onnx::AttributeProto* to = node.add_attribute();
            to->set_name("to");
            to->set_type(onnx::AttributeProto::INT);
            to->set_i(type->second);
            keptAsCopy.insert(identityOf[outputName]);
        } else {
            KV_LOGW << "[ONNX] Graph output " << outputName << " copies " << from << " and is kept under that name";
            // Only mModelOutputNames changes; the graph's declared outputs keep their names.
            outputName = from;
        }
    }

    NodeRemover remover(mNodes);
    // Each input is mapped first from an Identity output to its source, then from a renamed source
    // to its output name; kept Casts are rewritten too.
    for (size_t i = 0; i < mNodes.size(); ++i) {
        onnx::NodeProto& node = mNodes[i];
        for (auto& input : *node.mutable_input()) {
            auto copied = source.find(input);
            if (copied != source.end()) input = copied->second;
            auto moved = renamed.find(input);
            if (moved != renamed.end()) input = moved->second;
        }
        // Flagged here but removed when the remover goes out of scope.
        if (node.op_type() == "Identity" && !keptAsCopy.count(i)) remover.Remove(i);
    }
    return Status();
}

Status OnnxModel::CheckNodeInputsAreDefined() {
    std::set<std::string> defined(mModelInputNames.begin(), mModelInputNames.end());
    for (const auto& node : mNodes) defined.insert(node.output().begin(), node.output().end());
    for (size_t i = 0; i < mNodes.size(); ++i) {
        for (const auto& input : mNodes[i].input()) {
            // An empty name, an omitted optional input, is skipped, as is any name that is a model
            // input, a node output or a read-only operand.
            if (input.empty() || defined.count(input) || mReadOnlyOperands.count(input)) continue;
            return PrepError("[ONNX] Node " + OnnxNodeText(mNodes[i], i) + " reads '" + input +
                             "', which no model input, initializer or node defines");
        }
    }
    return Status();
}

// Model inputs get the lowest indices, then node inputs in node order, then node outputs.
Status OnnxModel::CreatRWTensorsIndexMap() {
    // An empty name is an omitted optional input or an unused output, not a
    // tensor: it gets no read-write operand.
    for (const auto& name : mModelInputNames) AddToRWTensorMap(name);
    for (const auto& node : mNodes) {
        for (const auto& input : node.input()) {
            if (!input.empty()) AddToRWTensorMap(input);
        }
    }
    for (const auto& node : mNodes) {
        // Only a Dropout's first (data) output is indexed; its other outputs get no read-write
        // operand.
        if (node.op_type() == "Dropout") {
            if (node.output_size() < 1) return PrepError("[ONNX] Illegal number of outputs for Dropout");
            if (!node.output(0).empty()) AddToRWTensorMap(node.output(0));
            continue;
        }
        for (const auto& output : node.output()) {
            if (!output.empty()) AddToRWTensorMap(output);
        }
    }
    return Status();
}

} // namespace onnxtokova
} // namespace kova
