// Makes linking the importer enough for the model loader (and so
// kovaapi::dnn::Model::Create) to take ONNX files: kova_onnx's link options
// keep this object in every program that links the library, and it installs
// the importer before main runs.

#include "Tools/OnnxToKova/OnnxToKova.h"

// The symbol the link options name; nothing reads it.
extern "C" {
extern const int kova_onnx_importer_anchor;
const int kova_onnx_importer_anchor = 1;
}

namespace kova {
namespace onnxtokova {
namespace {

// The loader's importer slot is constant-initialised, so it is ready
// whatever order the program's initialisers run in.
[[maybe_unused]] const bool gImporterInstalled = (InstallOnnxImporter(), true);

} // namespace
} // namespace onnxtokova
} // namespace kova
