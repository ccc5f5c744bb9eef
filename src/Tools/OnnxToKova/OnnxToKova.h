#pragma once

// The ONNX importer's entry: an ONNX model file in, a model graph out.
// Parsing and simplification, preparation, the conversion rounds, then the
// finishing steps the options ask for (names stripped, int8 or fp16 weights).
//
// Programs that load ONNX files through the model loader call
// InstallOnnxImporter() once before the first load:
//
//   kova::onnxtokova::InstallOnnxImporter();
//   kova::dnn::DnnInferenceModel model;
//   model.CreateFromFile("net.onnx", options, {}, ...);

#include <map>
#include <string>
#include <vector>

#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnOnnxImport.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvTensor.h"
#include "Tools/OnnxToKova/OnnxModel.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyMgr.h"

namespace kova {
namespace onnxtokova {

using OnnxToKovaOptions = dnn::OnnxToKovaOptions;

using ShapeMap = std::map<std::string, std::vector<int>>;
using ShapeListMap = std::map<std::string, std::vector<std::vector<int>>>;
using PathMap = std::map<std::string, std::string>;
using PathListMap = std::map<std::string, std::vector<std::string>>;
using TensorMap = std::map<std::string, CPUTensor>;
using TensorListMap = std::map<std::string, std::vector<CPUTensor>>;

// Input descriptions are keyed by tensor name; names that are not read-write
// tensors of the model (for shapes: not model inputs) are ignored. Shapes
// give zero tensors, NumPy files their values; the lists are the enumerated
// shapes an input may take. Tensors given directly share memory with the
// caller's. The last form has the signature of the loader's
// dnn::OnnxToKova: call it qualified (onnxtokova::OnnxToKova).
Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const OnnxToKovaOptions& options);
Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const ShapeMap& shapes,
                  const OnnxToKovaOptions& options);
Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const PathMap& files,
                  const OnnxToKovaOptions& options);
Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const ShapeMap& shapes,
                  const ShapeListMap& predefinedShapes, const OnnxToKovaOptions& options);
Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const ShapeMap& shapes, const PathMap& files,
                  const ShapeListMap& predefinedShapes, const PathListMap& predefinedFiles,
                  const OnnxToKovaOptions& options);
Status OnnxToKova(const std::string& path, dnn::DnnModel& model, const TensorMap& tensors,
                  const TensorListMap& predefinedTensors, const OnnxToKovaOptions& options);

// Parses and simplifies the file and prepares `model` from it; the model
// directory (for external tensor data) is the path up to its last separator.
Status LoadOnnxModel(const std::string& path, OnnxModel& model, const OnnxSimplifyOptions& options);

// Makes the model loader (DnnInferenceModelBase::CreateFromFile) convert ONNX
// files with this importer. A static library's self-registration would be
// dropped by the linker, so programs call this themselves; calling it again
// changes nothing.
void InstallOnnxImporter();

} // namespace onnxtokova
} // namespace kova
