/*
 * Loads one ONNX TensorProto from a file and turns it into a dense CPU tensor. ReadOnnxTensorProto
 * checks that the path is a regular file no larger than kMaxOnnxTensorFileBytes, then reads the
 * whole file and parses it. OnnxTensorToCpu maps the ONNX type to a storage kind, validates the
 * dims, and checks that the raw bytes or the typed value list fill the shape exactly before it
 * creates anything. The two helpers in the anonymous namespace count and copy the typed-list
 * values, narrowing widened integers to the element size. File problems return
 * StatusCodeDnnModelIO, and content problems return StatusCodeDnnIllegalParams with the tensor's
 * name.
 */
#include "OnnxTensorFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "Foundation/KvDevice.h"
#include "Foundation/KvStorageDataKind.h"
#include "Tools/OnnxToKova/OnnxModel.h"

namespace kova {
namespace test {
namespace {

// Deleter for unique_ptr, so every early return below closes the file.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

Status FileError(const std::string& text) {
    return KV_STATUS(StatusCodeDnnModelIO, text);
}

Status DataError(const onnx::TensorProto& proto, const std::string& text) {
    return KV_STATUS(StatusCodeDnnIllegalParams, "tensor '" << proto.name() << "': " << text);
}

// The typed value list ONNX keeps a data type's values in when they are not
// raw bytes, and how many values it holds; -1 for types without one.
int TypedValueCount(const onnx::TensorProto& proto) {
    // Small integers, BOOL and FLOAT16 live in int32_data, while UINT32 and UINT64 share
    // uint64_data. STRING and unlisted types return -1 and are then refused.
    switch (proto.data_type()) {
    case onnx::TensorProto::FLOAT: return proto.float_data_size();
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::UINT16:
    case onnx::TensorProto::INT16:
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::BOOL:
    case onnx::TensorProto::FLOAT16: return proto.int32_data_size();
    case onnx::TensorProto::INT64: return proto.int64_data_size();
    case onnx::TensorProto::DOUBLE: return proto.double_data_size();
    case onnx::TensorProto::UINT32:
    case onnx::TensorProto::UINT64: return proto.uint64_data_size();
    default: return -1;
    }
}

// Copies value i of the typed list into element i of `out` (element size `e`);
// narrow types keep their low bits, as ONNX stores them widened.
void CopyTypedValue(const onnx::TensorProto& proto, int i, int e, unsigned char* out) {
    switch (proto.data_type()) {
    // FLOAT, INT64, DOUBLE and UINT64 are copied bit for bit at their own width.
    case onnx::TensorProto::FLOAT: std::memcpy(out, &proto.float_data().Get(i), 4); return;
    case onnx::TensorProto::INT64: std::memcpy(out, &proto.int64_data().Get(i), 8); return;
    case onnx::TensorProto::DOUBLE: std::memcpy(out, &proto.double_data().Get(i), 8); return;
    case onnx::TensorProto::UINT32: {
        const uint32_t v = static_cast<uint32_t>(proto.uint64_data(i));
        std::memcpy(out, &v, 4);
        return;
    }
    case onnx::TensorProto::UINT64: std::memcpy(out, &proto.uint64_data().Get(i), 8); return;
    // Any nonzero value becomes 1, matching the normalisation on the raw-bytes path.
    case onnx::TensorProto::BOOL: *out = proto.int32_data(i) != 0 ? 1 : 0; return;
    default: {
        // Example: INT8 -2 is stored widened as 0xFFFFFFFE, and its low byte 0xFE reads back as
        // -2. FLOAT16 keeps its bit pattern from the low 16 bits, and e == 4 covers INT32.
        const uint32_t v = static_cast<uint32_t>(proto.int32_data(i));
        if (e == 1) {
            *out = static_cast<unsigned char>(v);
        } else if (e == 2) {
            const uint16_t h = static_cast<uint16_t>(v);
            std::memcpy(out, &h, 2);
        } else {
            std::memcpy(out, &v, 4);
        }
        return;
    }
    }
}

} // namespace

Status ReadOnnxTensorProto(const std::string& path, onnx::TensorProto& proto) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return FileError("Failed to open tensor file: " + path);
    struct stat info {};
    // The type check runs on the opened descriptor, so it applies to the file that is actually
    // read.
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileError("Not a regular file: " + path);
    }
    // The size cap is enforced before the buffer is allocated.
    if (static_cast<uint64_t>(info.st_size) > kMaxOnnxTensorFileBytes) {
        return FileError("Tensor file too large: " + path);
    }
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    // An empty file skips fread, and its empty string goes straight to the parser.
    if (!bytes.empty() && std::fread(&bytes[0], 1, bytes.size(), file.get()) != bytes.size()) {
        return FileError("Failed to read tensor file: " + path);
    }
    if (!proto.ParseFromString(bytes)) return FileError("Failed to parse tensor file: " + path);
    return Status();
}

Status OnnxTensorToCpu(const onnx::TensorProto& proto, CPUTensor& tensor) {
    EStorageDataKind kind = StorageDataKindAny;
    // A conversion that succeeds but yields StorageDataKindAny still leaves no usable element
    // type.
    if (!onnxtokova::OnnxModel::ConvertToStorageDataKind(kind, proto.data_type()) || kind == StorageDataKindAny) {
        return DataError(proto, "data type " + std::to_string(proto.data_type()) + " is not supported");
    }
    if (proto.data_location() == onnx::TensorProto::EXTERNAL || proto.external_data_size() > 0) {
        return DataError(proto, "external data are not supported");
    }
    if (proto.dims_size() > MaxTensorDim) return DataError(proto, "more than 8 dimensions");
    const int64_t e = StorageDataKindInfo::GetElementSize(kind);
    TensorShape shape;
    int64_t count = 1;
    for (int64_t d : proto.dims()) {
        // Each dim must fit in int for TensorShape. The count is kept at or below INT32_MAX by
        // testing before each multiply. Example: dims 65536, 65536 give 65536 after the first, and
        // at the second 65536 > 2147483647 / 65536 = 32767, so the tensor is refused. A zero dim
        // skips the division and makes the count 0.
        if (d < 0 || d > std::numeric_limits<int32_t>::max())
            return DataError(proto, "invalid size " + std::to_string(d));
        shape.PushBack(static_cast<int>(d));
        if (d != 0 && count > std::numeric_limits<int32_t>::max() / d) return DataError(proto, "too many elements");
        count *= d;
    }

    // The data on hand must fill the shape exactly before anything is allocated.
    const bool raw = proto.has_raw_data();
    if (raw) {
        // count * e cannot overflow int64 because count is at most INT32_MAX.
        if (static_cast<uint64_t>(proto.raw_data().size()) != static_cast<uint64_t>(count * e)) {
            return DataError(proto, std::to_string(proto.raw_data().size()) + " raw bytes for " +
                                        std::to_string(count) + " elements of " + std::to_string(e) + " bytes");
        }
    } else {
        const int values = TypedValueCount(proto);
        if (values < 0) return DataError(proto, "data type without a value list");
        // Both values fit in int, since count never exceeds INT32_MAX.
        if (values != count) {
            return DataError(proto, std::to_string(values) + " values for " + std::to_string(count) + " elements");
        }
    }

    // Every refusal above returns before this point, so the caller's tensor is left as it was
    // passed in.
    tensor = CPUTensor();
    tensor.SetShape(shape);
    // Default packing makes the elements contiguous, which the flat memcpy and the i * e offsets
    // below rely on.
    if (!tensor.Create(KvDevice::CPUDevice::DefaultDevice(), kind, PackingInfo(), 64)) {
        return DataError(proto, "no memory for the tensor");
    }
    // A tensor with a zero dim is created with its shape but nothing is copied. A proto with no
    // dims is a scalar with count 1.
    if (count == 0) return Status();
    auto* out = static_cast<unsigned char*>(tensor.Data());
    if (raw) {
        std::memcpy(out, proto.raw_data().data(), static_cast<size_t>(count * e));
        // A BOOL element is any byte; the library's booleans are 0 or 1.
        if (proto.data_type() == onnx::TensorProto::BOOL) {
            // Example: raw bytes 00 02 ff 01 become 0 1 1 1.
            for (int64_t i = 0; i < count; ++i) out[i] = out[i] != 0 ? 1 : 0;
        }
    } else {
        // An int index suffices because count was bounded by INT32_MAX above.
        for (int i = 0; i < static_cast<int>(count); ++i) CopyTypedValue(proto, i, static_cast<int>(e), out + i * e);
    }
    return Status();
}

} // namespace test
} // namespace kova
