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

// The highest opset version of the default domain whose operator forms the
// converters read (the reductions' axes input of opset 18 the latest).
constexpr int kMaxOnnxOpsetVersion = 18;

// Parses the file into `model` (a fresh message), gathers the graph's
// constants, runs the simplification passes and drops the nodes they
// replaced. 0x80020003 "Failed to open file: <path>: <cause>" (only a
// regular file opens: a FIFO is refused, not waited on), "Failed to parse
// OnnxModel" after "'<path>' does not parse as an ONNX model", or "'<path>'
// holds no ONNX graph"; then CheckDomainsAndOpsets.
Status LoadAndSimplifyOnnxModelProto(const std::string& path, onnx::ModelProto& model,
                                     const OnnxSimplifyOptions& options);

// The same for a model held in memory (the file's bytes).
Status LoadAndSimplifyOnnxModelProto(const void* data, size_t size, onnx::ModelProto& model,
                                     const OnnxSimplifyOptions& options);

// Refuses a model that imports an opset of the default domain above
// kMaxOnnxOpsetVersion, or holds a node of a domain the importer does not
// know (other than the default domain "" or "ai.onnx", and
// "org.pytorch.aten" for ATen nodes), naming the node.
Status CheckDomainsAndOpsets(const onnx::ModelProto& model);

bool IsDefaultOnnxDomain(const std::string& domain);

// How refusals name a node: "'<name>' (<op type>)", or for an unnamed one
// "[<index>] (<op type>, unnamed)".
std::string OnnxNodeText(const onnx::NodeProto& node, size_t index);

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
