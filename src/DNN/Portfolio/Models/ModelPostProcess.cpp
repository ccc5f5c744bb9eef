/*
 * Re-runs the early compilation steps on a rewritten model, in an order where each step needs the
 * one before. Weights are dequantised first, then an execution order is filled. Floating kinds are
 * settled to the compute kind, and data kinds and then shapes are computed along that order.
 */
#include "DNN/Portfolio/Models/ModelPostProcess.h"

#include <map>
#include <vector>

#include "DNN/KvDnnCompilation.h"

namespace kova {
namespace dnn {

Status RefreshRewrittenModel(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation) {
    if (!model.ApplyDequantizeOnReadOnlyOperands()) {
        return KV_STATUS(StatusCodeDnnDequantize, "Failed to dequantize readOnlyOperands");
    }
    std::vector<int> order;
    if (!model.FillExecutionOrder(order, false)) {
        return KV_STATUS(StatusCodeDnnCompilation, "Failed in FillExecutionOrder()");
    }
    const EStorageDataKind computeKind = compilation.Options().computeDataKind;
    if (!model.ReplaceAnyFloatForInputsAndOpParams(computeKind)) {
        return KV_STATUS(StatusCodeDnnCompilation, "Failed to replace any float data kinds in round #1");
    }
    if (!model.CalculateDataKind(order, computeKind)) {
        return KV_STATUS(StatusCodeDnnDataKind, "Failed to calculate data kinds in round #1");
    }
    // An empty map is passed, so no input tensors are supplied and the shapes come from the model
    // alone.
    if (!model.CalculateShape(order, device, false, std::map<int, CPUTensor>())) {
        return KV_STATUS(StatusCodeDnnDataKind, "Failed to calculate shapes");
    }
    return Status();
}

} // namespace dnn
} // namespace kova
