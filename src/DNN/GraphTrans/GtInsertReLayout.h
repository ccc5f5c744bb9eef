#pragma once

#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvTensorLayout.h"

namespace kova {
namespace dnn {

// Gives every operator the placement its entry of `requirements.opLayouts`
// asks for and inserts ReLayout operators wherever a tensor changes device,
// layout or float data kind: in front of operators that read another device,
// around operators converted to their required layout or data kind, and at
// the model boundary (`requirements.ioLayout`). An operator that cannot be
// converted, or that `support` refuses in the new placement, keeps its own
// and gets no conversion. Conv1D/Conv2D with few input channels (channels x
// element size below `blockBytes`, not depthwise) read `flatConvLayout`
// instead (with `onlyIfFlat`, only when their input is flat already).
// False, model unchanged, for an empty model or a requirement count that is
// not the operator count; false on a failed order, deduction or link (the
// device crossings may then be in place already).
bool InsertReLayout(DnnModel& model, const DnnLayoutRequirements& requirements, ETensorLayoutKind flatConvLayout,
                    bool onlyIfFlat, int blockBytes, const IFnIsSupportOperator& support);

} // namespace dnn
} // namespace kova
