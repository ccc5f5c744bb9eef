/*
 * Fills a CumSum record from the optional "exclusive" and "reverse" attributes and from the axis
 * input. A constant axis initialiser is read into the record, while a named run-time axis only
 * sets useDynamicAxis.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxCumSum.h"

#include <cstring>

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

bool CvtOnnxCumSum::ConvertParam() {
    dnn::DnnOpCumSumParams& params = mOperator.params.CumSumParams;
    OnnxAttribute attributes(*mpNode);
    int exclusive = 0;
    int reverse = 0;
    if (!GetOptionalAttribute(attributes, exclusive, "exclusive")) return false;
    if (!GetOptionalAttribute(attributes, reverse, "reverse")) return false;
    params.exclusive = static_cast<uint16_t>(exclusive);
    params.reverse = static_cast<uint16_t>(reverse);
    if (mVerbose) {
        KV_LOGV << "    exclusive = " << exclusive;
        KV_LOGV << "    reverse = " << reverse;
    }
    // The count is checked after the attributes, so attribute errors are reported first.
    if (mpNode->input_size() != 2) {
        KV_LOGE << mLabel << ": Number of ONNX input should be 2, rather than: " << mpNode->input_size();
        return false;
    }
    params.useDynamicAxis = 0;
    const dnn::DnnReadOnlyOperand* axis = mpOnnxModel->GetReadOnlyOperand(mpNode->input(1));
    if (!axis) {
        // An empty name is how ONNX marks an omitted input, and this axis cannot be omitted.
        if (mpNode->input(1).empty()) {
            KV_LOGE << mLabel << ": the axis input is required";
            return false;
        }
        params.useDynamicAxis = 1;
        return true;
    }
    const int kind = axis->tensorParams.dataKind;
    const size_t size = kind == StorageDataKindInt64 ? sizeof(int64_t) : sizeof(int32_t);
    // Only int32 and int64 are accepted; size, worked out just above, is then 8 or 4 bytes.
    if (kind != StorageDataKindInt64 && kind != StorageDataKindInt32) return false;
    if (!axis->data.HasData() || axis->data.Size() < size) return false;
    int64_t value = 0;
    if (kind == StorageDataKindInt64) {
        std::memcpy(&value, axis->data.Data(), sizeof(int64_t));
    } else {
        int32_t narrow = 0;
        std::memcpy(&narrow, axis->data.Data(), sizeof(int32_t));
        // An int32 axis is widened before the range check.
        value = narrow;
    }
    if (value < -8 || value >= 8) {
        KV_LOGE << mLabel << ": axis MUST in [-8, 8)";
        return false;
    }
    params.axis = static_cast<int>(value);
    return true;
}

} // namespace onnxtokova
} // namespace kova
