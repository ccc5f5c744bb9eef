/*
 * Gives the SD UNet choices of the CoreML offload: a heavy-kind seed test with a Reshape and Shape
 * override on top of the default CoreML rules, and ten patterns loaded in order before the shared
 * refresh.
 */
#include "DNN/Portfolio/Models/SD/CoreML/MSerial/ModelSDUNet.h"

#include "DNN/GraphPart/Vendor/Apple/CoreML/DnnGraphCoreml.h"
#include "DNN/GraphPattern/Common/PtnRemoveDiv.h"
#include "DNN/GraphPattern/Coreml/PtnCmbShapeTrans.h"
#include "DNN/GraphPattern/Coreml/PtnDefuseLN.h"
#include "DNN/GraphPattern/Coreml/PtnFuseLinear2BN.h"
#include "DNN/GraphPattern/Coreml/PtnFuseSplit.h"
#include "DNN/GraphPattern/Coreml/PtnGroupNorm.h"
#include "DNN/GraphPattern/Coreml/PtnInsertShapeTrans.h"
#include "DNN/GraphPattern/Coreml/PtnMatmul2Conv.h"
#include "DNN/GraphPattern/Coreml/PtnRmvShapeTrans.h"
#include "DNN/GraphPattern/Coreml/PtnSDAttention.h"
#include "DNN/Portfolio/Models/ModelPostProcess.h"

namespace kova {
namespace dnn {

bool SDUNetStrategy::CanSelectOp(const DnnGraphRef& graph, int operatorIndex, bool asSeed) {
    if (!DnnGraphPartitionStrategyCoreml::IsSelectableIndex(graph, operatorIndex)) return false;
    const DnnOperator& op = graph.Operators()[static_cast<size_t>(operatorIndex)];
    // A seed must pass both tests, fp32/s32 inputs and a heavy kind. Unlike the GPT-2 and decoder
    // rules, a passing seed does not return here but still goes through the member rules below.
    if (asSeed && (!DnnGraphPartitionStrategyCoreml::HasFp32OrS32Inputs(graph, op) ||
                   !DnnGraphPartitionStrategyCoreml::IsHeavySeedKind(op.kind))) {
        return false;
    }
    // Reshape is accepted and Shape refused before the default rules are asked, so those rules
    // never decide these two kinds.
    if (op.kind == OperatorKindReshape) return true;
    if (op.kind == OperatorKindShape) return false;
    return DnnGraphPartitionStrategyCoreml::CanSelectOpKind(graph, op);
}

// In the appended order, the three shape-transform patterns (remove, insert, combine) come last,
// after the attention, normalisation and projection rewrites.
bool SDUNetPatternMgr::Load() {
    AppendPattern<PtnRemoveDiv>();
    AppendPattern<PtnFuseLinear2BN>();
    AppendPattern<PtnSDAttention>();
    AppendPattern<PtnGroupNorm>();
    AppendPattern<PtnDefuseLN>();
    AppendPattern<PtnMatmul2Conv>();
    AppendPattern<PtnFuseSplit>();
    AppendPattern<PtnRmvShapeTrans>();
    AppendPattern<PtnInsertShapeTrans>();
    return AppendPattern<PtnCmbShapeTrans>();
}

Status SDUNetPatternMgr::PostProcess(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device,
                                     DnnCompilation& compilation) {
    return RefreshRewrittenModel(model, device, compilation);
}

} // namespace dnn
} // namespace kova
