/*
 * Runs a CoreML model as a single operator. Compile takes the OpCoreml custom op, copies its model
 * path and shape table, and loads the model. Execute wraps each input tensor's memory as a
 * multi-array keyed by operand name and runs a prediction. It then resizes each output tensor to
 * the predicted or enumerated shape and copies the 4-byte elements back. When there is one input,
 * the index of its matching enumerated shape selects, by position, the shapes used for the
 * outputs.
 */
#include "DNN/Device/Vendor/Apple/CoreML/KerCoreml.h"

#include <cstring>
#include <vector>

#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace dnn {

namespace {

// The position of the first enumerated shape equal to the tensor's shape;
// `index` unchanged when none is.
void FindEnumeratedShape(const std::vector<OpCoreml::Shape>& shapes, const TensorShape& shape, int& index) {
    // The first match wins. For listed shapes [1,3,224,224] and [1,3,256,256] and a tensor of
    // 1x3x256x256, index becomes 1.
    for (size_t i = 0; i < shapes.size(); ++i) {
        const OpCoreml::Shape& listed = shapes[i];
        if (listed.Size() != shape.Size()) continue;
        bool same = true;
        for (int d = 0; d < shape.Size() && same; ++d) same = listed[d] == shape[d];
        if (same) {
            index = static_cast<int>(i);
            return;
        }
    }
}

// Product of the sizes: an empty list gives 1, and any size of 0 gives 0.
int64_t CoremlElementCount(const std::vector<int64_t>& sizes) {
    int64_t count = 1;
    for (const int64_t size : sizes) count *= size;
    return count;
}

} // namespace

void KerCoreml::Register(DnnDevice<DnnDeviceKindCPU>& device) {
    // Registered once, for NCHW on the CPU with any data kind.
    device.RegisterKernel<KerCoreml>(DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindAny));
}

bool KerCoreml::Compile(const DnnOperandsRef&, const DnnCompilationOptions&) {
    // Operators whose custom op is not an OpCoreml fail compilation.
    const auto* coreml = dynamic_cast<const OpCoreml*>(Operator().customOp.Get());
    if (coreml == nullptr) return false;
    mModelPath = coreml->modelPath;
    mShapeTable = coreml->shapeTable;
    std::string error;
    // A load failure leaves mpModel null, which Execute also rejects.
    mpModel = ucml::Platform().LoadModel(mModelPath, &error);
    if (!mpModel) {
        KV_LOGE << "[CoreML] Failed to load CoreML model: " << error;
        return false;
    }
    return true;
}

bool KerCoreml::Execute(DnnWorkspace& workspace) const {
    if (!mpModel) return false;
    const DnnOperator& op = Operator();
    const std::vector<DnnReadWriteOperand>& operands = workspace.ReadWriteOperands();
    ucml::CoremlFeatureMap features;
    // Stays -1 unless a single input matches an enumerated shape; at -1 each output takes the
    // predicted array's shape.
    int shapeIndex = -1;

    for (const int index : op.inputs) {
        // An out-of-range operand index fails the run instead of reading past the operand list.
        if (index < 0 || static_cast<size_t>(index) >= operands.size()) return false;
        CPUTensor& tensor = workspace.CpuTensorB(index);
        if (!tensor.IsCreated() || tensor.Data() == nullptr) return false;
        const std::string& name = operands[static_cast<size_t>(index)].name;
        std::vector<int64_t> sizes, strides;
        for (int d = 0; d < tensor.Rank(); ++d) {
            sizes.push_back(tensor.Shape()[d]);
            strides.push_back(tensor.Strides()[d]);
        }
        // The shape table is consulted only for a single-input operator.
        if (op.inputs.size() == 1 && !mShapeTable.empty()) {
            auto listed = mShapeTable.find(name);
            // Left out of the inputs: the prediction then says what is missing.
            if (listed == mShapeTable.end()) continue;
            // Listed shapes hold at most MaxSize values, so a tensor of higher rank can never
            // match and is not searched.
            if (!listed->second.empty() && tensor.Rank() <= OpCoreml::Shape::MaxSize) {
                FindEnumeratedShape(listed->second, tensor.Shape(), shapeIndex);
            }
        }
        // Only s32 and f32 inputs can be passed; any other kind fails the run.
        ucml::ECoremlArrayDataType dataType;
        if (tensor.DataKind() == StorageDataKindInt32) {
            dataType = ucml::CoremlArrayDataTypeInt32;
        } else if (tensor.DataKind() == StorageDataKindFloat32) {
            dataType = ucml::CoremlArrayDataTypeFloat32;
        } else {
            return false;
        }
        std::string error;
        // Over the workspace's memory, which the workspace keeps owning.
        ucml::CoremlMultiArrayPtr array =
            ucml::Platform().MakeMultiArray(tensor.Data(), sizes, dataType, strides, &error);
        if (!array) {
            KV_LOGE << "[CoreML] Failed to construct CoreML input for operand #" << index << ": " << error;
            return false;
        }
        // Inputs are keyed by operand name, so two inputs with the same name keep only the later
        // array.
        features[name] = array;
    }

    std::string error;
    std::unique_ptr<ucml::ICoremlFeatureProvider> provider = ucml::Platform().MakeFeatureProvider(features, &error);
    std::unique_ptr<ucml::ICoremlFeatureProvider> predicted;
    // If the provider could not be built, predicted stays null and both failures share the error
    // path below.
    if (provider) predicted = mpModel->Predict(*provider, &error);
    if (!predicted) {
        KV_LOGE << "[CoreML] Failed to construct CoreML inputs: " << error;
        return false;
    }

    for (const int index : op.outputs) {
        if (index < 0 || static_cast<size_t>(index) >= operands.size()) return false;
        const std::string name = operands[static_cast<size_t>(index)].name;
        ucml::CoremlMultiArrayPtr array = predicted->MultiArrayFor(name);
        if (!array) return false;
        // The output must already exist, since its rank decides how many trailing predicted sizes
        // are kept.
        const CPUTensor& before = workspace.CpuTensorB(index);
        if (!before.IsCreated()) return false;
        const std::vector<int64_t>& result = array->Shape();
        const int arrayRank = static_cast<int>(result.size());
        const int rank = before.Rank();
        // The model may add leading axes. For a predicted [1,1,10,20] and a rank-2 tensor, the
        // trailing {10,20} are kept.
        if (rank > arrayRank) return false;

        DnnSizeLimitedArray<int, 8> shape;
        auto listed = mShapeTable.find(name);
        if (shapeIndex >= 0 && listed != mShapeTable.end()) {
            // The lists pair up by position; a shorter list has no shape for
            // this input's.
            if (static_cast<size_t>(shapeIndex) >= listed->second.size()) return false;
            shape = listed->second[static_cast<size_t>(shapeIndex)];
            std::vector<int64_t> sizes(shape.begin(), shape.end());
            // The listed shape only reinterprets the prediction: a listed [2,5] against a
            // predicted [1,10] passes, since both hold 10 elements.
            if (CoremlElementCount(sizes) != CoremlElementCount(result)) return false;
        } else {
            for (int d = arrayRank - rank; d < arrayRank; ++d)
                shape.PushBack(static_cast<int>(result[static_cast<size_t>(d)]));
        }
        // Resizes the workspace tensor to the chosen shape before anything is copied.
        if (!workspace.ReshapeImpl(static_cast<uint64_t>(index), shape)) return false;

        // Fetched again after the reshape, so the count and data pointer reflect the new shape
        // rather than what `before` saw.
        CPUTensor& tensor = workspace.CpuTensorB(index);
        const int64_t count = tensor.ElementCount();
        // The array is read as densely packed: it must hold what is copied
        // (leading sizes of 0 leave trailing sizes without elements), and the
        // tensor must be a dense 4-byte one holding its shape.
        if (count > CoremlElementCount(result) || StorageDataKindInfo::GetElementSize(tensor.DataKind()) != 4 ||
            !workspace.CpuTensorHoldsItsShape(static_cast<uint64_t>(index))) {
            return false;
        }
        // An empty output has nothing to copy, and its pointers may be null.
        if (count == 0) continue;
        if (tensor.Data() == nullptr || array->DataPointer() == nullptr) return false;
        // Copies count times 4 bytes; for a 10x20 f32 output that is 800 bytes.
        std::memcpy(tensor.Data(), array->DataPointer(), static_cast<size_t>(count) * 4);
    }
    return true;
}

} // namespace dnn
} // namespace kova
