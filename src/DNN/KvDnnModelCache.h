#pragma once

// Entries of the converted-model cache. An entry is used only for the model
// that made it: its key covers the ONNX file's bytes, the bytes of every
// external data file the conversion read, the converter's version and the
// conversion options. The file starts with the converted graph exactly as
// DnnModel::SaveBin writes it (so it still loads as a model file) and ends
// with a trailer:
//
//   the external data locations read (u32 count; per location u32 length
//   and its bytes), relative to the ONNX file's folder
//   converter digest  20 bytes, SHA-1 of the converter version and options
//   shapes digest     20 bytes, SHA-1 of the input tensors' names, kinds and shapes
//   values digest     20 bytes, SHA-1 of the input tensors' values
//   key               20 bytes, SHA-1
//   payload checksum  20 bytes, SHA-1 of the graph bytes
//   payload size      u64
//   trailer size      u32, every trailer byte including this field and the tag
//   tag               8 bytes "KVCACHE2"
//
// All numbers little-endian. The key alone decides whether an entry serves
// a load; the three digests before it only say why one does not.

#include <string>
#include <vector>

#include "DNN/KvDnnOnnxImport.h"
#include "Foundation/KvHash.h"

namespace kova {
namespace dnn {

class DnnModel;

// What makes the conversion of one file: everything but its external data.
// Feed the ONNX file's bytes through Update, then ask for keys.
class DnnModelCacheKey {
public:
    DnnModelCacheKey(const OnnxToKovaOptions& options, const OnnxInputTensors& inputs);

    void Update(const void* data, size_t size) { mOnnxBytes.Update(data, size); }
    // Ends the ONNX bytes; false when there were none.
    bool Finish();
    // The ONNX file's SHA-1 as 40 lower-case hexadecimal digits (the cache
    // file's name); after Finish.
    const std::string& OnnxSha1Hex() const { return mOnnxSha1Hex; }

    // The key of a conversion that read these external data files from
    // `modelFolder` (empty or ending with its separator). False when one of
    // them is no plain relative path or no readable regular file.
    bool KeyFor(const std::string& modelFolder, const std::vector<std::string>& dataFiles, SHA1Hash& key) const;

    // The parts of the key an entry records, to tell why it does not serve.
    SHA1Hash ConverterDigest() const;
    SHA1Hash ShapesDigest() const;
    SHA1Hash ValuesDigest() const;

private:
    SHA1Calculator mOnnxBytes;
    std::string mConverter; // the converter version and options
    std::string mShapes;    // the input tensors' names, kinds and shapes
    std::string mValues;    // the input tensors' values
    std::string mOnnxSha1Hex;
};

enum class EModelCacheRead {
    Loaded,    // the entry is this model's and `model` holds it
    Absent,    // no entry yet
    Unusable,  // damaged, or made from another model, options or converter
};

// Reads the entry `name` for the ONNX file whose folder is `modelFolder`.
// For an unusable entry `why` says what is wrong with it ("it is damaged",
// "it was made for other input shapes" ...).
EModelCacheRead ReadModelCacheEntry(const std::string& name, const std::string& modelFolder,
                                    const DnnModelCacheKey& key, DnnModel& model, std::string& why);

// Writes the entry under a temporary name in the same folder and renames it
// into place, so that a reader never sees half an entry. A failure logs a
// WARNING naming the file and its cause, leaves any previous entry as it
// was and returns false with that cause in `why`.
bool WriteModelCacheEntry(const std::string& name, const std::string& modelFolder, const DnnModelCacheKey& key,
                          const std::vector<std::string>& dataFiles, const DnnModel& model, std::string& why);

} // namespace dnn
} // namespace kova
