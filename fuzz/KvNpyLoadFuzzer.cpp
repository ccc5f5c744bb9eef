// libFuzzer target: any byte string given to the .npy reader as a file is
// refused with its message or read into a tensor whose bytes match its
// header (kind, shape, data size). Built with clang (-DKOVA_FUZZ=ON)
// together with AddressSanitizer and UndefinedBehaviorSanitizer; see
// fuzz/CMakeLists.txt.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Foundation/KvDevice.h"
#include "Foundation/KvLogging.h"
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"

namespace {

using namespace kova;

// Refusals log an ERROR line per input: keep the fuzzer's output readable.
class SilentLogger : public KvLogging::Logger {
public:
    explicit SilentLogger(int severity) : Logger(severity) {}
    void Write(const char*, bool) override {}
    void Flush() override {}
};

// The reader takes a path: each input goes through one file of this process.
std::string& InputPath() {
    static std::string path;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static SilentLogger error(KvLogging::LogSeverityError);
    KvLogging::SetLogger(KvLogging::LogSeverityError, &error);
    const char* dir = std::getenv("TMPDIR");
    InputPath() = std::string(dir != nullptr ? dir : "/tmp") + "/kova_fuzz_npy_" + std::to_string(getpid()) + ".npy";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = InputPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    unpy::NumPyTensor tensor;
    const bool read = unpy::LoadTensor(tensor, path.c_str(), KvDevice::Device<DeviceKindCPU>::DefaultDevice());
    if (!read) return 0;
    uint64_t count = 1;
    for (int s : tensor.shape) {
        if (s < 0) std::abort();
        count *= static_cast<uint64_t>(s);
    }
    const uint64_t bytes = count * StorageDataKindInfo::GetElementSize(tensor.dataKind);
    // A read tensor holds exactly its header's bytes, and they came from the file.
    if (bytes != (count == 0 ? 0 : tensor.data.Size()) || bytes > size) {
        std::fprintf(stderr, "a read tensor's bytes do not match its header\n");
        std::abort();
    }
    return 0;
}
