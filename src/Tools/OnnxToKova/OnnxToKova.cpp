/*
 * Imports an ONNX file into a dnn::DnnModel. It loads and simplifies the protobuf, wraps it in an
 * OnnxModel and fills input tensors keyed by read-write operand index. Those tensors come from
 * zeros of given shapes, from NumPy files or from the caller, and are checked against the inputs'
 * declared shapes. After conversion it can strip names, quantise weights to int8 and store the
 * remaining fp32 weights as fp16. Import fixes that order for every OnnxToKova overload, and each
 * overload differs only in the lambda that fills the tensors. InstallOnnxImporter registers the
 * loader entry point with dnn.
 */
#include "Tools/OnnxToKova/OnnxToKova.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "DNN/KvDnnOperatorKind.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"
#include "Tools/OnnxToKova/OnnxConverter.h"
#include "Tools/OnnxToKova/OnnxSimplifier.h"

namespace kova {
namespace onnxtokova {

namespace {

using InputTensors = OnnxConverter::InputTensors;
using PredefinedTensors = OnnxConverter::PredefinedTensors;

Status CreateZeroTensor(CPUTensor& out, const std::string& name, const TensorShape& shape, EStorageDataKind kind) {
    KvDevice::CPUDevice& device = KvDevice::CPUDevice::DefaultDevice();
    // Fails when the default CPU device is not initialised, when the rank exceeds MaxTensorDim, or
    // when creation fails.
    if (!device.IsInitialized() || shape.Size() > MaxTensorDim || !out.Create(device, shape, kind, PackingInfo(), 64)) {
        return KV_STATUS(StatusCodeDnnFailure, "[ONNX] Failed to create tensor: " << name);
    }
    // The whole storage is zeroed. An empty tensor may have no data pointer and is skipped.
    if (out.Data() != nullptr) std::memset(out.Data(), 0, out.GetStorage().Size());
    return Status();
}

// The read-write index of a model input named `name`, with its description;
// false when the model does not know the name as both.
bool FindModelInput(const OnnxModel& model, const std::string& name, int& index, int& dataKind) {
    const auto params = model.mModelInputParams.find(name);
    const auto rw = model.mRWTensorIndices.find(name);
    // A name counts only when it appears in both the model's input descriptions and its read-write
    // indices.
    if (params == model.mModelInputParams.end() || rw == model.mRWTensorIndices.end()) return false;
    index = rw->second;
    dataKind = params->second.dataKind;
    return true;
}

bool ToTensorShape(const std::vector<int>& sizes, TensorShape& shape) {
    // More sizes than MaxTensorDim are refused instead of being passed to Set.
    if (sizes.size() > static_cast<size_t>(MaxTensorDim)) return false;
    shape.Set(static_cast<int>(sizes.size()), sizes.data());
    return true;
}

Status CreateZeroTensors(InputTensors& tensors, const ShapeMap& shapes, const OnnxModel& model) {
    for (const auto& entry : shapes) {
        int index = 0, dataKind = 0;
        // Names that are not model inputs are skipped silently. A bad shape is logged and skipped,
        // but a failed creation stops the whole fill.
        if (!FindModelInput(model, entry.first, index, dataKind)) continue;
        TensorShape shape;
        if (!ToTensorShape(entry.second, shape)) {
            KV_LOGE << "Invalid tensor shape for " << entry.first;
            continue;
        }
        Status status = CreateZeroTensor(tensors[index], entry.first, shape, static_cast<EStorageDataKind>(dataKind));
        if (!status.IsOk()) return status;
    }
    return Status();
}

Status CreateZeroTensors(PredefinedTensors& tensors, const ShapeListMap& shapes, const OnnxModel& model) {
    for (const auto& entry : shapes) {
        int index = 0, dataKind = 0;
        if (!FindModelInput(model, entry.first, index, dataKind)) continue;
        // Tensors are appended, so entries already in the list for this input are kept.
        std::vector<CPUTensor>& list = tensors[index];
        for (const std::vector<int>& sizes : entry.second) {
            TensorShape shape;
            if (!ToTensorShape(sizes, shape)) {
                KV_LOGE << "Invalid tensor shape for " << entry.first;
                continue;
            }
            CPUTensor tensor;
            Status status = CreateZeroTensor(tensor, entry.first, shape, static_cast<EStorageDataKind>(dataKind));
            if (!status.IsOk()) return status;
            list.push_back(std::move(tensor));
        }
    }
    return Status();
}

// A NumPy file as a CPU tensor with its own copy of the values.
bool LoadNumPyTensor(const std::string& path, CPUTensor& out) {
    KvDevice::CPUDevice& device = KvDevice::CPUDevice::DefaultDevice();
    unpy::NumPyTensor file;
    if (!unpy::LoadTensor(file, path.c_str(), device)) return false;
    // Only little-endian, C-order files are accepted, because the values are copied as bytes
    // without reordering.
    if (!file.isLittleEndian || file.isFortranOrder) return false;
    TensorShape shape;
    if (!ToTensorShape(file.shape, shape)) return false;
    CPUTensor tensor;
    if (!tensor.Create(device, shape, file.dataKind, PackingInfo(), 64)) return false;
    const uint64_t bytes = static_cast<uint64_t>(tensor.ElementCount()) *
                           static_cast<uint64_t>(StorageDataKindInfo::GetElementSize(file.dataKind));
    // The file must hold at least the bytes the shape needs; any extra bytes are ignored.
    if (bytes > file.data.Size()) return false;
    if (bytes != 0) std::memcpy(tensor.Data(), file.data.Data(), bytes);
    // out is assigned only on success, so a failed load leaves the caller's tensor as it was.
    out = std::move(tensor);
    return true;
}

void LoadTensors(InputTensors& tensors, const PathMap& files, const OnnxModel& model) {
    for (const auto& entry : files) {
        const auto rw = model.mRWTensorIndices.find(entry.first);
        if (rw == model.mRWTensorIndices.end()) continue;
        CPUTensor tensor;
        // A failed file is logged and skipped, and the import goes on without a tensor for it.
        if (!LoadNumPyTensor(entry.second, tensor)) {
            KV_LOGE << "Failed to load " << entry.first << " tensor from " << entry.second;
            continue;
        }
        // Assignment replaces a tensor already placed for this input, such as zeros from a shape.
        tensors[rw->second] = std::move(tensor);
    }
}

void LoadTensorLists(PredefinedTensors& tensors, const PathListMap& files, const OnnxModel& model) {
    for (const auto& entry : files) {
        const auto rw = model.mRWTensorIndices.find(entry.first);
        if (rw == model.mRWTensorIndices.end()) continue;
        std::vector<CPUTensor>& list = tensors[rw->second];
        for (const std::string& path : entry.second) {
            CPUTensor tensor;
            if (!LoadNumPyTensor(path, tensor)) {
                KV_LOGE << "Failed to load " << entry.first << " tensor from " << path;
                continue;
            }
            list.push_back(std::move(tensor));
        }
    }
}

// "[2, 3]", an open size as its symbol or "?".
std::string DeclaredShapeText(const dnn::DnnTensorParams& params, const OnnxModel::OpenSizes* open) {
    // Example: logicShape [1, 3, 224, 224] with axis 0 open under symbol "N" gives "[N, 3, 224,
    // 224]", and with an empty symbol gives "[?, 3, 224, 224]".
    std::string text = "[";
    for (int d = 0; d < params.logicShape.Size(); ++d) {
        std::string size = std::to_string(params.logicShape[d]);
        if (open != nullptr) {
            for (size_t k = 0; k < open->axes.size(); ++k) {
                if (open->axes[k] == d) size = open->symbols[k].empty() ? "?" : open->symbols[k];
            }
        }
        text += (d ? ", " : "") + size;
    }
    return text + "]";
}

std::string GivenShapeText(const CPUTensor& tensor) {
    std::string text = "[";
    for (int d = 0; d < tensor.Rank(); ++d) text += (d ? ", " : "") + std::to_string(tensor.Shape()[d]);
    return text + "]";
}

// A tensor given for a model input fixes only the sizes the file leaves
// open: its rank and every fixed size must be the file's. An input given
// none must not leave a size open other than the first (which is then 1).
Status CheckGivenInputs(const OnnxModel& model, const InputTensors& given) {
    for (const std::string& name : model.mModelInputNames) {
        const auto params = model.mModelInputParams.find(name);
        const auto index = model.mRWTensorIndices.find(name);
        // Inputs missing from either table are not checked here.
        if (params == model.mModelInputParams.end() || index == model.mRWTensorIndices.end()) continue;
        const auto openEntry = model.mModelInputOpenSizes.find(name);
        const OnnxModel::OpenSizes* open = openEntry == model.mModelInputOpenSizes.end() ? nullptr : &openEntry->second;
        const auto isOpen = [open](int axis) {
            return open != nullptr && std::find(open->axes.begin(), open->axes.end(), axis) != open->axes.end();
        };
        const dnn::DnnSizeLimitedArray<int, 8>& declared = params->second.logicShape;
        const auto tensor = given.find(index->second);
        if (tensor == given.end()) {
            // An open rank means the file gives no shape at all, so the input cannot be imported
            // without a tensor.
            if (open != nullptr && open->rank) {
                return KV_STATUS(StatusCodeDnnIllegalParams,
                                 "[ONNX] Input " << name
                                                 << " declares no shape: its tensor must be given to import it");
            }
            // The scan starts at size 1, so an open first size is the only one allowed without a
            // tensor.
            for (int d = 1; d < declared.Size(); ++d) {
                if (isOpen(d)) {
                    return KV_STATUS(StatusCodeDnnIllegalParams, "[ONNX] Input "
                                                                     << name << " leaves size " << d << " of "
                                                                     << DeclaredShapeText(params->second, open)
                                                                     << " open: its tensor must be given to import it");
                }
            }
            continue;
        }
        // An input of open rank takes any given shape.
        if (open != nullptr && open->rank) continue;
        // Example: declared [N, 3, 224, 224] accepts [4, 3, 224, 224]. It refuses [4, 3, 256,
        // 256], and it refuses any rank other than 4.
        bool fits = tensor->second.Rank() == declared.Size();
        for (int d = 0; fits && d < declared.Size(); ++d) {
            fits = isOpen(d) || tensor->second.Shape()[d] == declared[d];
        }
        if (!fits) {
            return KV_STATUS(StatusCodeDnnIllegalParams, "[ONNX] Input " << name << " is given the shape "
                                                                         << GivenShapeText(tensor->second)
                                                                         << ", but the model fixes it to "
                                                                         << DeclaredShapeText(params->second, open)
                                                                         << " (only its open sizes may be given)");
        }
    }
    return Status();
}

bool IsWeightedKind(int kind) {
    return kind == dnn::OperatorKindConv1D || kind == dnn::OperatorKindConv2D || kind == dnn::OperatorKindConv3D ||
           kind == dnn::OperatorKindFullyConnected || kind == dnn::OperatorKindGemm || kind == dnn::OperatorKindMatMul;
}

// The weights of the heavy operators, and every float weight that already
// carries quantisation parameters, become int8.
Status QuantizeWeights(dnn::DnnModel& model) {
    // Consumers counted from the operators themselves: the transforms of the
    // conversion do not keep the read-only operands' consumer sets.
    std::vector<std::vector<int>> consumers(model.readOnlyOperands.size());
    // Consumers of each read-only operand are gathered from every operator's weights list. Indices
    // that are not valid read-only operands are ignored.
    for (size_t k = 0; k < model.operators.size(); ++k) {
        for (const int w : model.operators[k].weights) {
            if (model.IsROOperandIndexValid(w)) consumers[static_cast<size_t>(w)].push_back(static_cast<int>(k));
        }
    }
    for (size_t i = 0; i < model.readOnlyOperands.size(); ++i) {
        dnn::DnnReadOnlyOperand& operand = model.readOnlyOperands[i];
        dnn::DnnTensorParams& params = operand.tensorParams;
        if (params.dataKind != StorageDataKindFloat16 && params.dataKind != StorageDataKindFloat32) continue;
        // A float weight that already carries quantisation parameters is quantised whatever its
        // consumers.
        if (params.isQuantized == 1) {
            if (!operand.QuantizeMe()) {
                return KV_STATUS(StatusCodeDnnFailure, "[ONNX] Failed to quantize read-only operands");
            }
            continue;
        }
        // Only a weight with exactly one consumer is changed; a shared weight stays float.
        if (consumers[i].size() != 1) continue;
        const int k = consumers[i].front();
        if (k < 0 || static_cast<size_t>(k) >= model.operators.size()) {
            return KV_STATUS(StatusCodeDnnOutOfBound, "[ONNX] Operator index out-of-bound");
        }
        const dnn::DnnOperator& op = model.operators[static_cast<size_t>(k)];
        if (!IsWeightedKind(op.kind)) continue;
        // With two weights, the second one is the bias and stays float.
        if (op.weights.size() == 2 && op.weights[1] == static_cast<int>(i)) continue; // the bias
        const int rank = params.logicShape.Size();
        if (rank == 0) continue;

        const bool isConv = op.kind == dnn::OperatorKindConv1D || op.kind == dnn::OperatorKindConv2D ||
                            op.kind == dnn::OperatorKindConv3D;
        const bool isMatMul = op.kind == dnn::OperatorKindMatMul;
        const char* const family = isConv ? "Conv" : (isMatMul ? "MatMul" : "Gemm");
        bool perAxis = false;
        int axis = params.quantParams.axis;
        int count = 1;
        if (isConv) {
            // Conv weights of rank 3 to 5 get one scale per size of axis 1. A rank-1 weight is
            // quantised per tensor, and any other rank is an error.
            if (rank >= 3 && rank <= 5) {
                perAxis = true;
                axis = 1;
                count = params.logicShape[1];
            } else if (rank != 1) {
                return KV_STATUS(StatusCodeDnnIllegalParams, "[ONNX] Illegal weight dimension in Conv");
            }
        } else if (isMatMul) {
            if (rank < 2) return KV_STATUS(StatusCodeDnnIllegalParams, "Illegal weight dimension in MatMul");
            perAxis = true;
            axis = -2;
            // Example: a MatMul weight [64, 128] gets 64 scales along axis -2.
            count = params.logicShape[rank - 2];
        } else {
            if (rank == 2) {
                perAxis = true;
                axis = -2;
                // For a rank-2 Gemm weight, axis -2 is axis 0, so count is the first size.
                count = params.logicShape[0];
            } else if (rank != 1) {
                return KV_STATUS(StatusCodeDnnIllegalParams, "Illegal weight dimension in Gemm");
            }
        }

        params.isQuantized = 1;
        params.quantParams.range.bitDepth = 8;
        params.quantParams.range.fullRange = 1;
        params.quantParams.axis = axis;
        params.quantParams.numScaleAndZeroPoints = count;
        // Per tensor, all elements go into inner with outer and axisSize at 1. A weight [10] gives
        // inner 10 and a single scale.
        int outer = 1, axisSize = 1, inner = 1;
        if (perAxis) {
            if (!params.GetQuantizePerAxisSizes(outer, axisSize, inner)) {
                return KV_STATUS(StatusCodeDnnIllegalParams, "[ONNX] Illegal params of " << family);
            }
        } else {
            const int64_t elements = params.ElementCount();
            if (elements < 0 || elements > INT32_MAX) {
                return KV_STATUS(StatusCodeDnnIllegalParams, "[ONNX] Illegal params of " << family);
            }
            inner = static_cast<int>(elements);
        }
        // A count below 1, for example from a size of 0, is refused before allocating. Scales take
        // one float each.
        if (count < 1 || !params.quantParams.scales.Create(static_cast<size_t>(count) * sizeof(float), 64)) {
            return KV_STATUS(StatusCodeDnnFailure, "[ONNX] Failed to allocate memory for scales");
        }
        // Zero points take one byte each, count in all.
        if (!params.quantParams.zeroPoints.Create(static_cast<size_t>(count), 64)) {
            return KV_STATUS(StatusCodeDnnFailure, "[ONNX] Failed to allocate memory for zeroPoints");
        }
        // The data are checked to cover the shape before scales are computed from them.
        if (!operand.HasEnoughData() ||
            !params.quantParams.ComputeScalesAndZeroPoints(operand.data, params.dataKind, outer, axisSize, inner)) {
            return KV_STATUS(StatusCodeDnnFailure, "[ONNX] Failed to compute scale and zeroPoints");
        }
        if (!operand.QuantizeMe()) return KV_STATUS(StatusCodeDnnFailure, "[ONNX] Failed to quantize weights");
    }
    return Status();
}

// Every fp32 weight left is stored as fp16 (round to nearest, ties to even).
Status StoreWeightsAsFp16(dnn::DnnModel& model) {
    for (dnn::DnnReadOnlyOperand& operand : model.readOnlyOperands) {
        dnn::DnnTensorParams& params = operand.tensorParams;
        // Only weights still Float32 at this point are converted.
        if (params.dataKind != StorageDataKindFloat32) continue;
        const int64_t count = params.ElementCount();
        // An empty weight is left as it is, and a negative count or missing data fails with a bare
        // status.
        if (count == 0) continue; // nothing to store
        if (count < 0 || !operand.data.HasData() || !operand.HasEnoughData()) return Status(StatusCodeDnnFailure);
        CPUStorage half;
        if (!half.Create(static_cast<size_t>(count) * sizeof(KvFloat::Float16), 64)) {
            return KV_STATUS(StatusCodeDnnFailure, "[ONNX] Failed to allocate Fp16 memory for read-only operand");
        }
        KvFloat::ConvertFloatToHalf(static_cast<const float*>(operand.data.Data()),
                                    static_cast<KvFloat::Float16*>(half.Data()), static_cast<size_t>(count));
        // The kind changes together with the storage, so the params keep describing the data.
        params.dataKind = StorageDataKindFloat16;
        operand.data = half;
    }
    return Status();
}

void StripNames(dnn::DnnModel& model) {
    // Names of model inputs and outputs are kept so callers can still address those operands;
    // invalid indices are ignored.
    std::vector<char> keep(model.readWriteOperands.size(), 0);
    for (const std::vector<int>* list : {&model.inputs, &model.outputs}) {
        for (const int index : *list) {
            if (model.IsRWOperandIndexValid(index)) keep[static_cast<size_t>(index)] = 1;
        }
    }
    for (dnn::DnnOperator& op : model.operators) op.name.clear();
    for (dnn::DnnReadOnlyOperand& operand : model.readOnlyOperands) operand.name.clear();
    for (size_t i = 0; i < model.readWriteOperands.size(); ++i) {
        if (!keep[i]) model.readWriteOperands[i].name.clear();
    }
}

Status OnnxToKovaImpl(const OnnxModel& onnxModel, dnn::DnnModel& model, OnnxConverter& converter,
                      const InputTensors& inputs, const PredefinedTensors& predefined,
                      const OnnxToKovaOptions& options) {
    // The converter's own items (the node it stopped at and why) stay in the
    // chain, ahead of this one.
    KV_RETURN_IF_ERROR(converter.Convert(onnxModel, model, inputs, predefined, options.quantize, options.dumpDot),
                       StatusCodeDnnIllegalParams, "[ONNX] Failed to convert ONNX model to Kova model");
    // The steps run in a fixed order: names are stripped after conversion, and int8 runs before
    // fp16. StoreWeightsAsFp16 therefore sees only the Float32 weights quantisation left.
    if (!options.keepNames) StripNames(model);
    if (options.int8Weights) {
        Status status = QuantizeWeights(model);
        if (!status.IsOk()) return status;
    }
    if (options.fp16Weights) {
        Status status = StoreWeightsAsFp16(model);
        if (!status.IsOk()) return status;
    }
    return Status();
}

// The stages every overload shares; `fill` turns the caller's descriptions
// into the two tensor maps once the model is prepared.
template<typename Fill>
Status Import(const std::string& path, dnn::DnnModel& model, const OnnxToKovaOptions& options, Fill fill,
              dnn::OnnxDataFiles* dataFiles = nullptr) {
    OnnxConverter converter(options.verbose);
    // The converter is built first because OnnxModel takes its mOpNumFixedInputs.
    OnnxModel onnxModel(options.verbose, converter.mOpNumFixedInputs);
    OnnxSimplifyOptions simplifyOptions;
    // Of the import options, only int7Range reaches the simplification passes.
    simplifyOptions.int7Range = options.int7Range;
    Status status = LoadOnnxModel(path, onnxModel, simplifyOptions);
    if (!status.IsOk()) return status;
    InputTensors inputs;
    PredefinedTensors predefined;
    // fill runs after loading because it needs the model's read-write indices and input
    // descriptions.
    status = fill(onnxModel, inputs, predefined);
    if (!status.IsOk()) return status;
    // Tensors are checked against the declared shapes before conversion sees them.
    status = CheckGivenInputs(onnxModel, inputs);
    if (!status.IsOk()) return status;
    status = OnnxToKovaImpl(onnxModel, model, converter, inputs, predefined, options);
    // The list of external data files is handed out only when the whole import succeeds.
    if (status.IsOk() && dataFiles) *dataFiles = onnxModel.mDataFilesRead;
    return status;
}

// Puts the caller's tensors in the places of the model inputs they name.
Status PlaceTensors(const OnnxModel& onnx, const TensorMap& tensors, const TensorListMap& predefinedTensors,
                    InputTensors& inputs, PredefinedTensors& predefined) {
    for (const auto& entry : tensors) {
        const auto rw = onnx.mRWTensorIndices.find(entry.first);
        // Tensors for names the model does not have as read-write operands are ignored.
        if (rw != onnx.mRWTensorIndices.end()) inputs[rw->second] = entry.second;
    }
    for (const auto& entry : predefinedTensors) {
        const auto rw = onnx.mRWTensorIndices.find(entry.first);
        if (rw != onnx.mRWTensorIndices.end()) predefined[rw->second] = entry.second;
    }
    return Status();
}

Status ImportForLoader(const std::string& path, dnn::DnnModel& model, const dnn::OnnxInputTensors& inputs,
                       const dnn::OnnxEnumeratedInputTensors& enumeratedInputs, const OnnxToKovaOptions& options,
                       dnn::OnnxDataFiles* dataFiles) {
    // Matches the entry-point form SetOnnxImporter takes, mapping the loader's given tensors by
    // name.
    return Import(
        path, model, options,
        [&](const OnnxModel& onnx, InputTensors& placed, PredefinedTensors& predefined) {
            return PlaceTensors(onnx, inputs, enumeratedInputs, placed, predefined);
        },
        dataFiles);
}

} // namespace

Status LoadOnnxModel(const std::string& path, OnnxModel& model, const OnnxSimplifyOptions& options) {
    onnx::ModelProto message;
    Status status = LoadAndSimplifyOnnxModelProto(path, message, options);
    if (!status.IsOk()) return status;
    const size_t slash = path.find_last_of('/');
    // The folder is empty when the path has no '/'; otherwise it is cut after the last '/' or
    // '\\'. Examples: "models/net.onnx" gives "models/", "net.onnx" gives "", and "a\\b/c.onnx"
    // gives "a\\b/".
    model.mModelDir = slash == std::string::npos ? std::string() : path.substr(0, path.find_last_of("/\\") + 1);
    // The parsed message is moved into the model.
    return model.Load(std::move(message));
}

Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const OnnxToKovaOptions& options) {
    // No tensors are given, so CheckGivenInputs refuses any input that leaves open a size other
    // than the first.
    return Import(path, model, options, [](const OnnxModel&, InputTensors&, PredefinedTensors&) { return Status(); });
}

Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const ShapeMap& shapes,
                  const OnnxToKovaOptions& options) {
    return Import(path, model, options, [&](const OnnxModel& onnx, InputTensors& inputs, PredefinedTensors&) {
        // Each named input gets a tensor of zeros of the given shape.
        return CreateZeroTensors(inputs, shapes, onnx);
    });
}

Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const PathMap& files,
                  const OnnxToKovaOptions& options) {
    return Import(path, model, options, [&](const OnnxModel& onnx, InputTensors& inputs, PredefinedTensors&) {
        // Load failures are only logged, so this fill always succeeds.
        LoadTensors(inputs, files, onnx);
        return Status();
    });
}

Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const ShapeMap& shapes,
                  const ShapeListMap& predefinedShapes, const OnnxToKovaOptions& options) {
    return Import(path, model, options,
                  [&](const OnnxModel& onnx, InputTensors& inputs, PredefinedTensors& predefined) {
                      // Any failure to create a tensor ends the import.
                      Status status = CreateZeroTensors(inputs, shapes, onnx);
                      if (!status.IsOk()) return status;
                      return CreateZeroTensors(predefined, predefinedShapes, onnx);
                  });
}

Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const ShapeMap& shapes, const PathMap& files,
                  const ShapeListMap& predefinedShapes, const PathListMap& predefinedFiles,
                  const OnnxToKovaOptions& options) {
    return Import(path, model, options,
                  [&](const OnnxModel& onnx, InputTensors& inputs, PredefinedTensors& predefined) {
                      // Zeros are made first, so a file given for the same input replaces them,
                      // and file tensors are appended after the zero tensors in each predefined
                      // list.
                      Status status = CreateZeroTensors(inputs, shapes, onnx);
                      if (!status.IsOk()) return status;
                      LoadTensors(inputs, files, onnx);
                      status = CreateZeroTensors(predefined, predefinedShapes, onnx);
                      if (!status.IsOk()) return status;
                      LoadTensorLists(predefined, predefinedFiles, onnx);
                      return Status();
                  });
}

Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const TensorMap& tensors,
                  const TensorListMap& predefinedTensors, const OnnxToKovaOptions& options) {
    return Import(path, model, options,
                  [&](const OnnxModel& onnx, InputTensors& inputs, PredefinedTensors& predefined) {
                      // The caller's tensors are placed by name as they are.
                      return PlaceTensors(onnx, tensors, predefinedTensors, inputs, predefined);
                  });
}

void InstallOnnxImporter() {
    // Registers ImportForLoader as dnn's ONNX importer.
    dnn::SetOnnxImporter(&ImportForLoader);
}

} // namespace onnxtokova
} // namespace kova
