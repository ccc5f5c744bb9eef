#pragma once

// Validators of the operator parameter records and of the filter records.
// The model reader calls them right after reading each record; the model's
// recursive validation calls them for every operator (see KvDnnModel).
// Embedded activation and filter records are validated as records of their
// own, so a kind's validator does not repeat them (the recurrent kinds'
// validators do check their activation records first).

#include "DNN/DnnOpParams.h"
#include "DNN/KvDnnParamsValidator.h"

namespace kova {
namespace dnn {

KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnOpFilter1DParams);
KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnOpFilter2DParams);
KOVA_DNN_DECLARE_PARAMS_VALIDATOR(DnnOpFilter3DParams);

#define KOVA_DNN_DECLARE_RECORD_VALIDATOR(kind, type) KOVA_DNN_DECLARE_PARAMS_VALIDATOR(type);
KOVA_DNN_PARAMS_RECORDS(KOVA_DNN_DECLARE_RECORD_VALIDATOR)
#undef KOVA_DNN_DECLARE_RECORD_VALIDATOR

} // namespace dnn
} // namespace kova
