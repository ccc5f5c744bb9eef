#pragma once

// The tensors of ONNX node tests: one serialised TensorProto per file
// (test_data_set_N/input_K.pb, output_K.pb). The files come from outside, so
// nothing is allocated before the sizes the header claims are matched by the
// data the file actually holds.

#include <string>

#include "Foundation/KvStatus.h"
#include "Foundation/KvTensor.h"
#include "onnx/onnx.pb.h"

namespace kova {
namespace test {

// Files larger than this are refused before they are read.
constexpr size_t kMaxOnnxTensorFileBytes = size_t(1) << 30;

// Parses the file into `proto`. 0x80020003 when it does not open, is not a
// regular file, is too large or does not parse.
Status ReadOnnxTensorProto(const std::string& path, onnx::TensorProto& proto);

// A dense CPU tensor of the proto's shape, data kind (BOOL as u8) and values,
// from raw bytes or the typed value list ONNX prescribes for the type.
// Refused: STRING and unknown types, external data, more than 8 dimensions,
// negative or over-large sizes, and data that do not fill the shape exactly.
Status OnnxTensorToCpu(const onnx::TensorProto& proto, CPUTensor& tensor);

} // namespace test
} // namespace kova
