#pragma once

// The ARM flavour of the CPU device implementation.

#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace dnn {
struct DnnCompilationOptions;
} // namespace dnn

namespace uarm {

// The device description every ARM kernel hands its primitives: fixed cache
// budgets for blocking (L2 halved when two or more threads share it), the
// physical memory, the cache-line and page alignments, the thread count and
// the processor's feature bits. The options are accepted for the interface's
// sake and not read.
DeviceConfiguration GetDefaultDeviceConfig(unsigned threadCount, const dnn::DnnCompilationOptions& options);

} // namespace uarm
} // namespace kova
