/*
 * Reads and writes NumPy .npy files of format version 1.0. Loading opens a regular file, checks
 * the magic bytes, version and header length, and parses the header dict with HeaderParser. It
 * then maps 'descr' to a storage data kind, validates the shape and reads the raw data into an
 * aligned buffer once it has confirmed the file holds that many bytes. Saving builds the header
 * with ComposeHeader and writes magic, version, length, header and the raw bytes. The raw-pointer
 * SaveTensor first gathers a strided source into a dense buffer with CopyTensor. Neither direction
 * swaps bytes; the byte order is only recorded.
 */
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"

#include "Foundation/KvCPUInfo.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"
#include "Foundation/TensorOp/ToCopy.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace kova {
namespace unpy {

// Every file is compared against these six bytes, byte for byte.
const char MagicString[6] = {'\x93', 'N', 'U', 'M', 'P', 'Y'};

namespace {

// The header plus this preamble must be a multiple of 16 bytes long.
constexpr size_t kPreambleSize = 10; // magic, version, header length
// Alignment requested for the data buffers allocated here.
constexpr size_t kDataAlignment = 64;

// Lets File close the stream on every return path.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool LoadFailed(const char* message) {
    KV_LOGE << "[unpy::LoadTensor] " << message;
    return false;
}

bool SaveFailed(const char* message) {
    KV_LOGE << "[unpy::SaveTensor] " << message;
    return false;
}

// A short read, whether from end of file or an error, counts as failure.
bool ReadExactly(FILE* f, void* buffer, size_t size) {
    return std::fread(buffer, 1, size, f) == size;
}

// Bytes between the current position and the end of the file; the loader
// allocates nothing larger than this.
bool RemainingBytes(FILE* f, uint64_t& remaining) {
    // The original position is restored before returning, so the caller keeps reading where it
    // was.
    const long at = std::ftell(f);
    if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(f);
    if (end < at || std::fseek(f, at, SEEK_SET) != 0) return false;
    remaining = static_cast<uint64_t>(end - at);
    return true;
}

// The header is a Python dict literal, read the way NumPy reads it
// (ast.literal_eval after dropping the "L" that Python 2 put after
// integers): exactly the keys 'descr' (a string), 'fortran_order' (True or
// False) and 'shape' (a tuple of integers), each once, in any order and
// spacing. Anything NumPy would read differently is refused: other value
// forms, escapes in strings, integer spellings other than plain decimal.
struct HeaderFields {
    std::string descr;
    bool fortranOrder = false;
    // Kept as 64-bit so that sizes beyond int32 survive parsing and the loader can refuse them
    // with its own message.
    std::vector<int64_t> shape;
    bool shapeIsTuple = false;
};

class HeaderParser {
public:
    // Holds a reference to text, so the string must outlive the parser; mAt is the read position.
    explicit HeaderParser(const std::string& text) : mText(text) {}

    // False with the refusal's message in `message`.
    bool Parse(HeaderFields& fields, const char*& message) {
        // message is narrowed to the key being parsed and reset afterwards, so a refusal names the
        // nearest field.
        message = "Illegal header data";
        SkipBlanks();
        if (!Take('{')) return false;
        bool seen[3] = {false, false, false};
        for (;;) {
            SkipBlanks();
            // Checking for '}' at the top of the loop accepts a trailing comma such as {'shape':
            // (2,), }. It also accepts an empty dict, which then fails the missing-key check.
            if (Take('}')) break;
            std::string key;
            if (!String(key)) return false;
            SkipBlanks();
            if (!Take(':')) return false;
            SkipBlanks();
            int which = -1;
            if (key == "descr") {
                which = 0;
                message = "Illegal header data 'descr'";
                if (!String(fields.descr)) return false;
            } else if (key == "fortran_order") {
                which = 1;
                message = "Illegal header data 'fortran_order'";
                if (Word("True")) {
                    fields.fortranOrder = true;
                } else if (Word("False")) {
                    fields.fortranOrder = false;
                } else {
                    return false;
                }
            } else if (key == "shape") {
                which = 2;
                message = "Illegal header data 'shape'";
                if (!Shape(fields.shape)) return false;
                fields.shapeIsTuple = true;
            } else {
                message = "Illegal header keys";
                return false;
            }
            // Duplicates are detected after the repeated key's value has been parsed.
            if (seen[which]) {
                message = "Illegal header keys";
                return false;
            }
            seen[which] = true;
            message = "Illegal header data";
            SkipBlanks();
            // After a value comes either a comma, which may be followed by another key or by the
            // closing brace, or the closing brace itself.
            if (Take(',')) continue;
            SkipBlanks();
            if (!Take('}')) return false;
            break;
        }
        SkipBlanks();
        // Only blanks may follow the closing brace; the required final line feed counts as one.
        if (mAt != mText.size()) return false;
        // Later checks overwrite earlier messages, so a missing 'shape' is reported ahead of a
        // missing 'descr'.
        if (!seen[0]) message = "Illegal header data 'descr'";
        if (!seen[1]) message = "Illegal header data 'fortran_order'";
        if (!seen[2]) message = "Illegal header data 'shape'";
        return seen[0] && seen[1] && seen[2];
    }

private:
    void SkipBlanks() {
        while (mAt < mText.size() &&
               (mText[mAt] == ' ' || mText[mAt] == '\t' || mText[mAt] == '\n' || mText[mAt] == '\r')) {
            ++mAt;
        }
    }

    bool Take(char c) {
        if (mAt < mText.size() && mText[mAt] == c) {
            ++mAt;
            return true;
        }
        return false;
    }

    static bool IsNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    // A whole word: "True" but not "Truex".
    bool Word(const char* word) {
        // compare stops at the end of the text, so a word cut off by the end of the header does
        // not match.
        const size_t n = std::strlen(word);
        if (mText.compare(mAt, n, word) != 0) return false;
        if (mAt + n < mText.size() && IsNameChar(mText[mAt + n])) return false;
        mAt += n;
        return true;
    }

    // A quoted string without escapes (a backslash is refused).
    bool String(std::string& value) {
        // Either quote opens a string and the same quote must close it.
        if (mAt >= mText.size() || (mText[mAt] != '\'' && mText[mAt] != '"')) return false;
        const char quote = mText[mAt++];
        const size_t start = mAt;
        while (mAt < mText.size() && mText[mAt] != quote) {
            if (mText[mAt] == '\\' || mText[mAt] == '\n') return false;
            ++mAt;
        }
        if (mAt >= mText.size()) return false;
        value = mText.substr(start, mAt - start);
        ++mAt;
        return true;
    }

    // A decimal integer as Python writes it: "0" or digits not starting
    // with 0, a minus sign allowed (refused later as a size), then an
    // optional "L". Values beyond int32 are kept as such for the caller.
    bool Integer(int64_t& value) {
        // Blanks are accepted between the minus sign and the digits.
        bool negative = false;
        if (Take('-')) {
            negative = true;
            SkipBlanks();
        }
        const size_t start = mAt;
        value = 0;
        while (mAt < mText.size() && mText[mAt] >= '0' && mText[mAt] <= '9') {
            // Accumulation stops once value passes int32's maximum, so it cannot overflow int64
            // but stays above that maximum. For example, 3000000000 ends as 3000000000 and the
            // loader refuses it.
            if (value <= std::numeric_limits<int32_t>::max()) value = value * 10 + (mText[mAt] - '0');
            ++mAt;
        }
        const size_t digits = mAt - start;
        // A leading zero is allowed only for 0 itself, so 007 is refused.
        if (digits == 0 || (digits > 1 && mText[start] == '0')) return false;
        // Python 2's long suffix; NumPy drops it from a version 1.0 header.
        const size_t beforeSuffix = mAt;
        SkipBlanks();
        // Without an L, the skipped blanks are given back to the caller.
        if (!Word("L")) mAt = beforeSuffix;
        // A name character right after the number, as in 5x or 5Lx, is refused.
        if (mAt < mText.size() && IsNameChar(mText[mAt])) return false;
        if (negative) value = -value;
        return true;
    }

    // "(" integers separated by commas ")"; one integer needs its trailing
    // comma to be a tuple, "()" is the empty tuple.
    bool Shape(std::vector<int64_t>& shape) {
        shape.clear();
        if (!Take('(')) return false;
        SkipBlanks();
        if (Take(')')) return true;
        bool comma = false;
        for (;;) {
            int64_t value = 0;
            if (!Integer(value)) return false;
            shape.push_back(value);
            SkipBlanks();
            comma = Take(',');
            SkipBlanks();
            if (Take(')')) break;
            if (!comma) return false;
        }
        // (5) is a parenthesised integer and is refused, while (5,), (2, 3) and (2, 3,) are
        // tuples.
        return shape.size() > 1 || comma;
    }

    const std::string& mText;
    size_t mAt = 0;
};

bool MultiplyChecked(uint64_t a, uint64_t b, uint64_t& product) {
    // a*b overflows exactly when b exceeds max / a; a = 0 never overflows.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
    product = a * b;
    return true;
}

std::string ComposeHeader(const NumPyTensor& tensor, char kind, char size, int elementSize) {
    std::string header = "{'descr': '";
    // One-byte types carry no byte order and are marked '|'.
    header += elementSize == 1 ? '|' : (tensor.isLittleEndian ? '<' : '>');
    header += kind;
    header += size;
    header += "', 'fortran_order': False, 'shape': (";
    for (size_t i = 0; i < tensor.shape.size(); ++i) {
        if (i > 0) header += ", ";
        // Each size gets the L suffix, which HeaderParser::Integer accepts on load.
        header += std::to_string(tensor.shape[i]) + "L";
    }
    // A one-element tuple needs its trailing comma, as in (5L,).
    if (tensor.shape.size() == 1) header += ",";
    header += "), }";
    // 1 to 16 blanks so the data starts on a 16-byte boundary; the last is a line feed.
    header.append(16 - (header.size() + kPreambleSize) % 16, ' ');
    header.back() = '\n';
    return header;
}

} // namespace

int NumPyTensor::ToDataKind(char kind, char size) {
    switch (kind) {
    case 'f':
        // Floats must be 2, 4 or 8 bytes; any other size is unsupported.
        return size == '2'   ? StorageDataKindFloat16
               : size == '4' ? StorageDataKindFloat32
               : size == '8' ? StorageDataKindFloat64
                             : -1;
    case 'u':
    case 'i': {
        // Relies on the 2, 4 and 8-byte integer kinds following the 1-byte kind in that order, for
        // both unsigned and signed.
        const int base = kind == 'u' ? StorageDataKindUInt8 : StorageDataKindInt8;
        switch (size) {
        case '1': return base;
        case '2': return base + 1;
        case '4': return base + 2;
        case '8': return base + 3;
        default: return -1;
        }
    }
    default: return -1;
    }
}

int NumPyTensor::ToDataTypeAndSize(int dataKind, char& kind, char& size) {
    // Kinds outside UInt8..Float64 return 0, which callers treat as unsupported.
    if (dataKind < StorageDataKindUInt8 || dataKind > StorageDataKindFloat64) return 0;
    const int bytes = StorageDataKindInfo::GetElementSize(dataKind);
    // Follows the enum order: kinds from Float16 up are floats, from Int8 up are signed, the rest
    // unsigned. The size is the byte count as a digit, so 4 becomes '4'.
    kind = dataKind >= StorageDataKindFloat16 ? 'f' : dataKind >= StorageDataKindInt8 ? 'i' : 'u';
    size = static_cast<char>('0' + bytes);
    return bytes;
}

namespace {

bool LoadTensorFrom(NumPyTensor& tensor, const char* path) {
    if (path == nullptr) return LoadFailed("Empty filename");
    // Only a regular file opens: a FIFO named as an input would block here.
    std::string why;
    // From here on File owns the stream and closes it on every return.
    File file(KvStream::OpenRegularFileForReading(path, why));
    if (!file) {
        KV_LOGE << "[unpy::LoadTensor] Failed to open file for read: '" << path << "': " << why;
        return false;
    }
    FILE* f = file.get();

    char magic[6];
    if (!ReadExactly(f, magic, sizeof magic)) return LoadFailed("Illegal file size");
    if (std::memcmp(magic, MagicString, sizeof magic) != 0) return LoadFailed("Unsupported file format");
    unsigned char version[2];
    if (!ReadExactly(f, version, 2)) return LoadFailed("Illegal file size");
    if (version[0] != 1 || version[1] != 0) return LoadFailed("Only support file version 1.0");
    unsigned char lengthBytes[2];
    if (!ReadExactly(f, lengthBytes, 2)) return LoadFailed("Illegal file size");
    // The header length is stored low byte first.
    const size_t headerLength = lengthBytes[0] | (size_t(lengthBytes[1]) << 8);
    // A length of 0 fails this check too, so header.back() below always has a character.
    if ((headerLength + kPreambleSize) % 16 != 0) return LoadFailed("Illegal header length");
    std::string header(headerLength, '\0');
    if (!ReadExactly(f, header.data(), headerLength)) return LoadFailed("Illegal header data");
    if (header.back() != '\n') return LoadFailed("Illegal end of header string");

    HeaderFields fields;
    const char* message = nullptr;
    if (!HeaderParser(header).Parse(fields, message)) return LoadFailed(message);

    // descr: byte order ('<', '>', or '|' where it does not apply), kind, size.
    const std::string& descr = fields.descr;
    if (descr.empty() || (descr[0] != '<' && descr[0] != '|' && descr[0] != '>'))
        return LoadFailed("Illegal header data 'descr'");
    // descr must be exactly byte order, kind and size, such as <f4; longer forms are unsupported.
    const int dataKind = descr.size() == 3 ? NumPyTensor::ToDataKind(descr[1], descr[2]) : -1;
    if (dataKind < 0) return LoadFailed("Unsupported data type");
    // '|' is treated as little-endian.
    tensor.isLittleEndian = descr[0] != '>';
    tensor.dataKind = static_cast<EStorageDataKind>(dataKind);
    tensor.isFortranOrder = fields.fortranOrder;

    // A rank-0 array, "()", is a scalar: no sizes and one element.
    std::vector<int> shape;
    uint64_t elementCount = 1;
    for (int64_t size : fields.shape) {
        // Each size must fit int because the shape stores ints; a zero size is allowed.
        if (size < 0 || size > std::numeric_limits<int32_t>::max()) return LoadFailed("Illegal shape");
        if (!MultiplyChecked(elementCount, static_cast<uint64_t>(size), elementCount))
            return LoadFailed("Tensor is too big");
        shape.push_back(static_cast<int>(size));
    }
    tensor.shape = shape;
    // An empty tensor has no data to read; its shape is already set.
    if (elementCount == 0) return true;

    uint64_t byteCount = 0;
    if (!MultiplyChecked(elementCount, StorageDataKindInfo::GetElementSize(dataKind), byteCount))
        return LoadFailed("Tensor is too big");
    uint64_t remaining = 0;
    // Refusing a byte count larger than what the file still holds keeps an oversized shape from
    // causing a huge allocation.
    if (!RemainingBytes(f, remaining) || byteCount > remaining) return LoadFailed("Failed to read tensor data");
    // The byte count may not fit a narrower size_t.
    if (byteCount > std::numeric_limits<size_t>::max() || !tensor.data.Create(size_t(byteCount), kDataAlignment))
        return LoadFailed("Failed to allocate tensor");
    if (!ReadExactly(f, tensor.data.Data(), size_t(byteCount))) return LoadFailed("Failed to read tensor data");
    return true;
}

} // namespace

bool LoadTensor(NumPyTensor& tensor, const char* path, KvDevice::Device<DeviceKindCPU>& /*device*/) {
    // The header text and the shape are allocated: out of memory is a refusal too.
    try {
        // Fields are assigned as they are validated, so after a refusal some of them may already
        // hold new values.
        return LoadTensorFrom(tensor, path);
    } catch (const std::bad_alloc&) {
        return LoadFailed("Out of memory");
    }
}

bool SaveTensor(const NumPyTensor& tensor, const char* path) {
    if (path == nullptr) return SaveFailed("Empty filename");
    char kind = 0, size = 0;
    // The element size also decides the '|' byte-order mark in the header.
    const int elementSize = NumPyTensor::ToDataTypeAndSize(tensor.dataKind, kind, size);
    if (elementSize == 0) return SaveFailed("Illegal tensor data kind");
    const std::string header = ComposeHeader(tensor, kind, size, elementSize);
    // The length field is two bytes, so a longer header cannot be recorded.
    if (header.size() > 65535) return SaveFailed("Shape is too large");

    File file(std::fopen(path, "wb"));
    if (!file) return SaveFailed("Failed to open file for write");
    // Version 1.0 and the header length, low byte first, as the loader reads them.
    const unsigned char preamble[4] = {1, 0, static_cast<unsigned char>(header.size() & 0xFF),
                                       static_cast<unsigned char>(header.size() >> 8)};
    if (std::fwrite(MagicString, 1, 6, file.get()) != 6 || std::fwrite(preamble, 1, 4, file.get()) != 4 ||
        std::fwrite(header.data(), 1, header.size(), file.get()) != header.size())
        return SaveFailed("Failed to write file header");
    // The bytes are written as stored, so they must already be in the order isLittleEndian
    // records; with no data, only the header is written.
    if (!tensor.data.Empty() &&
        std::fwrite(tensor.data.Data(), 1, tensor.data.Size(), file.get()) != tensor.data.Size())
        return SaveFailed("Failed to write file data");
    // Flushing surfaces buffered write errors before the stream is closed.
    if (std::fflush(file.get()) != 0) return SaveFailed("Failed to write file data");
    return true;
}

bool SaveTensor(const void* data, const char* path, int rank, const int* sizes, const int* strides,
                EStorageDataKind dataKind) {
    if (rank < 0) return SaveFailed("Empty tensor");
    if (path == nullptr) return SaveFailed("Empty filename");
    const int elementSize = StorageDataKindInfo::GetElementSize(dataKind);
    if (dataKind > StorageDataKindFloat64 || elementSize == 0) return SaveFailed("Illegal data kind");
    if (rank > 0 && sizes == nullptr) return SaveFailed("Illegal tensor");

    NumPyTensor tensor;
    // With rank 0 this builds an empty shape, a scalar of one element.
    tensor.shape.assign(sizes, sizes + rank);
    tensor.dataKind = dataKind;
    tensor.isLittleEndian = CPUInfoSingleton::Instance().littleEndian;
    tensor.isFortranOrder = false;

    int64_t elementCount = 1;
    for (int i = 0; i < rank; ++i) {
        if (sizes[i] < 0) return SaveFailed("Illegal tensor");
        // Each size is at most int32's maximum and the running count is checked after every step,
        // so the product always fits int64.
        elementCount *= sizes[i];
        if (elementCount > std::numeric_limits<int32_t>::max()) return SaveFailed("Tensor is too big");
    }
    const size_t byteCount = static_cast<size_t>(elementCount) * static_cast<size_t>(elementSize);

    // With a null pointer or zero elements, only the header is written.
    if (data != nullptr && elementCount != 0) {
        if (strides != nullptr) {
            KvMemory::RefCntMem gathered;
            // The gathered buffer is dense row-major, the order that fortran_order False declares.
            if (!gathered.Create(byteCount, kDataAlignment)) return SaveFailed("Tensor is too big");
            std::memset(gathered.Data(), 0, byteCount);
            // Only 1, 2, 4 and 8-byte elements can be gathered; other sizes make this call fail.
            if (!CopyTensor(gathered.Data(), data, rank, sizes, strides, static_cast<size_t>(elementSize)))
                return SaveFailed("CopyTensor failed");
            tensor.data = gathered;
        } else {
            // Without strides, the source is taken to be dense row-major and exactly byteCount
            // long.
            tensor.data.Wrap(const_cast<void*>(data), byteCount);
        }
    }
    return SaveTensor(tensor, path);
}

} // namespace unpy
} // namespace kova
