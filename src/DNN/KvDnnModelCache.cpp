/*
 * Builds, writes and reads the converted-model cache entries laid out in the header.
 * DnnModelCacheKey's constructor collects three length-prefixed byte strings: the converter
 * identity and options, the input shapes, and the input values. It takes the ONNX bytes through
 * Update, and after Finish KeyFor hashes all of that plus each external data file's path, size and
 * SHA-1 into one key. WriteModelCacheEntry serializes the model, appends the trailer and renames a
 * temporary file into place. ReadModelCacheEntry walks that trailer backwards from the tag,
 * recomputes the key from the files as they are now and loads the model only on a match; both need
 * Finish to have run first, since KeyFor uses the ONNX digest text.
 */
#include "DNN/KvDnnModelCache.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DNN/KvDnnModel.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"
#include "Foundation/KvVersion.h"

namespace kova {
namespace dnn {

namespace {

// The last eight bytes of every entry; the reader tests them before it trusts any count in the
// trailer.
constexpr char kTag[8] = {'K', 'V', 'C', 'A', 'C', 'H', 'E', '2'};
// Trailer bytes after the location list and the three digests: key,
// checksum, payload size, trailer size, tag.
constexpr size_t kFixedTail = 20 + 20 + 8 + 4 + sizeof kTag;
// The converter, shapes and values digests, just before the key.
constexpr size_t kDigests = 3 * 20;

// Little-endian: 0x01020304 is pushed as the bytes 04 03 02 01, the order ReadU32 and the format
// in the header expect.
void AppendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendU64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 8-byte length in front keeps concatenated fields apart: "ab" then "c" and "a" then "bc" give
// different bytes, so different inputs do not run together before hashing.
void AppendText(std::string& out, const std::string& text) {
    AppendU64(out, text.size());
    out += text;
}

// Walks from the highest byte down so that p[0] ends in the lowest bits; the caller must have 8
// readable bytes at p.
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
    // Read returns false once a piece comes back short; the bytes it did get are still hashed and
    // counted, and IsEOF then tells a clean end from a read error.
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

// False with the cause in `why`; `absent` when there is no such file.
bool ReadWholeRegularFile(const std::string& path, std::vector<unsigned char>& bytes, bool& absent, std::string& why) {
    // Absence is tested first so the caller can report Absent rather than Unusable; any other open
    // or size failure leaves `absent` false and fills `why`.
    absent = access(path.c_str(), F_OK) != 0;
    if (absent) return false;
    KvStream::SequentialInputFile file;
    uint64_t size = 0;
    if (!file.OpenRegularFile(path.c_str(), &why)) return false;
    // Sizes above half of SIZE_MAX are refused along with unknown ones, so the resize below is
    // never asked for more than half the address range.
    if (!file.GetRemainingSize(size) || size > static_cast<uint64_t>(SIZE_MAX) / 2) {
        why = "its size cannot be read";
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    // An empty file skips the read and gives an empty vector, which the caller then rejects as too
    // short.
    if (size != 0 && !file.Read(bytes.data(), bytes.size(), got)) {
        why = std::string("reading it failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool SameDigest(const SHA1Hash& digest, const unsigned char* stored) {
    return std::memcmp(digest.bytes, stored, 20) == 0;
}

} // namespace

// --- DnnModelCacheKey ---------------------------------------------------------

DnnModelCacheKey::DnnModelCacheKey(const OnnxToKovaOptions& options, const OnnxInputTensors& inputs) {
    AppendText(mConverter, "kova converted model");
    AppendU32(mConverter, kOnnxConverterVersion);
    AppendText(mConverter, GetKovaRuntimeVersion_fe93928b());
    AppendU32(mConverter, GetKovaRealAbbrevCommitHash());
    // The five options become one character each, '1' or '0', in this fixed order, so changing any
    // option changes the converter string and its digest.
    const bool flags[] = {options.quantize,    options.int7Range, options.fp16Weights, options.int8Weights,
                          options.keepNames};
    for (bool flag : flags) mConverter.push_back(flag ? '1' : '0');
    // The tensors that fix inputs while converting: name, kind and shape,
    // then their values.
    AppendU64(mShapes, inputs.size());
    for (const auto& entry : inputs) {
        const CPUTensor& tensor = entry.second;
        AppendText(mShapes, entry.first);
        AppendU32(mShapes, static_cast<uint32_t>(tensor.DataKind()));
        AppendU32(mShapes, static_cast<uint32_t>(tensor.Rank()));
        for (int d = 0; d < tensor.Rank(); ++d) AppendU64(mShapes, static_cast<uint64_t>(tensor.Shape()[d]));
        const int64_t elementSize = StorageDataKindInfo::GetElementSize(tensor.DataKind());
        // Values are hashed only for a tensor with non-null data, a positive element size, full
        // packing and storage for every element; any other tensor adds a single '-' instead, so
        // its values do not reach the key.
        const bool dense = tensor.Data() != nullptr && elementSize > 0 && tensor.IsFullyPacked() &&
                           tensor.HoldsElements(tensor.ElementCount());
        if (dense) {
            // For example a tensor with 4-byte elements and shape 1x3x224x224 has 150528 elements,
            // so 602112 bytes are hashed into 20 digest bytes appended to mValues.
            const uint64_t bytes = static_cast<uint64_t>(tensor.ElementCount()) * static_cast<uint64_t>(elementSize);
            const SHA1Hash values = Sha1Of(tensor.Data(), static_cast<size_t>(bytes));
            mValues.append(reinterpret_cast<const char*>(values.bytes), sizeof values.bytes);
        } else {
            mValues.push_back('-');
        }
    }
}

SHA1Hash DnnModelCacheKey::ConverterDigest() const {
    return Sha1Of(mConverter.data(), mConverter.size());
}

SHA1Hash DnnModelCacheKey::ShapesDigest() const {
    return Sha1Of(mShapes.data(), mShapes.size());
}

SHA1Hash DnnModelCacheKey::ValuesDigest() const {
    return Sha1Of(mValues.data(), mValues.size());
}

bool DnnModelCacheKey::Finish() {
    // Ends the running SHA-1 over everything passed to Update; the hex text goes into every key
    // KeyFor builds.
    const SHA1Hash digest = mOnnxBytes.EndUpdate();
    mOnnxSha1Hex = digest.ToString(true);
    // Finish returns false only when the digest equals this fixed one, which the header describes
    // as no ONNX bytes having been fed.
    static const std::string kEmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    return mOnnxSha1Hex != kEmptySha1;
}

bool DnnModelCacheKey::KeyFor(const std::string& modelFolder, const std::vector<std::string>& dataFiles,
                              SHA1Hash& key) const {
    // The key text is the three constructor strings and the ONNX digest, each length-prefixed,
    // then a count and, per data file in list order, its location, byte size and content SHA-1;
    // the same files listed in another order give another key.
    std::string text;
    AppendText(text, mConverter);
    AppendText(text, mShapes);
    AppendText(text, mValues);
    AppendText(text, mOnnxSha1Hex);
    AppendU64(text, dataFiles.size());
    for (const std::string& location : dataFiles) {
        // Each location must pass IsPlainRelativePath before it is joined to modelFolder, and a
        // file that cannot be hashed fails the whole key, so no entry is written or accepted for
        // it.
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
                                    const DnnModelCacheKey& key, DnnModel& model, std::string& why) {
    std::vector<unsigned char> bytes;
    bool absent = false;
    std::string cause;
    if (!ReadWholeRegularFile(name, bytes, absent, cause)) {
        why = "cannot be read: " + cause;
        return absent ? EModelCacheRead::Absent : EModelCacheRead::Unusable;
    }
    const auto unusable = [&why](const char* text) {
        why = text;
        return EModelCacheRead::Unusable;
    };

    // The trailer, from the end backwards; every count is checked against
    // the bytes that are there.
    const size_t size = bytes.size();
    // The minimum, kFixedTail + kDigests + 4 = 124 bytes, is a trailer with zero locations: the
    // 4-byte count, the three digests and the fixed tail.
    if (size < kFixedTail + kDigests + 4 || std::memcmp(bytes.data() + size - sizeof kTag, kTag, sizeof kTag) != 0) {
        return unusable("is damaged or of an older format");
    }
    const unsigned char* tail = bytes.data() + size - kFixedTail;
    // Offsets inside the fixed tail: key at 0, checksum at 20, payload size at 40, trailer size at
    // 48, tag at 52.
    const uint32_t trailerSize = ReadU32(tail + 48);
    const uint64_t payloadSize = ReadU64(tail + 40);
    // The trailer size must cover at least the 124 fixed bytes, and the payload size must account
    // for every byte before the trailer; together they place the location list right after the
    // payload.
    if (trailerSize < kFixedTail + kDigests + 4 || trailerSize > size || payloadSize != size - trailerSize) {
        return unusable("is damaged");
    }
    const unsigned char* payload = bytes.data();
    // The checksum covers only the graph bytes, so a corrupted graph is refused here before it is
    // parsed.
    const SHA1Hash checksum = Sha1Of(payload, static_cast<size_t>(payloadSize));
    if (!SameDigest(checksum, tail + 20)) return unusable("is damaged");

    const unsigned char* list = payload + payloadSize;
    const unsigned char* digests = tail - kDigests;
    // A trailer size of at least 124 leaves at least four bytes between the list start and the
    // digests, so this count lies inside the buffer.
    uint32_t count = ReadU32(list);
    list += 4;
    std::vector<std::string> dataFiles;
    for (uint32_t i = 0; i < count; ++i) {
        // Every length and every string is bounded by the bytes left before the digests, so a
        // damaged count or length fails here instead of reading into them.
        if (digests - list < 4) return unusable("is damaged");
        const uint32_t length = ReadU32(list);
        list += 4;
        if (static_cast<uint64_t>(digests - list) < length) return unusable("is damaged");
        dataFiles.emplace_back(reinterpret_cast<const char*>(list), length);
        list += length;
    }
    // The list must end exactly where the digests start; leftover bytes mean the trailer size and
    // the list disagree.
    if (list != digests) return unusable("is damaged");

    SHA1Hash expected;
    // The key is recomputed from the data files as they are on disk now, so an edited data file
    // gives a different key even when the entry itself is intact.
    if (!key.KeyFor(modelFolder, dataFiles, expected)) {
        return unusable("was made from an external data file that is no longer a readable regular file");
    }
    // On a mismatch the stored digests are compared in turn to report the first part that differs;
    // when all three agree, only the ONNX digest or the data files can differ.
    if (!SameDigest(expected, tail)) {
        // The digests name the part of the conversion that differs.
        if (!SameDigest(key.ConverterDigest(), digests)) {
            return unusable("was made by another converter version or with other options");
        }
        if (!SameDigest(key.ShapesDigest(), digests + 20)) return unusable("was made for other input shapes");
        if (!SameDigest(key.ValuesDigest(), digests + 40)) return unusable("was made for other input values");
        return unusable("was made from other model bytes or external data");
    }
    KvStream::SequentialInputMem stream;
    // An empty payload is refused before parsing, and the model loads with linking on, so a graph
    // that parses but does not link also counts as damaged.
    if (payloadSize == 0 || !stream.Open(payload, static_cast<size_t>(payloadSize)) || !model.LoadBin(stream, true)) {
        return unusable("is damaged: its model does not load");
    }
    return EModelCacheRead::Loaded;
}

bool WriteModelCacheEntry(const std::string& name, const std::string& modelFolder, const DnnModelCacheKey& key,
                          const std::vector<std::string>& dataFiles, const DnnModel& model, std::string& why) {
    const auto failed = [&](const std::string& cause) {
        why = cause;
        KV_LOGW << "Failed to save the Kova model cache " << name << ": " << cause;
        return false;
    };
    // A data file that cannot be read again gives no key: no entry then.
    SHA1Hash entryKey;
    if (!key.KeyFor(modelFolder, dataFiles, entryKey)) {
        return failed("an external data file the conversion read cannot be read again");
    }
    KvStream::SequentialOutputMem payload;
    if (!model.SaveBin(payload)) return failed("the converted model cannot be written");
    std::string trailer;
    // The trailer is built in the order ReadModelCacheEntry parses backwards: location list, the
    // three digests, the key, the checksum, the payload size, the trailer size and the tag.
    AppendU32(trailer, static_cast<uint32_t>(dataFiles.size()));
    for (const std::string& location : dataFiles) {
        AppendU32(trailer, static_cast<uint32_t>(location.size()));
        trailer += location;
    }
    for (const SHA1Hash& digest : {key.ConverterDigest(), key.ShapesDigest(), key.ValuesDigest(), entryKey}) {
        trailer.append(reinterpret_cast<const char*>(digest.bytes), 20);
    }
    const SHA1Hash checksum = Sha1Of(payload.GetData(), payload.GetSize());
    trailer.append(reinterpret_cast<const char*>(checksum.bytes), 20);
    AppendU64(trailer, payload.GetSize());
    // At this point the trailer holds everything but this field and the tag, so 4 + 8 are added;
    // with no data files that is 4 + 80 + 20 + 8 + 12 = 124 bytes, exactly the reader's minimum.
    AppendU32(trailer, static_cast<uint32_t>(trailer.size() + 4 + sizeof kTag));
    trailer.append(kTag, sizeof kTag);

    // Unique among the processes and threads that may write the same entry.
    static std::atomic<unsigned> sSerial{0};
    // The pid separates processes, and the atomic counter separates threads and repeated writes
    // within one process.
    const std::string temporary =
        name + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(sSerial.fetch_add(1));
    KvStream::SequentialOutputFile file;
    errno = 0;
    if (!file.Open(temporary.c_str())) {
        const std::string cause = std::strerror(errno);
        KV_LOGW << "Failed to open the Kova model cache file " << temporary << ": " << cause;
        why = "cannot create " + temporary + ": " + cause;
        return false;
    }
    errno = 0;
    // The first failing step stops the chain; errno is saved at once because Close, remove and the
    // logging below may change it.
    const bool written = file.Append(payload.GetData(), payload.GetSize()) &&
                         file.Append(trailer.data(), trailer.size()) && file.Close();
    const int writeError = errno;
    if (!written) {
        // Closes the file before the partial temporary is removed; the entry under `name` is not
        // touched.
        file.Close();
        std::remove(temporary.c_str());
        return failed(std::string("writing it failed: ") +
                      (writeError != 0 ? std::strerror(writeError) : "short write"));
    }
    // On POSIX, rename replaces an existing entry in one step, so a reader opens either the old
    // file or the complete new one.
    if (std::rename(temporary.c_str(), name.c_str()) != 0) {
        const int renameError = errno;
        std::remove(temporary.c_str());
        return failed(std::string("renaming ") + temporary + " to it failed: " + std::strerror(renameError));
    }
    return true;
}

} // namespace dnn
} // namespace kova
