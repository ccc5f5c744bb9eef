/*
 * Keeps the installed importer in a process-wide atomic pointer, so installing and looking it up
 * need no lock, and forwards each OnnxToKova call to the importer loaded when that call starts.
 */
#include "DNN/KvDnnOnnxImport.h"

#include <atomic>

namespace kova {
namespace dnn {

namespace {
std::atomic<OnnxImporterFn> gOnnxImporter{nullptr};
} // namespace

void SetOnnxImporter(OnnxImporterFn importer) {
    gOnnxImporter.store(importer);
}

OnnxImporterFn GetOnnxImporter() {
    return gOnnxImporter.load();
}

Status OnnxToKova(const std::string& path, DnnModel& model, const OnnxInputTensors& inputs,
                  const OnnxEnumeratedInputTensors& enumeratedInputs, const OnnxToKovaOptions& options, OnnxDataFiles* dataFiles) {
    // The importer is loaded once, so a concurrent SetOnnxImporter cannot swap it between the null
    // check and the call.
    const OnnxImporterFn importer = gOnnxImporter.load();
    if (importer == nullptr) return KV_STATUS(StatusCodeDnnModelIO, "ONNX import is not available");
    if (dataFiles) dataFiles->clear();
    return importer(path, model, inputs, enumeratedInputs, options, dataFiles);
}

} // namespace dnn
} // namespace kova
