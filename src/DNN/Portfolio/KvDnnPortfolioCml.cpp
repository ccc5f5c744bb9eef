#include "DNN/Portfolio/KvDnnPortfolioCml.h"

#include "DNN/GraphTrans/GtRemoveOperator.h"
#include "DNN/KvDnnCompilation.h"

namespace kova {
namespace dnn {

CMLPortfolio::CMLPortfolio() : mpPatternMgr(new DnnPatternMgr()) {}

void CMLPortfolio::SetPortfolio(const DnnModelSpecOptions& spec) {
    if (spec.modelFamily == 1 || spec.modelFamily == 4 || spec.modelFamily == 5) mModelFamily = spec.modelFamily;
}

Status CMLPortfolio::Apply(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation) {
    model.NormalizeNameStrings();
    if (compilation.Options().quantizationMode == 1 && !RemoveFakeQuantizeOperators(model)) {
        return KV_STATUS(StatusCodeDnnGraphTransform, "Failed in RemoveFakeQuantizeOperators()");
    }
    mpPatternMgr->Load();
    if (!mpPatternMgr->Run(model)) return KV_STATUS(StatusCodeDnnGraphTransform, "Failed in Pattern rewrite");
    // Not consulted: the partition follows whatever it returns.
    mpPatternMgr->PostProcess(model, device, compilation);
    // No CoreML framework on this platform: no sub-graph can be compiled into
    // a CoreML model, so the partition fails as a failed conversion would.
    return KV_STATUS(StatusCodeDnnGraphTransform, "Failed in sub-graph partition");
}

} // namespace dnn
} // namespace kova
