#pragma once

// Reading an ONNX model file into the ONNX model message and simplifying its
// graph; readers of constant values for the simplification passes.

#include <cstddef>
#include <set>
#include <string>

#include "Foundation/KvStatus.h"
#include "Tools/OnnxToKova/SimplifyPasses/OnnxSimplifyMgr.h"
#include "onnx/onnx.pb.h"

namespace kova {
namespace onnxtokova {

// Parses the file into `model` (a fresh message), gathers the graph's
// constants, runs the simplification passes and drops the nodes they
// replaced. 0x80020003 "Failed to open file: <path>" or "Failed to parse
// OnnxModel" when the file does not open or parse.
Status LoadAndSimplifyOnnxModelProto(const std::string& path, onnx::ModelProto& model,
                                     const OnnxSimplifyOptions& options);

// The same for a model held in memory (the file's bytes).
Status LoadAndSimplifyOnnxModelProto(const void* data, size_t size, onnx::ModelProto& model,
                                     const OnnxSimplifyOptions& options);

// The tensor map: every initializer, then every Constant node's "value"
// under its first output (replacing an entry of the same name); the map
// points into `graph`, which must outlive it and keep those tensors.
OnnxTensorMap BuildOnnxTensorMap(const onnx::GraphProto& graph);

// The tensor's first value as a float. False (value 0) when the data hold
// less than one element or the data type is one it does not read.
bool GetNodeAttrFloat(float& value, const onnx::TensorProto& tensor);

// Adds an INT32 or INT64 tensor's values to the set; false when the data do
// not fill whole elements, a value lies outside 32 bits or the type is another.
bool GetNodeAttrValueSet(std::set<int>& values, const onnx::TensorProto& tensor);

// The float value of the node's first attribute of that name, or the default.
float GetNodeAttr(const onnx::NodeProto& node, const char* name, float defaultValue);

} // namespace onnxtokova
} // namespace kova
