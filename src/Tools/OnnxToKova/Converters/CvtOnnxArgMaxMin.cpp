/*
 * Reads the axis, keepdims and select_last_index attributes of an ArgMax or ArgMin node into its
 * ArgMaxMin record, refusing an axis beyond the supported rank.
 */
#include "Tools/OnnxToKova/Converters/CvtOnnxArgMaxMin.h"

#include "Foundation/KvLogging.h"
#include "Tools/OnnxToKova/OnnxAttribute.h"

namespace kova {
namespace onnxtokova {

bool CheckAxisInRank(const std::string& label, int axis) {
    constexpr int kMaxRank = 8;
    if (axis >= -kMaxRank && axis < kMaxRank) return true;
    KV_LOGE << label << ": axis MUST in [-" << kMaxRank << ", " << kMaxRank << ")";
    return false;
}

bool CvtOnnxArgMaxMin::ConvertParam() {
    OnnxAttribute attributes(*mpNode);
    int axis = 0;
    // An absent axis keeps 0, the ONNX default; keepdims and select_last_index likewise start at
    // their ONNX defaults of 1 and 0.
    if (!GetOptionalAttribute(attributes, axis, "axis")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    axis = " << axis;
    }
    // Checked after the verbose log, so a refused axis still appears in it.
    if (!CheckAxisInRank(mLabel, axis)) return false;
    int keepDims = 1;
    if (!GetOptionalAttribute(attributes, keepDims, "keepdims")) return false;
    int selectLastIndex = 0;
    if (!GetOptionalAttribute(attributes, selectLastIndex, "select_last_index")) return false;
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    keepdims = " << keepDims;
        KV_LOGV << " ";
        KV_LOGV << "    selectLastIndex = " << selectLastIndex;
    }
    dnn::DnnOpArgMaxMinParams& params = mOperator.params.ArgMaxMinParams;
    // Any nonzero attribute counts as set, so keepdims = 2 gives true.
    params.keepDims = keepDims != 0;
    params.selectLastIndex = selectLastIndex != 0;
    params.axis = axis;
    return true;
}

} // namespace onnxtokova
} // namespace kova
