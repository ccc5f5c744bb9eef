/*
 * Chooses between CoreML's padding layer and its constant-padding layer for a pad operator, then
 * fills the chosen one. The checks first settle the input count and the constant's kind, then the
 * pads lists. Amounts that touch only the last two axes go to the padding layer with its boundary
 * mode. Constant pads that touch leading axes, or that have fewer than three axes, go to the
 * constant-padding layer. With two inputs only a constant-padding layer without amounts is made.
 */
#include "Vendor/Apple/CoreML/Builders/UCoremlPadBuilder.h"

#include "DNN/DnnOpParams.h"
#include "Foundation/KvLogging.h"
#include "Vendor/Apple/CoreML/Builders/UCoremlLayerInputs.h"

namespace kova {
namespace ucml {

namespace cml = CoreML::Specification;

namespace {

// Any float kind counts as floating, including the unspecified float kind.
bool IsFloatingKind(int dataKind) {
    return dataKind == StorageDataKindAnyFloat || dataKind == StorageDataKindFloat16 ||
           dataKind == StorageDataKindFloat32 || dataKind == StorageDataKindFloat64;
}

void LogOneInputOnly() {
    KV_LOGE << "[CoreML] Non-constant padding layer ONLY supports one input";
}

} // namespace

bool CoremlPadBuilder::SetParams(const CoremlPadParams& params) {
    const int inputs = CoremlLayerInputCount(mpLayer);
    if (inputs != 1 && inputs != 2) return false;
    const bool constant = params.mode == dnn::PadBoundaryModeConstant;
    // A floating kind with one input goes on to the pads checks whatever the mode; a non-floating
    // kind is allowed only for non-constant modes with one input.
    if (IsFloatingKind(params.constantDataKind)) {
        if (inputs == 2) {
            if (!constant) {
                LogOneInputOnly();
                return false;
            }
            // The amounts come from the second input.
            cml::ConstantPaddingLayerParams* pad = mpLayer->mutable_constantpad();
            pad->set_value(params.constant);
            pad->set_padtogivenoutputsizemode(false);
            return true;
        }
    } else {
        if (constant) {
            KV_LOGE << "[CoreML] Padding layer ONLY supports floating-point constants";
            return false;
        }
        if (inputs == 2) {
            LogOneInputOnly();
            return false;
        }
    }

    const size_t n = params.padsB.size();
    // Both lists need 1 to 8 entries and the same length; for rank 4, padsB and padsE each hold 4
    // amounts.
    if (n != params.padsE.size() || n < 1 || n > 8) return false;
    if (!constant && n < 2) {
        KV_LOGE << "[CoreML] Non-constant padding layer with dim < 2 is NOT supported";
        return false;
    }
    bool padsLeadingAxes = false;
    // Marks any non-zero amount before the last two axes. With n = 4 only i = 0 and 1 are checked,
    // so padsB {0, 1, 1, 1} sets it; with n = 2 the loop never runs.
    for (size_t i = 0; i + 2 < n; ++i) padsLeadingAxes |= params.padsB[i] != 0 || params.padsE[i] != 0;
    // The padding layer takes inputs of rank 3 or more; a constant pad of
    // fewer axes is a constant-padding layer as well.
    if (padsLeadingAxes || (constant && n < 3)) {
        if (!constant) {
            KV_LOGE << "[CoreML] Non-constant padding layer with dim >= 3 is NOT supported";
            return false;
        }
        cml::ConstantPaddingLayerParams* pad = mpLayer->mutable_constantpad();
        pad->set_value(params.constant);
        pad->set_padtogivenoutputsizemode(false);
        // Amounts alternate begin and end per axis: n = 2 with begins {1, 2} and ends {3, 4} gives
        // 1, 3, 2, 4.
        for (size_t i = 0; i < n; ++i) {
            pad->add_padamounts(static_cast<uint64_t>(params.padsB[i]));
            pad->add_padamounts(static_cast<uint64_t>(params.padsE[i]));
        }
        return true;
    }

    cml::PaddingLayerParams* pad = mpLayer->mutable_padding();
    // Mode values other than constant, edge and reflect are refused here.
    switch (params.mode) {
    case dnn::PadBoundaryModeReflect: pad->mutable_reflection(); break;
    case dnn::PadBoundaryModeEdge: pad->mutable_replication(); break;
    case dnn::PadBoundaryModeConstant: pad->mutable_constant()->set_value(params.constant); break;
    default: return false;
    }
    cml::BorderAmounts* amounts = pad->mutable_paddingamounts();
    // Only the last two axes get EdgeSizes, axis n-2 then n-1; n = 4 writes axes 2 and 3.
    for (size_t axis = n - 2; axis < n; ++axis) {
        cml::BorderAmounts_EdgeSizes* edges = amounts->add_borderamounts();
        edges->set_startedgesize(static_cast<uint64_t>(params.padsB[axis]));
        edges->set_endedgesize(static_cast<uint64_t>(params.padsE[axis]));
    }
    return true;
}

} // namespace ucml
} // namespace kova
