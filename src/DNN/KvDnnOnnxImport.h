#pragma once

// The door from the model loader to the ONNX importer. The importer
// (Tools/OnnxToKova, library kova_onnx) sits above the engine and links
// protobuf; the engine must not depend on it. So the loader calls
// OnnxToKova here, which hands the request to the importer that installed
// itself with SetOnnxImporter. A program built without the importer gets a
// plain failure for every ONNX file.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Foundation/KvStatus.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {

class DnnModel;

// What the importer does besides converting, one flag each.
struct OnnxToKovaOptions {
    bool quantize = false;    // insert and merge int8 quantisation while converting
    bool int7Range = false;   // fake-quantised weights get 7-bit ranges
    bool fp16Weights = false; // store the remaining fp32 weights as fp16
    bool int8Weights = false; // quantise the weights of the heavy operators to int8
    bool dumpDot = false;     // write the converter's DOT dumps
    bool verbose = false;
    bool keepNames = false; // keep operator and operand names (else only model inputs/outputs keep theirs)
};

// Input name -> tensor whose shape (and values) fix that input while converting.
using OnnxInputTensors = std::map<std::string, CPUTensor>;
// Input name -> alternative shapes the input may take.
using OnnxEnumeratedInputTensors = std::map<std::string, std::vector<CPUTensor>>;

// The external data files a conversion read, as the model names them
// (relative to its folder), each once, in the order first read.
using OnnxDataFiles = std::vector<std::string>;

// Raised with every change to the importer that changes what it makes of a
// given file: converted models cached under another number convert again.
constexpr uint32_t kOnnxConverterVersion = 1;

// `dataFiles`, when given, receives the external data files read.
using OnnxImporterFn = Status (*)(const std::string& path, DnnModel& model, const OnnxInputTensors& inputs,
                                  const OnnxEnumeratedInputTensors& enumeratedInputs, const OnnxToKovaOptions& options,
                                  OnnxDataFiles* dataFiles);

// Installs the importer every later OnnxToKova call uses (null: none).
// Thread-safe.
void SetOnnxImporter(OnnxImporterFn importer);
OnnxImporterFn GetOnnxImporter();

// Converts the ONNX file at `path` into `model` with the installed importer;
// without one fails with 0x80020003 "ONNX import is not available".
Status OnnxToKova(const std::string& path, DnnModel& model, const OnnxInputTensors& inputs,
                  const OnnxEnumeratedInputTensors& enumeratedInputs, const OnnxToKovaOptions& options,
                  OnnxDataFiles* dataFiles = nullptr);

} // namespace dnn
} // namespace kova
