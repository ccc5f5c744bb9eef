#pragma once

#include "Foundation/KvMemory.h"
#include "Foundation/KvRefCounted.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

// Byte streams for the binary readers and writers (model files, tuning
// tables, serialised operator weights): a sequential input stream that reads
// and seeks, and a sequential output stream that appends, each over a file or
// memory. Streams move bytes only; callers read and write multi-byte values
// in the machine's (little-endian) byte order.

namespace kova {
namespace KvStream {

class SequentialInputStream : public RefCounted {
public:
    enum ESeekRelativeTo : int32_t {
        SeekFromBeginning = 0,
        SeekFromCurrent = 1, // any value other than 0
    };

    virtual bool IsOpen() const = 0;
    // Reads `size` bytes; `got` tells how many arrived. False when fewer did.
    virtual bool Read(void* dst, size_t size, size_t& got) = 0;
    virtual bool Seek(long long offset, ESeekRelativeTo relativeTo) = 0;
    virtual bool IsEOF() const = 0;
    // The bytes between the position and the end; false when not open or unknown.
    // Readers check counts taken from the stream against it before sizing
    // containers, so a damaged count fails instead of allocating gigabytes.
    virtual bool GetRemainingSize(uint64_t& remaining) const = 0;

    // Reads a count of type SizeType (native byte order), then that many
    // elements into `v` (replacing its content). False on any short read, or
    // when the count cannot fit in what is left of the stream.
    template<typename SizeType = uint32_t, typename T, typename A>
    bool ReadVectorWithSizeType(std::vector<T, A>& v);

    // Reads one trivially copyable value; false on a short read.
    template<typename T>
    bool ReadValue(T& value) {
        static_assert(std::is_trivially_copyable<T>::value, "raw bytes only");
        size_t got = 0;
        return Read(&value, sizeof(T), got) && got == sizeof(T);
    }
};

class SequentialOutputStream : public RefCounted {
public:
    virtual bool IsOpen() const = 0;
    virtual bool Append(const void* src, size_t size) = 0;
    virtual bool Flush() = 0;

    template<typename T>
    bool AppendValue(const T& value) {
        static_assert(std::is_trivially_copyable<T>::value, "raw bytes only");
        return Append(&value, sizeof(T));
    }

    // The form ReadVectorWithSizeType reads: the count, then the elements.
    // False when the count does not fit SizeType.
    template<typename SizeType = uint32_t, typename T, typename A>
    bool AppendVectorWithSizeType(const std::vector<T, A>& v) {
        static_assert(std::is_trivially_copyable<T>::value, "raw bytes only");
        if (v.size() > static_cast<uint64_t>(std::numeric_limits<SizeType>::max())) return false;
        const SizeType count = static_cast<SizeType>(v.size());
        if (!AppendValue(count)) return false;
        return v.empty() || Append(v.data(), v.size() * sizeof(T));
    }
};

// A relative path without ".." components and without NUL (empty components
// aside): a path an untrusted file may name inside a folder it comes with.
bool IsPlainRelativePath(const std::string& path);

// Opens `path` for binary reading only when it is a regular file: a FIFO,
// device or folder is refused without being waited on (opening a FIFO for
// reading blocks until a writer comes, which may be never). Null on failure,
// with `why` set to "not a regular file" or the system's text for the error
// ("No such file or directory").
std::FILE* OpenRegularFileForReading(const char* path, std::string& why);

// A binary input file.
class SequentialInputFile : public SequentialInputStream {
public:
    SequentialInputFile() = default;
    ~SequentialInputFile() override;
    SequentialInputFile(const SequentialInputFile&) = delete;
    SequentialInputFile& operator=(const SequentialInputFile&) = delete;

    // False for a null path, a stream already open, or a file that does not open.
    bool Open(const char* path);
    // Like Open, but only a regular file opens (OpenRegularFileForReading);
    // `why`, when given, is set to the cause of a failure.
    bool OpenRegularFile(const char* path, std::string* why = nullptr);
    void Close();

    bool IsOpen() const override { return mpFile != nullptr; }
    bool Read(void* dst, size_t size, size_t& got) override;
    // From the beginning or the current position. A failed seek moves to the
    // beginning (negative offset) or the end and returns false.
    bool Seek(long long offset, ESeekRelativeTo relativeTo) override;
    bool IsEOF() const override;
    bool GetRemainingSize(uint64_t& remaining) const override;

private:
    std::FILE* mpFile = nullptr;
};

// Reads from a memory block it shares, or from caller memory it does not own.
class SequentialInputMem : public SequentialInputStream {
public:
    // Caller memory, which must outlive the stream. False for null data or a
    // size that is 0 (or negative when read as signed).
    bool Open(const void* data, size_t size);
    // Shares the block; false when it has no data.
    bool Open(const KvMemory::RefCntMem& block);

    bool IsOpen() const override { return mBytes.Data() != nullptr && mpStart != nullptr; }
    // Past the end it copies what is left, moves to the end and returns false.
    bool Read(void* dst, size_t size, size_t& got) override;
    // Beyond the end moves to the end, before the beginning to 0; both false.
    bool Seek(long long offset, ESeekRelativeTo relativeTo) override;
    bool IsEOF() const override { return !IsOpen() || mPosition >= mBytes.Size(); }
    bool GetRemainingSize(uint64_t& remaining) const override;

    size_t GetPosition() const { return mPosition; }
    size_t GetLength() const { return mBytes.Size(); }

private:
    KvMemory::RefCntMem mBytes;
    const unsigned char* mpStart = nullptr;
    size_t mPosition = 0;
};

// A binary output file (created or truncated).
class SequentialOutputFile : public SequentialOutputStream {
public:
    SequentialOutputFile() = default;
    ~SequentialOutputFile() override;
    SequentialOutputFile(const SequentialOutputFile&) = delete;
    SequentialOutputFile& operator=(const SequentialOutputFile&) = delete;

    bool Open(const char* path);
    // Flushes and closes; false when a buffered write failed.
    bool Close();

    bool IsOpen() const override { return mpFile != nullptr; }
    bool Append(const void* src, size_t size) override;
    bool Flush() override;

private:
    std::FILE* mpFile = nullptr;
};

// Collects the bytes in a growing memory block (256 bytes at first, doubling).
class SequentialOutputMem : public SequentialOutputStream {
public:
    SequentialOutputMem();

    bool IsOpen() const override { return mBlock.Data() != nullptr; }
    // Grows first when needed; on growth failure returns false and keeps the contents.
    bool Append(const void* src, size_t size) override;
    bool Flush() override { return true; }

    // Makes the capacity at least `needed` bytes.
    bool ExpandMem(size_t needed);

    size_t GetCapacity() const { return mCapacity; }
    // The number of bytes written; they are the first bytes of the block.
    size_t GetSize() const { return mWritten; }
    const void* GetData() const { return mBlock.Data(); }
    const KvMemory::RefCntMem& GetMemory() const { return mBlock; }

private:
    KvMemory::RefCntMem mBlock;
    size_t mCapacity = 256;
    unsigned char* mpWrite = nullptr;
    size_t mWritten = 0;
};

// Resolves stream names to registered files or memory buffers.
class SequentialStreamFactory {
public:
    enum ESourceKind : int32_t {
        SourceKindFile = 0,
        SourceKindMemory = 1,
    };

    struct StreamSourceDesc {
        int32_t sourceKind = SourceKindFile;
        std::string filePath;
        const void* memoryStart = nullptr;
        size_t memorySize = 0;
    };

    void RegisterFileSource(const std::string& name, const std::string& path);
    // The memory is not owned and must outlive the streams made from it.
    void RegisterMemorySource(const std::string& name, const void* data, size_t size);
    void Unregister(const std::string& name);
    // Null when the name is not registered.
    const StreamSourceDesc* GetStreamSourceDesc(const std::string& name) const;

    // A new stream over the registered source; an unregistered name is taken
    // as a file path. Null when the source does not open.
    ObjectRef<SequentialInputStream> CreateInputStream(const std::string& name) const;

private:
    std::map<std::string, StreamSourceDesc> mSources;
};

template<typename SizeType, typename T, typename A>
bool SequentialInputStream::ReadVectorWithSizeType(std::vector<T, A>& v) {
    static_assert(std::is_trivially_copyable<T>::value, "raw bytes only");
    v.clear();
    SizeType count = 0;
    if (!ReadValue(count)) return false;
    if (count == 0) return true;
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
    if (bytes / sizeof(T) != static_cast<uint64_t>(count) || bytes > std::numeric_limits<size_t>::max()) {
        return false;
    }
    uint64_t remaining = 0;
    if (GetRemainingSize(remaining)) {
        if (bytes > remaining) return false;
        v.resize(static_cast<size_t>(count));
        size_t got = 0;
        return Read(v.data(), static_cast<size_t>(bytes), got) && got == bytes;
    }
    // Length unknown: grow with what actually arrives, never ahead of it.
    constexpr uint64_t kPieceElements = (1u << 16) / sizeof(T) + 1;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t piece = count - done < kPieceElements ? count - done : kPieceElements;
        v.resize(static_cast<size_t>(done + piece));
        size_t got = 0;
        if (!Read(v.data() + done, static_cast<size_t>(piece * sizeof(T)), got) || got != piece * sizeof(T)) {
            return false;
        }
        done += piece;
    }
    return true;
}

} // namespace KvStream
} // namespace kova
