/*
 * Cast reads its "to" element type, turns it into a storage data kind through TargetOf and stores
 * that in the Cast record, refusing a missing or unmapped type with an ERROR line; Where only sets
 * up inputs, accepting exactly three.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxUnary.h"

#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

// Only these ten element types have a target; BOOL, DOUBLE, STRING and any other value reach
// default, which returns false and leaves dataKind unchanged.
bool CvtOnnxCast::TargetOf(int onnxType, int& dataKind) {
    switch (onnxType) {
    case onnx::TensorProto::FLOAT: dataKind = StorageDataKindFloat32; return true;
    case onnx::TensorProto::UINT8: dataKind = StorageDataKindUInt8; return true;
    case onnx::TensorProto::INT8: dataKind = StorageDataKindInt8; return true;
    case onnx::TensorProto::UINT16: dataKind = StorageDataKindUInt16; return true;
    case onnx::TensorProto::INT16: dataKind = StorageDataKindInt16; return true;
    case onnx::TensorProto::INT32: dataKind = StorageDataKindInt32; return true;
    case onnx::TensorProto::INT64: dataKind = StorageDataKindInt64; return true;
    case onnx::TensorProto::FLOAT16: dataKind = StorageDataKindFloat16; return true;
    case onnx::TensorProto::UINT32: dataKind = StorageDataKindUInt32; return true;
    case onnx::TensorProto::UINT64: dataKind = StorageDataKindUInt64; return true;
    default: return false;
    }
}

bool CvtOnnxCast::ConvertParam() {
    OnnxAttribute attributes(*mpNode);
    // ONNX element types are never negative, so a -1 still here after the optional read means "to"
    // was absent; an explicit to = -1 is reported the same way.
    int to = -1;
    if (!GetOptionalAttribute(attributes, to, "to")) return false;
    if (to == -1) {
        KV_LOGE << mLabel << ": Missing attribute";
        return false;
    }
    int dataKind = -1;
    if (!TargetOf(to, dataKind)) {
        KV_LOGE << mLabel << ": Unsupported casting to " << to;
        return false;
    }
    mOperator.params.CastParams.toDataKind = dataKind;
    return true;
}

bool CvtOnnxWhere::SetInputOutput() {
    return SetInputsAndOneOutput(
        true, [](size_t n) { return n == 3; }, "== 3");
}

} // namespace onnxtokova
} // namespace kova
