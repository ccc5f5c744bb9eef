#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"

#include "Foundation/KvCPUInfo.h"
#include "Foundation/KvLogging.h"
#include "Foundation/TensorOp/ToCopy.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace kova {
namespace unpy {

const char MagicString[6] = {'\x93', 'N', 'U', 'M', 'P', 'Y'};

namespace {

constexpr size_t kPreambleSize = 10; // magic, version, header length
constexpr size_t kDataAlignment = 64;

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

bool ReadExactly(FILE* f, void* buffer, size_t size) {
    return std::fread(buffer, 1, size, f) == size;
}

// Bytes between the current position and the end of the file; the loader
// allocates nothing larger than this.
bool RemainingBytes(FILE* f, uint64_t& remaining) {
    const long at = std::ftell(f);
    if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(f);
    if (end < at || std::fseek(f, at, SEEK_SET) != 0) return false;
    remaining = static_cast<uint64_t>(end - at);
    return true;
}

// Reads a decimal size: leading blanks skipped, digits up to the first other
// character ("3L" reads 3). False on a negative number or one beyond int32.
bool ParseSize(const std::string& piece, int& size) {
    size_t i = 0;
    while (i < piece.size() && piece[i] == ' ') ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '-' || piece[i] == '+')) negative = piece[i++] == '-';
    int64_t value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > std::numeric_limits<int32_t>::max()) return false;
    }
    if (negative && value != 0) return false;
    size = static_cast<int>(value);
    return true;
}

bool MultiplyChecked(uint64_t a, uint64_t b, uint64_t& product) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
    product = a * b;
    return true;
}

std::string ComposeHeader(const NumPyTensor& tensor, char kind, char size, int elementSize) {
    std::string header = "{'descr': '";
    header += elementSize == 1 ? '|' : (tensor.isLittleEndian ? '<' : '>');
    header += kind;
    header += size;
    header += "', 'fortran_order': False, 'shape': (";
    for (size_t i = 0; i < tensor.shape.size(); ++i) {
        if (i > 0) header += ", ";
        header += std::to_string(tensor.shape[i]) + "L";
    }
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
        return size == '2'   ? StorageDataKindFloat16
               : size == '4' ? StorageDataKindFloat32
               : size == '8' ? StorageDataKindFloat64
                             : -1;
    case 'u':
    case 'i': {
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
    if (dataKind < StorageDataKindUInt8 || dataKind > StorageDataKindFloat64) return 0;
    const int bytes = StorageDataKindInfo::GetElementSize(dataKind);
    kind = dataKind >= StorageDataKindFloat16 ? 'f' : dataKind >= StorageDataKindInt8 ? 'i' : 'u';
    size = static_cast<char>('0' + bytes);
    return bytes;
}

bool LoadTensor(NumPyTensor& tensor, const char* path, KvDevice::Device<DeviceKindCPU>& /*device*/) {
    if (path == nullptr) return LoadFailed("Empty filename");
    File file(std::fopen(path, "rb"));
    if (!file) return LoadFailed("Failed to open file for read");
    FILE* f = file.get();

    char magic[6];
    if (!ReadExactly(f, magic, sizeof magic)) return LoadFailed("Illegal file size");
    if (std::memcmp(magic, MagicString, sizeof magic) != 0) return LoadFailed("Unsupported file format");
    unsigned char version[2];
    if (!ReadExactly(f, version, 2)) return LoadFailed("Illegal file size");
    if (version[0] != 1 || version[1] != 0) return LoadFailed("Only support file version 1.0");
    unsigned char lengthBytes[2];
    if (!ReadExactly(f, lengthBytes, 2)) return LoadFailed("Illegal file size");
    const size_t headerLength = lengthBytes[0] | (size_t(lengthBytes[1]) << 8);
    if ((headerLength + kPreambleSize) % 16 != 0) return LoadFailed("Illegal header length");
    std::string header(headerLength, '\0');
    if (!ReadExactly(f, header.data(), headerLength)) return LoadFailed("Illegal header data");
    if (header.back() != '\n') return LoadFailed("Illegal end of header string");

    // descr: the writer's spelling "'descr': '<f4'" puts the byte order 9 characters after the key.
    const size_t descr = header.find("descr");
    if (descr == std::string::npos || descr + 9 >= headerLength - 2) return LoadFailed("Illegal header data 'descr'");
    const char order = header[descr + 9];
    if (order != '<' && order != '|' && order != '>') return LoadFailed("Illegal header data 'descr'");
    tensor.isLittleEndian = order != '>';
    const int dataKind = NumPyTensor::ToDataKind(header[descr + 10], header[descr + 11]);
    if (dataKind < 0) return LoadFailed("Unsupported data type");
    tensor.dataKind = static_cast<EStorageDataKind>(dataKind);

    const size_t fortran = header.find("fortran_order");
    if (fortran == std::string::npos || fortran + 20 > headerLength)
        return LoadFailed("Illegal header data 'fortran_order'");
    tensor.isFortranOrder = header.compare(fortran + 16, 4, "True") == 0;

    const size_t open = header.find('(');
    const size_t close = open == std::string::npos ? std::string::npos : header.find(')', open);
    if (close == std::string::npos || close - open - 1 < 2) return LoadFailed("Illegal header data 'shape'");
    std::string sizesText = header.substr(open + 1, close - open - 1);
    if (sizesText.back() == ',') sizesText.pop_back();
    std::vector<int> shape;
    uint64_t elementCount = 1;
    for (size_t start = 0;;) {
        const size_t comma = sizesText.find(',', start);
        int size = 0;
        if (!ParseSize(sizesText.substr(start, comma == std::string::npos ? std::string::npos : comma - start), size))
            return LoadFailed("Illegal shape");
        if (!MultiplyChecked(elementCount, static_cast<uint64_t>(size), elementCount))
            return LoadFailed("Tensor is too big");
        shape.push_back(size);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    tensor.shape = shape;
    if (elementCount == 0) return true;

    uint64_t byteCount = 0;
    if (!MultiplyChecked(elementCount, StorageDataKindInfo::GetElementSize(dataKind), byteCount))
        return LoadFailed("Tensor is too big");
    uint64_t remaining = 0;
    if (!RemainingBytes(f, remaining) || byteCount > remaining) return LoadFailed("Failed to read tensor data");
    if (byteCount > std::numeric_limits<size_t>::max() || !tensor.data.Create(size_t(byteCount), kDataAlignment))
        return LoadFailed("Failed to allocate tensor");
    if (!ReadExactly(f, tensor.data.Data(), size_t(byteCount))) return LoadFailed("Failed to read tensor data");
    return true;
}

bool SaveTensor(const NumPyTensor& tensor, const char* path) {
    if (path == nullptr) return SaveFailed("Empty filename");
    char kind = 0, size = 0;
    const int elementSize = NumPyTensor::ToDataTypeAndSize(tensor.dataKind, kind, size);
    if (elementSize == 0) return SaveFailed("Illegal tensor data kind");
    const std::string header = ComposeHeader(tensor, kind, size, elementSize);
    if (header.size() > 65535) return SaveFailed("Shape is too large");

    File file(std::fopen(path, "wb"));
    if (!file) return SaveFailed("Failed to open file for write");
    const unsigned char preamble[4] = {1, 0, static_cast<unsigned char>(header.size() & 0xFF),
                                       static_cast<unsigned char>(header.size() >> 8)};
    if (std::fwrite(MagicString, 1, 6, file.get()) != 6 || std::fwrite(preamble, 1, 4, file.get()) != 4 ||
        std::fwrite(header.data(), 1, header.size(), file.get()) != header.size())
        return SaveFailed("Failed to write file header");
    if (!tensor.data.Empty() &&
        std::fwrite(tensor.data.Data(), 1, tensor.data.Size(), file.get()) != tensor.data.Size())
        return SaveFailed("Failed to write file data");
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
    tensor.shape.assign(sizes, sizes + rank);
    tensor.dataKind = dataKind;
    tensor.isLittleEndian = CPUInfoSingleton::Instance().littleEndian;
    tensor.isFortranOrder = false;

    int64_t elementCount = 1;
    for (int i = 0; i < rank; ++i) {
        if (sizes[i] < 0) return SaveFailed("Illegal tensor");
        elementCount *= sizes[i];
        if (elementCount > std::numeric_limits<int32_t>::max()) return SaveFailed("Tensor is too big");
    }
    const size_t byteCount = static_cast<size_t>(elementCount) * static_cast<size_t>(elementSize);

    if (data != nullptr && elementCount != 0) {
        if (strides != nullptr) {
            KvMemory::RefCntMem gathered;
            if (!gathered.Create(byteCount, kDataAlignment)) return SaveFailed("Tensor is too big");
            std::memset(gathered.Data(), 0, byteCount);
            if (!CopyTensor(gathered.Data(), data, rank, sizes, strides, static_cast<size_t>(elementSize)))
                return SaveFailed("CopyTensor failed");
            tensor.data = gathered;
        } else {
            tensor.data.Wrap(const_cast<void*>(data), byteCount);
        }
    }
    return SaveTensor(tensor, path);
}

} // namespace unpy
} // namespace kova
