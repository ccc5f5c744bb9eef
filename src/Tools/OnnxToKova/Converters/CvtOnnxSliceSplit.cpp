/*
 * Converts ONNX Slice and Split nodes. From opset 10 Slice takes starts, ends, axes and steps as
 * inputs. ConvertParam flags the run-time ones, and AddWeight later reads the constant ones into
 * the record through Flag and List, so AddWeight depends on the flags set by ConvertParam. Before
 * opset 10 those lists are attributes, and Slice values past 32 bits saturate through Narrow.
 * Split turns its sizes into cumulative split points; for more than 8 sizes it instead adds a
 * Const operator that feeds the sizes in as an extra input.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxSliceSplit.h"

#include <cstring>
#include <limits>
#include <sstream>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {

// Prints e.g. (0,2,-1), with no spaces, for the verbose listings.
std::ostream& operator<<(std::ostream& os, const SizeLimitedArray<long long, int, 8>& values) {
    os << "(";
    for (int i = 0; i < values.Size(); ++i) os << (i ? "," : "") << values[i];
    return os << ")";
}

namespace onnxtokova {

namespace {

// Open ends (INT64_MAX) and other values past 32 bits saturate.
int Narrow(long long value) {
    // E.g. INT64_MAX becomes 2147483647, and -2^40 becomes INT_MIN.
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace

// Positions 1 to 3 map to starts, ends and axes; every other position falls to steps. The callers
// pass positions 1 to n-1, with n at most 5.
uint8_t& CvtOnnxSlice::Flag(int input) {
    switch (input) {
    case 1: return Params().startsIsInput;
    case 2: return Params().endsIsInput;
    case 3: return Params().axesIsInput;
    default: return Params().stepsIsInput;
    }
}

// Uses the same position mapping as Flag, but for the lists.
dnn::DnnSizeLimitedArray<int, 8>& CvtOnnxSlice::List(int input) {
    switch (input) {
    case 1: return Params().starts;
    case 2: return Params().ends;
    case 3: return Params().axes;
    default: return Params().steps;
    }
}

bool CvtOnnxSlice::SetInputOutput() {
    if (!SetInputOutputBase(true, {}, {})) return false;
    const int n = mpNode->input_size();
    // Opset 10 allows the data plus up to four optional lists; earlier opsets carry the lists as
    // attributes.
    if (mpOnnxModel->GetOpsetVersion() >= 10) {
        if (n < 1 || n > 5) {
            KV_LOGE << mLabel << ": Number of input tensors MUST in [1, 5]";
            return false;
        }
    } else if (n != 1) {
        KV_LOGE << mLabel << ": Number of input tensors MUST == 1";
        return false;
    }
    if (mOperator.outputs.size() != 1) {
        KV_LOGE << mLabel << ": Number of output tensors MUST == 1";
        return false;
    }
    return true;
}

// An absent optional attribute leaves list untouched and succeeds. A present attribute must be
// non-empty and at most 8 long, and each of its values is saturated to int.
bool CvtOnnxSlice::ReadAttribute(const char* name, bool required, dnn::DnnSizeLimitedArray<int, 8>& list) {
    const OnnxAttribute attributes(*mpNode);
    if (!attributes.At(name)) {
        if (!required) return true;
        KV_LOGE << mLabel << ": MUST have attribute: " << name;
        return false;
    }
    std::vector<long long> values;
    if (!attributes.Get(values, name).IsOk()) return false;
    if (values.empty()) {
        KV_LOGE << mLabel << ": Empty " << name;
        return false;
    }
    if (values.size() > 8) {
        KV_LOGE << mLabel << ": " << name << " has " << values.size() << " values, at most 8 are supported";
        return false;
    }
    // This copy is only used for the verbose listing.
    const SizeLimitedArray<long long, int, 8> read(static_cast<int>(values.size()), values.data());
    if (mVerbose) {
        std::ostringstream listing;
        listing << "    " << name << " = " << read;
        KV_LOGV << " ";
        KV_LOGV << listing.str();
    }
    list.Clear();
    for (long long v : values) list.PushBack(Narrow(v));
    return true;
}

bool CvtOnnxSlice::ConvertParam() {
    dnn::DnnOpSliceParams& params = Params();
    // All flags start at 0, so a position the node does not supply counts as not being an input.
    params.startsIsInput = params.endsIsInput = params.axesIsInput = params.stepsIsInput = 0;
    const int n = mpNode->input_size();
    if (mpOnnxModel->GetOpsetVersion() >= 10) {
        // A list is an input of the operator unless it is constant; one left
        // out by an empty name is absent, as ONNX defines it (no flag, no
        // list), so the flags line up with the mapped inputs.
        for (int i = 1; i < n; ++i) {
            const std::string& name = mpNode->input(i);
            // Example: inputs (x, "", c, r) with c constant and r computed give starts 0 (left
            // out), ends 0 (constant) and axes 1.
            Flag(i) = !name.empty() && !mpOnnxModel->GetReadOnlyOperand(name) ? 1 : 0;
        }
        // Mode 1 is set even when every list is constant.
        mOperator.shapeCalcMode = dnn::ShapeCalculationModeDynamic1;
        return true;
    }
    // Before opset 10 axes is optional and starts and ends are required; steps stays empty.
    if (!ReadAttribute("axes", false, params.axes) || !ReadAttribute("starts", true, params.starts) ||
        !ReadAttribute("ends", true, params.ends)) {
        return false;
    }
    params.steps.Clear();
    FillDefaultAxes();
    mOperator.shapeCalcMode = dnn::ShapeCalculationModeStatic;
    return true;
}

void CvtOnnxSlice::FillDefaultAxes() {
    // Without axes ONNX slices the first len(starts) axes, where the
    // operator would ask for one start per axis of the input.
    dnn::DnnOpSliceParams& params = Params();
    // A run-time starts input leaves its count unknown, so no axes can be made. E.g. starts (0,2)
    // fill axes (0,1).
    if (params.axesIsInput || !params.axes.Empty() || params.startsIsInput) return;
    for (int i = 0; i < params.starts.Size(); ++i) params.axes.PushBack(i);
}

// Reads each constant list, skipping flagged and left-out positions, into its record list. It must
// run after ConvertParam, whose flags decide which positions are skipped.
bool CvtOnnxSlice::AddWeight() {
    const int n = mpNode->input_size();
    if (n < 2) return true;
    for (int i = 1; i < n; ++i) {
        const std::string& name = mpNode->input(i);
        if (Flag(i) || name.empty()) continue;
        if (mVerbose) KV_LOGI << "Slice_input[" << i << "] = " << name;
        const dnn::DnnReadOnlyOperand* constant = mpOnnxModel->GetReadOnlyOperand(name);
        if (!constant) {
            KV_LOGE << mLabel << ": Cannot find weight: " << name;
            return false;
        }
        const int kind = constant->tensorParams.dataKind;
        const size_t elementSize = kind == StorageDataKindInt64 ? 8 : kind == StorageDataKindInt32 ? 4 : 0;
        if (elementSize == 0) {
            KV_LOGE << mLabel << ": " << name << " must be int32 or int64, rather than data kind " << kind;
            return false;
        }
        // The count comes from the byte size, not the shape: e.g. 24 bytes of int64 give 3 values,
        // and 24 bytes of int32 give 6.
        const size_t count = constant->data.HasData() ? constant->data.Size() / elementSize : 0;
        if (count > 8) {
            KV_LOGE << mLabel << ": " << name << " has " << count << " values, at most 8 are supported";
            return false;
        }
        dnn::DnnSizeLimitedArray<int, 8>& list = List(i);
        list.Clear();
        const unsigned char* bytes = static_cast<const unsigned char*>(constant->data.Data());
        for (size_t k = 0; k < count; ++k) {
            long long value = 0;
            if (elementSize == 8) {
                int64_t v;
                std::memcpy(&v, bytes + k * 8, 8);
                value = v;
            } else {
                int32_t v;
                std::memcpy(&v, bytes + k * 4, 4);
                value = v;
            }
            list.PushBack(Narrow(value));
        }
    }
    // Runs the axes fill again, now that constant starts are known.
    FillDefaultAxes();
    return true;
}

CvtOnnxSplit::CvtOnnxSplit(const Context& context) : CvtOnnxBase(context, kOpType, kNumFixedInputs) {
    mOperator.kind = dnn::OperatorKindSplit;
    mOperator.inLayouts.assign(1, dnn::DnnPhyscLayout());
    mOperator.outLayouts.assign(1, dnn::DnnPhyscLayout());
    mOperator.physcLayout = dnn::DnnPhyscLayout();
}

bool CvtOnnxSplit::SetInputOutput() {
    if (!SetInputOutputBase(true, {}, {})) return false;
    if (mOperator.inputs.size() != 1 && mOperator.inputs.size() != 2) {
        KV_LOGE << mLabel << ": Number of input tensors MUST be 1 or 2";
        return false;
    }
    return true;
}

bool CvtOnnxSplit::ConvertParam() {
    // The axis defaults to 0; the range check below tests the raw value.
    int axis = 0;
    const OnnxAttribute attributes(*mpNode);
    if (!GetOptionalAttribute(attributes, axis, "axis")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    axis = " << axis;
    }
    if (axis < -8 || axis >= 8) {
        KV_LOGE << mLabel << ": axis MUST in [-" << 8 << ", " << 8 << ")";
        return false;
    }
    dnn::DnnOpSplitParams& params = mOperator.params.SplitParams;
    params.axis = axis;

    std::vector<int64_t> sizes;
    // The second input is looked at only when the node has exactly two inputs. The split attribute
    // is checked first and takes precedence.
    const dnn::DnnReadOnlyOperand* constant =
        mpNode->input_size() == 2 ? mpOnnxModel->GetReadOnlyOperand(mpNode->input(1)) : nullptr;
    if (attributes.At("split")) {
        std::vector<long long> values;
        if (!attributes.Get(values, "split").IsOk()) return false;
        sizes.assign(values.begin(), values.end());
    } else if (constant) {
        if (constant->tensorParams.dataKind != StorageDataKindInt64) {
            KV_LOGE << mLabel << ": split MUST have type Int64";
            return false;
        }
        const int64_t count = constant->tensorParams.ElementCount();
        // The count comes from the shape: the bytes must hold that many.
        if (count < 0 || !constant->data.HasData() || constant->data.Size() < static_cast<uint64_t>(count) * 8) {
            KV_LOGE << mLabel << ": split holds fewer values than its shape";
            return false;
        }
        const unsigned char* bytes = static_cast<const unsigned char*>(constant->data.Data());
        for (int64_t k = 0; k < count; ++k) {
            int64_t v;
            std::memcpy(&v, bytes + k * 8, 8);
            sizes.push_back(v);
        }
    } else {
        // With no attribute and no constant list, the sizes are left to run time, with mode 1.
        mOperator.shapeCalcMode = dnn::ShapeCalculationModeDynamic1;
        return true;
    }

    if (sizes.empty()) {
        KV_LOGE << mLabel << ": illegal number of splits";
        return false;
    }
    // One size per output, none negative, and every running sum a 32-bit
    // split point: sizes the record cannot hold are refused, not wrapped.
    if (sizes.size() != static_cast<size_t>(mpNode->output_size())) {
        KV_LOGE << mLabel << ": split has " << sizes.size() << " sizes for " << mpNode->output_size() << " outputs";
        return false;
    }
    // Example: sizes (2,3,5) give a total of 10. A size that would push the total past 2147483647
    // is refused.
    int64_t total = 0;
    for (int64_t size : sizes) {
        if (size < 0 || size > std::numeric_limits<int32_t>::max() - total) {
            KV_LOGE << mLabel << ": split sizes must not be negative and must add up to at most "
                    << std::numeric_limits<int32_t>::max();
            return false;
        }
        total += size;
    }
    mSizesTotal = total;
    // The record holds at most 8 entries. Nine or more sizes go through AddSizesOperator, and
    // splitPoints is not filled.
    if (sizes.size() > 8) return AddSizesOperator(sizes);
    params.splitPoints.Clear();
    int64_t sum = 0;
    // Example: sizes (2,3,5) give split points (2,5); the last size is what remains of the axis.
    for (size_t k = 0; k + 1 < sizes.size(); ++k) {
        sum += sizes[k];
        params.splitPoints.PushBack(static_cast<int>(sum));
    }
    return true;
}

// Builds a 1-D int64 read-only operand holding the sizes and a read-write operand with producer -1
// to receive them. A Const operator links the two. The read-write operand is appended to this
// operator's inputs, and mode 1 is set. Each name carries the index that its Add call returned.
bool CvtOnnxSplit::AddSizesOperator(const std::vector<int64_t>& sizes) {
    dnn::DnnReadOnlyOperand values;
    values.tensorParams.dataKind = StorageDataKindInt64;
    values.tensorParams.logicShape = {static_cast<int>(sizes.size())};
    const size_t bytes = sizes.size() * sizeof(int64_t);
    if (!values.data.Create(bytes, 64)) {
        KV_LOGE << " DnnReadOnlyOperand Create failed, data out of memory";
        return false;
    }
    std::memcpy(values.data.Data(), sizes.data(), bytes);
    const int valuesIndex = mpDnnModel->AddOperand(values);
    if (valuesIndex < 0) return false;
    mpDnnModel->readOnlyOperands[valuesIndex].name = "_weight" + std::to_string(valuesIndex);

    dnn::DnnReadWriteOperand output;
    output.tensorParams.dataKind = StorageDataKindInt64;
    output.producer = -1;
    const int outputIndex = mpDnnModel->AddOperand(output);
    if (outputIndex < 0) return false;
    mpDnnModel->readWriteOperands[outputIndex].name = "_output" + std::to_string(outputIndex);

    dnn::DnnOperator constOp;
    constOp.kind = dnn::OperatorKindConst;
    constOp.params.ConstParams.dstDataKind = StorageDataKindInt64;
    constOp.weights = {valuesIndex};
    constOp.outputs = {outputIndex};
    mOperator.inputs.push_back(outputIndex);
    const int opIndex = mpDnnModel->AddOperator(constOp);
    if (opIndex < 0) return false;
    mpDnnModel->operators[opIndex].name = "_splitPoint" + std::to_string(opIndex);
    mOperator.shapeCalcMode = dnn::ShapeCalculationModeDynamic1;
    return true;
}

} // namespace onnxtokova
} // namespace kova
