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
    (void)attributes.Get(axis, "axis");
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    axis = " << axis;
    }
    if (!CheckAxisInRank(mLabel, axis)) return false;
    int keepDims = 1;
    (void)attributes.Get(keepDims, "keepdims");
    int selectLastIndex = 0;
    (void)attributes.Get(selectLastIndex, "select_last_index");
    if (mVerbose) {
        KV_LOGV << " ";
        KV_LOGV << "    keepdims = " << keepDims;
        KV_LOGV << " ";
        KV_LOGV << "    selectLastIndex = " << selectLastIndex;
    }
    dnn::DnnOpArgMaxMinParams& params = mOperator.params.ArgMaxMinParams;
    params.keepDims = keepDims != 0;
    params.selectLastIndex = selectLastIndex != 0;
    params.axis = axis;
    return true;
}

} // namespace onnxtokova
} // namespace kova
