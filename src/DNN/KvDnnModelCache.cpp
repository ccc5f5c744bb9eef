#include "DNN/KvDnnModelCache.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "DNN/KvDnnModel.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"
#include "Foundation/KvVersion.h"

namespace kova {
namespace dnn {

namespace {

constexpr char kTag[8] = {'K', 'V', 'C', 'A', 'C', 'H', 'E', '1'};
// Trailer bytes after the location list: key, checksum, payload size, trailer size, tag.
constexpr size_t kFixedTail = 20 + 20 + 8 + 4 + sizeof kTag;

void AppendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendU64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendText(std::string& out, const std::string& text) {
    AppendU64(out, text.size());
    out += text;
}

uint64_t ReadU64(const unsigned char* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

uint32_t ReadU32(const unsigned char* p) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

SHA1Hash Sha1Of(const void* data, size_t size) {
    SHA1Calculator sha1;
    sha1.Update(data, size);
    return sha1.EndUpdate();
}

// The SHA-1 and size of one regular file, read in pieces.
bool HashRegularFile(const std::string& path, SHA1Hash& digest, uint64_t& size) {
    KvStream::SequentialInputFile file;
    if (!file.OpenRegularFile(path.c_str())) return false;
    std::vector<unsigned char> piece(64 * 1024);
    SHA1Calculator sha1;
    size = 0;
    for (;;) {
        size_t got = 0;
        const bool full = file.Read(piece.data(), piece.size(), got);
        sha1.Update(piece.data(), got);
        size += got;
        if (!full) {
            if (!file.IsEOF()) return false;
            break;
        }
    }
    digest = sha1.EndUpdate();
    return true;
}

bool ReadWholeRegularFile(const std::string& path, std::vector<unsigned char>& bytes, bool& absent) {
    absent = access(path.c_str(), F_OK) != 0;
    if (absent) return false;
    KvStream::SequentialInputFile file;
    uint64_t size = 0;
    if (!file.OpenRegularFile(path.c_str()) || !file.GetRemainingSize(size)) return false;
    if (size > static_cast<uint64_t>(SIZE_MAX) / 2) return false;
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    return size == 0 || file.Read(bytes.data(), bytes.size(), got);
}

} // namespace

// --- DnnModelCacheKey ---------------------------------------------------------

DnnModelCacheKey::DnnModelCacheKey(const OnnxToKovaOptions& options, const OnnxInputTensors& inputs) {
    AppendText(mConversion, "kova converted model");
    AppendU32(mConversion, kOnnxConverterVersion);
    AppendText(mConversion, GetKovaRuntimeVersion_fe93928b());
    AppendU32(mConversion, GetKovaRealAbbrevCommitHash());
    const bool flags[] = {options.quantize,    options.int7Range, options.fp16Weights, options.int8Weights,
                          options.keepNames};
    for (bool flag : flags) mConversion.push_back(flag ? '1' : '0');
    // The tensors that fix inputs while converting: name, kind, shape, values.
    AppendU64(mConversion, inputs.size());
    for (const auto& entry : inputs) {
        const CPUTensor& tensor = entry.second;
        AppendText(mConversion, entry.first);
        AppendU32(mConversion, static_cast<uint32_t>(tensor.DataKind()));
        AppendU32(mConversion, static_cast<uint32_t>(tensor.Rank()));
        for (int d = 0; d < tensor.Rank(); ++d) AppendU64(mConversion, static_cast<uint64_t>(tensor.Shape()[d]));
        const int64_t elementSize = StorageDataKindInfo::GetElementSize(tensor.DataKind());
        const bool dense = tensor.Data() != nullptr && elementSize > 0 && tensor.IsFullyPacked() &&
                           tensor.HoldsElements(tensor.ElementCount());
        if (dense) {
            const uint64_t bytes = static_cast<uint64_t>(tensor.ElementCount()) * static_cast<uint64_t>(elementSize);
            const SHA1Hash values = Sha1Of(tensor.Data(), static_cast<size_t>(bytes));
            mConversion.append(reinterpret_cast<const char*>(values.bytes), sizeof values.bytes);
        } else {
            mConversion.push_back('-');
        }
    }
}

bool DnnModelCacheKey::Finish() {
    const SHA1Hash digest = mOnnxBytes.EndUpdate();
    mOnnxSha1Hex = digest.ToString(true);
    static const std::string kEmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    return mOnnxSha1Hex != kEmptySha1;
}

bool DnnModelCacheKey::KeyFor(const std::string& modelFolder, const std::vector<std::string>& dataFiles,
                              SHA1Hash& key) const {
    std::string text = mConversion;
    AppendText(text, mOnnxSha1Hex);
    AppendU64(text, dataFiles.size());
    for (const std::string& location : dataFiles) {
        if (!KvStream::IsPlainRelativePath(location)) return false;
        SHA1Hash digest;
        uint64_t size = 0;
        if (!HashRegularFile(modelFolder + location, digest, size)) return false;
        AppendText(text, location);
        AppendU64(text, size);
        text.append(reinterpret_cast<const char*>(digest.bytes), sizeof digest.bytes);
    }
    key = Sha1Of(text.data(), text.size());
    return true;
}

// --- Entries ------------------------------------------------------------------

EModelCacheRead ReadModelCacheEntry(const std::string& name, const std::string& modelFolder,
                                    const DnnModelCacheKey& key, DnnModel& model) {
    std::vector<unsigned char> bytes;
    bool absent = false;
    if (!ReadWholeRegularFile(name, bytes, absent)) return absent ? EModelCacheRead::Absent : EModelCacheRead::Unusable;

    // The trailer, from the end backwards; every count is checked against
    // the bytes that are there.
    const size_t size = bytes.size();
    if (size < kFixedTail + 4 || std::memcmp(bytes.data() + size - sizeof kTag, kTag, sizeof kTag) != 0) {
        return EModelCacheRead::Unusable;
    }
    const unsigned char* tail = bytes.data() + size - kFixedTail;
    const uint32_t trailerSize = ReadU32(tail + 48);
    const uint64_t payloadSize = ReadU64(tail + 40);
    if (trailerSize < kFixedTail + 4 || trailerSize > size || payloadSize != size - trailerSize) {
        return EModelCacheRead::Unusable;
    }
    const unsigned char* payload = bytes.data();
    const SHA1Hash checksum = Sha1Of(payload, static_cast<size_t>(payloadSize));
    if (std::memcmp(checksum.bytes, tail + 20, 20) != 0) return EModelCacheRead::Unusable;

    const unsigned char* list = payload + payloadSize;
    const unsigned char* listEnd = tail;
    uint32_t count = ReadU32(list);
    list += 4;
    std::vector<std::string> dataFiles;
    for (uint32_t i = 0; i < count; ++i) {
        if (listEnd - list < 4) return EModelCacheRead::Unusable;
        const uint32_t length = ReadU32(list);
        list += 4;
        if (static_cast<uint64_t>(listEnd - list) < length) return EModelCacheRead::Unusable;
        dataFiles.emplace_back(reinterpret_cast<const char*>(list), length);
        list += length;
    }
    if (list != listEnd) return EModelCacheRead::Unusable;

    SHA1Hash expected;
    if (!key.KeyFor(modelFolder, dataFiles, expected) || std::memcmp(expected.bytes, tail, 20) != 0) {
        return EModelCacheRead::Unusable;
    }
    KvStream::SequentialInputMem stream;
    if (payloadSize == 0 || !stream.Open(payload, static_cast<size_t>(payloadSize)) || !model.LoadBin(stream, true)) {
        return EModelCacheRead::Unusable;
    }
    return EModelCacheRead::Loaded;
}

void WriteModelCacheEntry(const std::string& name, const std::string& modelFolder, const DnnModelCacheKey& key,
                          const std::vector<std::string>& dataFiles, const DnnModel& model) {
    // A data file that cannot be read again gives no key: no entry then.
    SHA1Hash entryKey;
    if (!key.KeyFor(modelFolder, dataFiles, entryKey)) {
        KV_LOGW << "Failed to save the Kova model cache";
        return;
    }
    KvStream::SequentialOutputMem payload;
    if (!model.SaveBin(payload)) {
        KV_LOGW << "Failed to save the Kova model cache";
        return;
    }
    std::string trailer;
    AppendU32(trailer, static_cast<uint32_t>(dataFiles.size()));
    for (const std::string& location : dataFiles) {
        AppendU32(trailer, static_cast<uint32_t>(location.size()));
        trailer += location;
    }
    trailer.append(reinterpret_cast<const char*>(entryKey.bytes), 20);
    const SHA1Hash checksum = Sha1Of(payload.GetData(), payload.GetSize());
    trailer.append(reinterpret_cast<const char*>(checksum.bytes), 20);
    AppendU64(trailer, payload.GetSize());
    AppendU32(trailer, static_cast<uint32_t>(trailer.size() + 4 + sizeof kTag));
    trailer.append(kTag, sizeof kTag);

    // Unique among the processes and threads that may write the same entry.
    static std::atomic<unsigned> sSerial{0};
    const std::string temporary =
        name + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(sSerial.fetch_add(1));
    KvStream::SequentialOutputFile file;
    if (!file.Open(temporary.c_str())) {
        KV_LOGW << "Failed to open the Kova model cache file";
        return;
    }
    const bool written = file.Append(payload.GetData(), payload.GetSize()) &&
                         file.Append(trailer.data(), trailer.size()) && file.Close();
    if (!written || std::rename(temporary.c_str(), name.c_str()) != 0) {
        file.Close();
        std::remove(temporary.c_str());
        KV_LOGW << "Failed to save the Kova model cache";
    }
}

} // namespace dnn
} // namespace kova
