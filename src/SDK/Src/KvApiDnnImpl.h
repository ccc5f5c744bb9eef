#pragma once

// The implementation objects of the public model and its description, for
// the library's own programs that look past the interface (the demo reports
// what loading did with the converted-model cache).

#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnInference.h"
#include "kovaapi/KvApiDnn.h"

namespace kovaapi {
namespace dnn {

struct ModelDesc::Impl {
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::map<std::string, TensorDesc> inputs;
    std::map<std::string, TensorDesc> outputs;
};

struct Model::Impl {
    kova::dnn::DnnInferenceModel engineModel;
    ModelDesc desc;
    std::string lastError; // the last failed Create's text and cause, one per line

    bool SetModelDesc();
};

} // namespace dnn
} // namespace kovaapi
