/*
 * Runs the steps every converter shares. Convert calls the virtual steps in a fixed order.
 * SetInputOutputBase picks which node inputs become read-write operands and maps their names to
 * indices. AddOperands adds each weight to the model unless its name already has an index in the
 * map shared by one conversion, and AddOperator adds the operator and passes its pending shape
 * steps on with its index. In verbose mode the weights are written as NumPy files, together with
 * the scales and zero points of quantised ones.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxBase.h"

#include "Foundation/KvLogging.h"
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"

namespace kova {
namespace onnxtokova {

CvtOnnxBase::CvtOnnxBase(const Context& context, const std::string& opType, int numFixedInputs)
    : mpDnnModel(context.mpDnnModel), mpNode(context.mpNode), mpOnnxModel(context.mpOnnxModel),
      mpRWTensorIndices(context.mpRWTensorIndices), mpWeightIndices(context.mpWeightIndices),
      mLabel("Node[" + std::to_string(context.mNodeIndex) + "]_Op_" + opType), mpShapeSteps(context.mpShapeSteps),
      mNumFixedInputs(numFixedInputs),
      mVerbose(context.mVerbose) {
    mOperator.opStats.Reset();
}

bool CvtOnnxBase::Convert() {
    // SetInputOutput comes first because AddWeight may read the mapped inputs: the binary
    // converters take a weight only when the second input was not mapped.
    if (!SetInputOutput() || !ConvertParam() || !AddWeight()) return false;
    if (mVerbose) DumpOperands();
    // Weights are added before the operator so that mOperator.weights holds model indices when
    // AddOperator hands it to the model.
    if (!AddOperands()) return false;
    return AddOperator();
}

bool CvtOnnxBase::SetInputOutputBase(bool inputsRequired, std::vector<std::string> inputNames,
                                     std::vector<std::string> outputNames) {
    if (inputNames.empty()) {
        for (int i = 0; i < mpNode->input_size(); ++i) {
            const std::string& name = mpNode->input(i);
            // An input at a fixed position is kept even when it is empty or constant; a later
            // input is kept only when it names a run-time tensor. With 1 fixed input, Add(x, c)
            // with a constant c maps one input and Add(x, y) maps two.
            if (i < mNumFixedInputs || (!name.empty() && !mpOnnxModel->GetReadOnlyOperand(name))) {
                inputNames.push_back(name);
            }
        }
    }
    if (outputNames.empty()) outputNames.assign(mpNode->output().begin(), mpNode->output().end());
    // Skipping the mapping matters because RWTensorNameToIndices refuses an empty list.
    if (!inputNames.empty() || inputsRequired) {
        if (!RWTensorNameToIndices(mOperator.inputs, inputNames, *mpRWTensorIndices, "input")) return false;
    }
    return RWTensorNameToIndices(mOperator.outputs, outputNames, *mpRWTensorIndices, "output");
}

bool CvtOnnxBase::RWTensorNameToIndices(std::vector<int>& indices, const std::vector<std::string>& names,
                                        const std::map<std::string, int>& nameToIndex, const std::string& kind) {
    // The list is sized first, so on failure it is left partly filled.
    indices.resize(names.size());
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    Number of " << kind << " tensor: " << names.size();
    }
    if (names.empty()) {
        KV_LOGE << "    Number of " << kind << " tensor should be > 0";
        return false;
    }
    if (mVerbose) KV_LOGV << "    {";
    for (size_t i = 0; i < names.size(); ++i) {
        auto it = nameToIndex.find(names[i]);
        if (it == nameToIndex.end()) {
            KV_LOGE << "Tensor: " << names[i] << " not found";
            return false;
        }
        indices[i] = it->second;
        if (mVerbose) KV_LOGV << "        idx = " << it->second << ", name = " << names[i];
    }
    if (mVerbose) KV_LOGV << "    }";
    return true;
}

bool CvtOnnxBase::SetOneInputOneOutput() {
    // The capture-free lambda converts to the plain function pointer that SetInputsAndOneOutput
    // takes.
    return SetInputsAndOneOutput(
        true, [](size_t n) { return n == 1; }, "== 1");
}

bool CvtOnnxBase::SetInputsAndOneOutput(bool inputsRequired, bool (*inputsOk)(size_t count), const char* inputRule) {
    if (!SetInputOutputBase(inputsRequired, {}, {})) return false;
    if (!inputsOk(mOperator.inputs.size())) {
        KV_LOGE << mLabel << ": Number of input tensors MUST " << inputRule;
        return false;
    }
    if (mOperator.outputs.size() != 1) {
        KV_LOGE << mLabel << ": Number of output tensors MUST == 1";
        return false;
    }
    return true;
}

bool CvtOnnxBase::AddOperands() {
    // Cleared so that each call rebuilds the list from mWeights alone.
    mOperator.weights.clear();
    for (size_t i = 0; i < mWeights.size(); ++i) {
        const dnn::DnnReadOnlyOperand& weight = mWeights[i];
        // A constant used by several nodes is added once; later operators reuse its index, in the
        // order of mWeights.
        auto known = mpWeightIndices->find(weight.name);
        if (known != mpWeightIndices->end()) {
            mOperator.weights.push_back(known->second);
            continue;
        }
        const int index = mpDnnModel->AddOperand(weight);
        if (index < 0) {
            KV_LOGE << mLabel << ": Failed to add weight, index = " << i;
            return false;
        }
        mOperator.weights.push_back(index);
        (*mpWeightIndices)[weight.name] = index;
    }
    return true;
}

bool CvtOnnxBase::AddOperator() {
    mOperator.name = mpNode->name();
    const int index = mpDnnModel->AddOperator(mOperator);
    if (index < 0) {
        KV_LOGE << mLabel << ": Failed to add operator";
        return false;
    }
    // Each step is recorded with this operator's index and the local list is emptied, so no step
    // is handed over twice.
    for (ShapeStep& step : mShapeSteps) mpShapeSteps->push_back({index, std::move(step)});
    mShapeSteps.clear();
    return true;
}

bool CvtOnnxBase::AfterShapes(ShapeStep step) {
    if (mpShapeSteps == nullptr) {
        KV_LOGE << mLabel << ": needs the shapes of the conversion, converted on its own";
        return false;
    }
    mShapeSteps.push_back(std::move(step));
    return true;
}

bool CvtOnnxBase::DumpOperands() {
    for (size_t i = 0; i < mWeights.size(); ++i) {
        const dnn::DnnReadOnlyOperand& weight = mWeights[i];
        const dnn::DnnTensorParams& params = weight.tensorParams;
        const std::string base = mLabel + "_weight[" + std::to_string(i) + "]";
        // Only values that fill the shape are written: the writer reads
        // element count x element size bytes.
        const bool hasValues = weight.data.HasData() && weight.HasEnoughData();
        if (!hasValues ||
            !SaveDataToNumPyFile(base, weight.data.Data(), params.logicShape.Size(), params.logicShape.Data(),
                                 static_cast<EStorageDataKind>(params.dataKind))) {
            KV_LOGW << ": Failed to save " << base;
        }
        if (!params.isQuantized) continue;
        const dnn::DnnQuantParams& quant = params.quantParams;
        const int count = quant.numScaleAndZeroPoints;
        // Scales are 4-byte floats and zero points are single bytes: a count of 3 needs 12 bytes
        // and 3 bytes.
        const bool hasScales = count >= 1 && quant.scales.Size() >= static_cast<size_t>(count) * 4;
        const bool hasZeroPoints = count >= 1 && quant.zeroPoints.Size() >= static_cast<size_t>(count);
        const std::string scales = base + "_scales";
        if (!hasScales || !SaveDataToNumPyFile(scales, quant.ScalesData(), 1, &count, StorageDataKindFloat32)) {
            KV_LOGW << ": Failed to save " << scales;
        }
        const std::string zeroPoints = base + "_zeroPoints";
        if (!hasZeroPoints ||
            !SaveDataToNumPyFile(zeroPoints, quant.ZeroPointsData(), 1, &count, StorageDataKindInt8)) {
            KV_LOGW << ": Failed to save " << zeroPoints;
        }
    }
    // Save failures are only warnings; the conversion goes on.
    return true;
}

bool CvtOnnxBase::SaveDataToNumPyFile(const std::string& name, const void* data, int rank, const int* sizes,
                                      EStorageDataKind dataKind) {
    // Rank 0 is accepted, but sizes must still be non-null.
    if (name.empty() || rank < 0 || !sizes || !data) return false;
    const std::vector<int> shape(sizes, sizes + rank);
    return unpy::SaveTensor(data, (name + ".npy").c_str(), rank, shape.data(), nullptr, dataKind);
}

} // namespace onnxtokova
} // namespace kova
