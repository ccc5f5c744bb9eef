// Read-only operands from ONNX constant tensors: raw bytes, typed value lists
// and external data files. The tensor comes from an untrusted file: every
// count is checked before anything is allocated for it, and external data
// must lie inside the model's folder.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "Foundation/KvLogging.h"
#include "Foundation/KvStream.h"
#include "Tools/OnnxToKova/OnnxModel.h"

namespace kova {
namespace onnxtokova {

namespace {

// Content errors carry StatusCodeDnnFailure, while open and lookup failures below use
// StatusCodeDnnModelIO.
Status TensorError(const std::string& text) {
    return KV_STATUS(StatusCodeDnnFailure, text);
}

Status OutOfMemory() {
    return KV_STATUS(StatusCodeDnnFailure, "[ONNX] Failed to create DnnReadOnlyOperand due to out of memory");
}

// A whole decimal signed 64-bit number, nothing else.
bool ParseInt64(const std::string& text, int64_t& value) {
    // Rejects empty text, text over 32 characters and text with an embedded NUL, which c_str()
    // would cut short.
    if (text.empty() || text.size() > 32 || text.find('\0') != std::string::npos) return false;
    // strtoll sets errno only on failure, so it is cleared first. ERANGE then rejects
    // "9223372036854775808", and the end check rejects trailing text as in "12abc".
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    value = parsed;
    return true;
}

std::string RealPath(const std::string& path) {
    // realpath with a null buffer allocates the result, which the unique_ptr frees. The empty
    // string stands for a path that does not resolve, such as a missing file.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

} // namespace

Status OnnxModel::ConvertToReadOnlyOperand(dnn::DnnReadOnlyOperand& operand, const onnx::TensorProto& tensor,
                                           const std::string& /*unused*/) {
    const std::string& name = tensor.name();
    // The name is set before any check, so even a failed operand carries it.
    operand.name = name;

    // Element count, overflow-checked; every size must fit the 32-bit shape.
    const int rank = tensor.dims_size();
    if (rank > MaxTensorDim) {
        return TensorError("[ONNX] Tensor " + name + " has " + std::to_string(rank) +
                           " dimensions, at most 8 are supported");
    }
    for (int64_t d : tensor.dims()) {
        // A size below 1 ends the conversion with a warning and success, leaving the operand with
        // its name only: no data and no shape.
        if (d < 1) {
            KV_LOGW << "[ONNX] Invalid size for tensor: " << name;
            return Status();
        }
    }
    int64_t n = 1;
    for (int64_t d : tensor.dims()) {
        // Each size must fit int for logicShape, and n is checked against max/d before multiplying
        // so the product cannot overflow. A size of 2^31 is refused.
        if (d > std::numeric_limits<int>::max() || n > std::numeric_limits<int64_t>::max() / d) {
            return TensorError("[ONNX] Tensor " + name + " is too large");
        }
        n *= d;
    }

    EStorageDataKind kind = StorageDataKindAny;
    if (!ConvertToStorageDataKind(kind, tensor.data_type())) {
        return TensorError("[ONNX] Invalid data type for tensor: " + name);
    }
    if (mVerbose) KV_LOGI << "    Element data type    : " << GetStorageDataKindName(kind);
    operand.tensorParams.dataKind = kind;
    const int64_t e = StorageDataKindInfo::GetElementSize(kind);
    // A kind with no element size is refused; that check also keeps the division below from
    // dividing by zero.
    if (e == 0) return TensorError("[ONNX] Invalid data type for tensor: " + name);
    // bytes = n * e, checked the same way. Example: dims [2, 3] of Float32 give 6 * 4 = 24 bytes.
    if (n > std::numeric_limits<int64_t>::max() / e) return TensorError("[ONNX] Tensor " + name + " is too large");
    const int64_t bytes = n * e;

    if (tensor.has_data_location() && tensor.data_location() == onnx::TensorProto::EXTERNAL) {
        if (tensor.external_data_size() == 0) {
            KV_LOGE << ": ONNX must have location key";
            return KV_STATUS(StatusCodeDnnModelIO, "ONNX must have location key");
        }
        const std::string* location = nullptr;
        const std::string* offsetText = nullptr;
        const std::string* lengthText = nullptr;
        // If a key repeats, its last entry wins, because the pointer is overwritten. "checksum" is
        // accepted and not read.
        for (const auto& entry : tensor.external_data()) {
            if (entry.key() == "location") {
                location = &entry.value();
            } else if (entry.key() == "offset") {
                offsetText = &entry.value();
            } else if (entry.key() == "length") {
                lengthText = &entry.value();
            } else if (entry.key() != "checksum") {
                KV_LOGE << ": ONNX external data invalid key " << entry.key();
                return TensorError("[ONNX] External data of tensor " + name + " has an invalid key: " + entry.key());
            }
        }
        if (!location) {
            KV_LOGE << ": No location kv for external data";
            return KV_STATUS(StatusCodeDnnModelIO, "No location kv for external data of tensor: " << name);
        }
        int64_t offset = 0;
        // An absent offset means 0 and an absent length means the computed size.
        int64_t length = bytes;
        if ((offsetText && (!ParseInt64(*offsetText, offset) || offset < 0)) ||
            (lengthText && (!ParseInt64(*lengthText, length) || length < 0))) {
            return TensorError("[ONNX] External data of tensor " + name + " has an invalid offset or length");
        }
        // The length must match exactly: with dims [2, 3] of Float32, a length of "20" is refused
        // against 24.
        if (length != bytes) {
            return TensorError("[ONNX] External data of tensor " + name + " holds " + std::to_string(length) +
                               " bytes instead of " + std::to_string(bytes));
        }
        if (!KvStream::IsPlainRelativePath(*location)) {
            return TensorError("[ONNX] External data location of tensor " + name +
                               " must be a relative path inside the model's folder: " + *location);
        }
        // mModelDir is empty or ends in a separator, as LoadOnnxModel sets it, so plain
        // concatenation forms the path.
        const std::string path = mModelDir + *location;
        // Symbolic links are followed: the file they lead to must still lie
        // inside the model's folder.
        const std::string folder = RealPath(mModelDir.empty() ? std::string(".") : mModelDir);
        const std::string resolved = RealPath(path);
        if (folder.empty() || resolved.empty()) {
            return KV_STATUS(StatusCodeDnnModelIO, "Failed to open external file: " << path);
        }
        // The trailing slash keeps folder "/m/a" from admitting "/m/ab/w.bin". The root folder
        // already ends in one.
        const std::string prefix = folder == "/" ? folder : folder + "/";
        if (resolved.compare(0, prefix.size(), prefix) != 0) {
            return TensorError("[ONNX] External data location of tensor " + name +
                               " leads outside the model's folder: " + *location);
        }
        // Only a regular file opens: a FIFO would block the open until
        // something writes to it, a device would give endless bytes.
        KvStream::SequentialInputFile file;
        uint64_t fileSize = 0;
        // Read right after the open, the remaining size is the whole file's size.
        if (!file.OpenRegularFile(resolved.c_str()) || !file.GetRemainingSize(fileSize)) {
            return KV_STATUS(StatusCodeDnnModelIO, "Failed to open external file: " << path);
        }
        // offset + length is never formed, so it cannot overflow. Example: a 100-byte file with
        // offset 80 and length 24 fails, since 24 > 100 - 80.
        if (static_cast<uint64_t>(offset) > fileSize || static_cast<uint64_t>(length) > fileSize - offset) {
            return TensorError("[ONNX] External data of tensor " + name + " lies beyond the end of " + path);
        }
        // The 64-byte-aligned buffer is allocated only once every check has passed.
        if (!operand.data.Create(static_cast<size_t>(bytes), 64)) return OutOfMemory();
        size_t got = 0;
        if (!file.Seek(offset, KvStream::SequentialInputStream::SeekFromBeginning) ||
            !file.Read(operand.data.Data(), static_cast<size_t>(length), got)) {
            // The buffer is released so a failed read leaves no partial data in the operand.
            operand.data.Destroy();
            return TensorError("[ONNX] Failed to read external data of tensor " + name + " from " + path);
        }
        // Each external file is recorded once, in the order first read. Import hands this list to
        // the caller.
        if (std::find(mDataFilesRead.begin(), mDataFilesRead.end(), *location) == mDataFilesRead.end()) {
            mDataFilesRead.push_back(*location);
        }
    } else if (tensor.has_raw_data()) {
        const std::string& raw = tensor.raw_data();
        // The raw byte count must equal the computed size exactly, neither more nor less.
        if (static_cast<uint64_t>(raw.size()) != static_cast<uint64_t>(bytes)) {
            KV_LOGE << "Invalid data size for ONNX tensor: " << name;
            return TensorError("[ONNX] Tensor " + name + " holds " + std::to_string(raw.size()) +
                               " bytes of raw data instead of " + std::to_string(bytes));
        }
        if (!operand.data.Create(static_cast<size_t>(bytes), 64)) return OutOfMemory();
        std::memcpy(operand.data.Data(), raw.data(), raw.size());
    } else {
        // -1 marks kinds with no typed field, which can only arrive as raw or external data.
        int count = -1;
        switch (kind) {
        case StorageDataKindInt32:
        // Float16 values arrive through int32_data, one element per int32.
        case StorageDataKindFloat16: count = tensor.int32_data_size(); break;
        case StorageDataKindInt64: count = tensor.int64_data_size(); break;
        case StorageDataKindFloat32: count = tensor.float_data_size(); break;
        case StorageDataKindFloat64: count = tensor.double_data_size(); break;
        default: break;
        }
        if (count < 0) {
            KV_LOGE << ": Unexpected ONNX tensor data_type: " << tensor.data_type();
            return TensorError("[ONNX] Tensor " + name + " of data type " + std::to_string(tensor.data_type()) +
                               " has no raw data");
        }
        // A count check against n makes bytes equal count times the field's element width for the
        // copies below.
        if (static_cast<int64_t>(count) != n) {
            return TensorError("[ONNX] Tensor " + name + " holds " + std::to_string(count) + " values instead of " +
                               std::to_string(n));
        }
        if (!operand.data.Create(static_cast<size_t>(bytes), 64)) return OutOfMemory();
        void* data = operand.data.Data();
        switch (kind) {
        case StorageDataKindInt32: std::memcpy(data, tensor.int32_data().data(), bytes); break;
        case StorageDataKindFloat16:
            for (int i = 0; i < count; ++i) {
                // Each int32 gives up its low 16 bits, which hold the half's bit pattern.
                static_cast<uint16_t*>(data)[i] = static_cast<uint16_t>(tensor.int32_data(i) & 0xFFFF);
            }
            break;
        case StorageDataKindInt64: std::memcpy(data, tensor.int64_data().data(), bytes); break;
        case StorageDataKindFloat32: std::memcpy(data, tensor.float_data().data(), bytes); break;
        // Only Float64 reaches the default, since count is not negative only for the five kinds
        // above.
        default: std::memcpy(data, tensor.double_data().data(), bytes); break;
        }
    }

    operand.tensorParams.logicShape.SetSize(rank);
    // Every slot up to MaxTensorDim is cleared, so slots beyond the rank hold 0. A rank-0 tensor
    // has an empty shape while n is 1.
    for (int i = 0; i < MaxTensorDim; ++i) operand.tensorParams.logicShape.Data()[i] = 0;
    for (int i = 0; i < rank; ++i) operand.tensorParams.logicShape[i] = static_cast<int>(tensor.dims(i));
    if (mVerbose) KV_LOGI << "    Number of elements   : " << n;
    return Status();
}

} // namespace onnxtokova
} // namespace kova
