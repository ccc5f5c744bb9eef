#pragma once

// The post-processing every model family's pattern manager runs after its
// rewrites: the first steps of the default compilation again, on the
// rewritten graph, so that the partition sees a current execution order,
// settled data kinds and shapes.

#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace dnn {

class DnnCompilation;

// Dequantises the read-only operands (0x8002000B "Failed to dequantize
// readOnlyOperands"), fills a fresh execution order (0x80020008 "Failed in
// FillExecutionOrder()"), settles "fp*" to the compilation's compute data
// kind (0x80020008 "Failed to replace any float data kinds in round #1"),
// computes the data kinds (0x80020009 "Failed to calculate data kinds in
// round #1") and the shapes on `device` (0x80020009 "Failed to calculate
// shapes"); the first failure ends it.
Status RefreshRewrittenModel(DnnModel& model, DnnDevice<DnnDeviceKindCPU>& device, DnnCompilation& compilation);

} // namespace dnn
} // namespace kova
