/*
 * Implements byte streams over files and memory, plus a name-to-source factory. Input files go
 * through stdio, and OpenRegularFileForReading opens them without blocking on special files.
 * Memory input keeps a position inside a shared or wrapped block and clamps it on overrun. Memory
 * output doubles a 16-byte-aligned block and copies the written prefix across. CreateInputStream
 * looks up a registered name and builds the matching stream; an unknown name is opened as a file
 * path.
 */
#include "Foundation/KvStream.h"

#include "Foundation/KvLogging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kova {
namespace KvStream {

// ---------------------------------------------------------------------------
// Files

bool IsPlainRelativePath(const std::string& path) {
    if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
    // An embedded NUL would cut the path short once it is passed as a C string.
    if (path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // Because the loop runs while start <= size, a trailing separator yields one last empty
    // component. Example: "a/../b" splits into "a", "..", "b" and is refused at "..".
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (end - start == 2 && path.compare(start, 2, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

std::FILE* OpenRegularFileForReading(const char* path, std::string& why) {
    // An error of 0 marks a type check that failed rather than a system error.
    const auto failed = [&why](int error) -> std::FILE* {
        why = error == 0 ? "not a regular file" : std::strerror(error);
        return nullptr;
    };
    if (path == nullptr) {
        why = "no path";
        return nullptr;
    }
    // The first look refuses a FIFO before anything opens it; the open itself
    // does not block and the second look covers a file swapped in between.
    struct stat info;
    if (stat(path, &info) != 0) return failed(errno);
    if (!S_ISREG(info.st_mode)) return failed(0);
    // O_NONBLOCK keeps the open from waiting on a FIFO swapped in after the stat.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    // fstat checks the file that actually opened, not whatever the path names now.
    const int error = fstat(fd, &info) != 0 ? errno : 0;
    if (error != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return failed(error);
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        // errno is saved first because close may overwrite it.
        const int fdopenError = errno;
        close(fd);
        return failed(fdopenError);
    }
    return file;
}

SequentialInputFile::~SequentialInputFile() {
    Close();
}

bool SequentialInputFile::Open(const char* path) {
    // A second Open is refused, so the open handle is never overwritten without being closed.
    if (path == nullptr || mpFile != nullptr) return false;
    mpFile = std::fopen(path, "rb");
    return mpFile != nullptr;
}

bool SequentialInputFile::OpenRegularFile(const char* path, std::string* why) {
    if (path == nullptr || mpFile != nullptr) {
        if (why != nullptr) *why = path == nullptr ? "no path" : "the stream is already open";
        return false;
    }
    std::string cause;
    mpFile = OpenRegularFileForReading(path, cause);
    // On success `why` is left untouched.
    if (mpFile == nullptr && why != nullptr) *why = cause;
    return mpFile != nullptr;
}

void SequentialInputFile::Close() {
    if (mpFile != nullptr) std::fclose(mpFile);
    mpFile = nullptr;
}

bool SequentialInputFile::Read(void* dst, size_t size, size_t& got) {
    got = 0;
    if (mpFile == nullptr) return false;
    if (size == 0) return true;
    // A short count covers both end of file and a read error; `got` reports how many bytes
    // arrived.
    got = std::fread(dst, 1, size, mpFile);
    return got == size;
}

bool SequentialInputFile::Seek(long long offset, ESeekRelativeTo relativeTo) {
    if (mpFile == nullptr) return false;
    // Any value other than SeekFromBeginning is taken as relative to the current position.
    const int whence = relativeTo == SeekFromBeginning ? SEEK_SET : SEEK_CUR;
    if (fseeko(mpFile, static_cast<off_t>(offset), whence) == 0) return true;
    // Clearing the error and end flags lets later reads work after the stream is parked.
    std::clearerr(mpFile);
    fseeko(mpFile, 0, offset < 0 ? SEEK_SET : SEEK_END);
    return false;
}

bool SequentialInputFile::IsEOF() const {
    return mpFile == nullptr || std::feof(mpFile) != 0;
}

bool SequentialInputFile::GetRemainingSize(uint64_t& remaining) const {
    if (mpFile == nullptr) return false;
    struct stat info;
    // A pipe or device has no usable size, so this returns false. ReadVectorWithSizeType then
    // reads in pieces instead.
    if (fstat(fileno(mpFile), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const off_t position = ftello(mpFile);
    if (position < 0) return false;
    // A position past the end, after a seek beyond it, gives 0 rather than a wrapped value.
    remaining = info.st_size > position ? static_cast<uint64_t>(info.st_size - position) : 0;
    return true;
}

SequentialOutputFile::~SequentialOutputFile() {
    Close();
}

bool SequentialOutputFile::Open(const char* path) {
    if (path == nullptr || mpFile != nullptr) return false;
    mpFile = std::fopen(path, "wb");
    return mpFile != nullptr;
}

bool SequentialOutputFile::Close() {
    if (mpFile == nullptr) return true;
    // fclose writes out the buffered data, so a late write failure shows here. The pointer is
    // dropped either way, since the handle is gone after fclose.
    const bool ok = std::fclose(mpFile) == 0;
    mpFile = nullptr;
    return ok;
}

bool SequentialOutputFile::Append(const void* src, size_t size) {
    if (mpFile == nullptr) return false;
    // A zero-byte append still reports whether an earlier write failed.
    if (size == 0) return std::ferror(mpFile) == 0;
    return std::fwrite(src, 1, size, mpFile) == size && std::ferror(mpFile) == 0;
}

bool SequentialOutputFile::Flush() {
    if (mpFile == nullptr) return false;
    return std::fflush(mpFile) == 0 && std::ferror(mpFile) == 0;
}

// ---------------------------------------------------------------------------
// Memory

bool SequentialInputMem::Open(const void* data, size_t size) {
    // Read as signed, a size with its top bit set (such as SIZE_MAX) is refused along with 0.
    if (data == nullptr || static_cast<long long>(size) <= 0) return false;
    mBytes.Wrap(const_cast<void*>(data), size);
    mpStart = static_cast<const unsigned char*>(data);
    mPosition = 0;
    return true;
}

bool SequentialInputMem::Open(const KvMemory::RefCntMem& block) {
    if (block.Data() == nullptr) return false;
    mBytes = block;
    mpStart = static_cast<const unsigned char*>(mBytes.Data());
    mPosition = 0;
    return true;
}

bool SequentialInputMem::Read(void* dst, size_t size, size_t& got) {
    got = 0;
    if (!IsOpen()) return false;
    const size_t length = mBytes.Size();
    // Testing mPosition <= length first keeps length - mPosition from wrapping.
    if (mPosition <= length && size <= length - mPosition) {
        if (size != 0) std::memcpy(dst, mpStart + mPosition, size);
        mPosition += size;
        got = size;
        return true;
    }
    // Example: length 10, position 8, size 5 copies 2 bytes, moves to 10 and returns false. A
    // position already at the end copies nothing.
    if (mPosition < length) {
        got = length - mPosition;
        std::memcpy(dst, mpStart + mPosition, got);
        mPosition = length;
    }
    return false;
}

bool SequentialInputMem::Seek(long long offset, ESeekRelativeTo relativeTo) {
    if (!IsOpen()) return false;
    const size_t length = mBytes.Size();
    const size_t from = relativeTo == SeekFromBeginning ? 0 : mPosition;
    if (offset > 0) {
        const unsigned long long forward = static_cast<unsigned long long>(offset);
        // Example: length 10, from 4, offset 7 gives 7 > 6, so the position becomes 10 and the
        // call returns false.
        if (from > length || forward > length - from) {
            mPosition = length;
            return false;
        }
        mPosition = from + static_cast<size_t>(forward);
        return true;
    }
    // The magnitude of a non-positive offset, without overflow at LLONG_MIN.
    const unsigned long long back = 0ULL - static_cast<unsigned long long>(offset);
    // Example: from 4, offset -6 gives back 6 > 4, so the position becomes 0 and the call returns
    // false. An offset of 0 also lands here with back 0 and stays put.
    if (back > from) {
        mPosition = 0;
        return false;
    }
    mPosition = from - static_cast<size_t>(back);
    return true;
}

bool SequentialInputMem::GetRemainingSize(uint64_t& remaining) const {
    if (!IsOpen()) return false;
    remaining = mPosition < mBytes.Size() ? mBytes.Size() - mPosition : 0;
    return true;
}

SequentialOutputMem::SequentialOutputMem() {
    // mCapacity starts at 256 from its member initialiser. Zeroing it on failure makes ExpandMem
    // start again from 256.
    if (!mBlock.Create(mCapacity, 16)) {
        mCapacity = 0;
        KV_LOGE << "Init SequentialOutputMem failed";
    }
    // The write pointer is null when the block could not be made, and IsOpen is then false.
    mpWrite = static_cast<unsigned char*>(mBlock.Data());
}

bool SequentialOutputMem::Append(const void* src, size_t size) {
    // This rejects any size for which mWritten + size would overflow.
    if (size > std::numeric_limits<size_t>::max() - mWritten) return false;
    if (mWritten + size > mCapacity && !ExpandMem(mWritten + size)) return false;
    if (size != 0) std::memcpy(mpWrite + mWritten, src, size);
    mWritten += size;
    return true;
}

bool SequentialOutputMem::ExpandMem(size_t needed) {
    if (mCapacity >= needed) return true;
    // A stream whose first block could not be made restarts from the initial
    // size instead of doubling 0 forever.
    size_t capacity = mCapacity == 0 ? 256 : mCapacity;
    // Example: capacity 256 and needed 1000 double to 512, then 1024.
    while (capacity < needed) {
        // Growth stops with false when one more doubling would wrap size_t.
        if (capacity > std::numeric_limits<size_t>::max() / 2) return false;
        capacity *= 2;
    }
    KvMemory::RefCntMem block;
    if (!block.Create(capacity, 16)) {
        KV_LOGE << "RefCntMem Create failed";
        return false;
    }
    // Only the written prefix is copied; bytes past mWritten carry nothing.
    if (mWritten != 0) std::memcpy(block.Data(), mBlock.Data(), mWritten);
    mBlock = std::move(block);
    // The write pointer must follow the new block, or Append would copy into the block just
    // dropped.
    mpWrite = static_cast<unsigned char*>(mBlock.Data());
    mCapacity = capacity;
    return true;
}

// ---------------------------------------------------------------------------
// Factory

void SequentialStreamFactory::RegisterFileSource(const std::string& name, const std::string& path) {
    StreamSourceDesc desc;
    desc.sourceKind = SourceKindFile;
    desc.filePath = path;
    // Registering a name again replaces its earlier source.
    mSources[name] = desc;
}

void SequentialStreamFactory::RegisterMemorySource(const std::string& name, const void* data, size_t size) {
    StreamSourceDesc desc;
    desc.sourceKind = SourceKindMemory;
    desc.memoryStart = data;
    desc.memorySize = size;
    mSources[name] = desc;
}

void SequentialStreamFactory::Unregister(const std::string& name) {
    mSources.erase(name);
}

const SequentialStreamFactory::StreamSourceDesc*
SequentialStreamFactory::GetStreamSourceDesc(const std::string& name) const {
    const auto it = mSources.find(name);
    return it == mSources.end() ? nullptr : &it->second;
}

ObjectRef<SequentialInputStream> SequentialStreamFactory::CreateInputStream(const std::string& name) const {
    const StreamSourceDesc* pDesc = GetStreamSourceDesc(name);
    const std::string* pPath = &name;
    if (pDesc != nullptr) {
        if (pDesc->sourceKind == SourceKindMemory) {
            // A memory source with null or empty bytes yields null, as Open would refuse it
            // anyway.
            if (pDesc->memoryStart == nullptr || pDesc->memorySize == 0) return nullptr;
            ObjectRef<SequentialInputMem> stream = MakeObjectRef<SequentialInputMem>();
            if (!stream->Open(pDesc->memoryStart, pDesc->memorySize)) return nullptr;
            return stream;
        }
        // A source kind that is neither file nor memory yields null.
        if (pDesc->sourceKind != SourceKindFile) return nullptr;
        pPath = &pDesc->filePath;
    }
    ObjectRef<SequentialInputFile> stream = MakeObjectRef<SequentialInputFile>();
    // The registered path, or the unregistered name itself, is opened with plain Open.
    if (!stream->Open(pPath->c_str())) return nullptr;
    return stream;
}

} // namespace KvStream
} // namespace kova
