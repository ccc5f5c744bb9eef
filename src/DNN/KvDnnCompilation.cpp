#include "DNN/KvDnnCompilation.h"

#include "DNN/Device/CPU/DnnImplCPU.h"
#include "DNN/KvDnnKernel.h"

namespace kova {
namespace dnn {

DnnCompilation::DnnCompilation(DnnDevice<DnnDeviceKindCPU>& device) : mpDevice(&device) {}

DnnCompilation::~DnnCompilation() = default;

void DnnCompilationImplBase<DeviceKindCPU>::SetFixFlatCpuConv(ETensorLayoutKind layout, bool onlyIfFlat) {
    mpCompilation->SetFlatConvLayout(layout, onlyIfFlat);
}

} // namespace dnn
} // namespace kova
