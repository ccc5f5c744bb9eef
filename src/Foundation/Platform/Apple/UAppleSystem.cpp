/*
 * Answers the system queries from POSIX: sysconf for the processor count and memory, uname for the
 * machine identifier. The application is always reported active.
 */
#include "Foundation/Platform/Apple/UAppleSystem.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

namespace kova {
namespace uapple {
namespace sys {

namespace {

template<typename T>
int Answer(T answer, void* value, size_t* size) {
    // The caller's size must equal sizeof(T) exactly; hw.memsize asked with a 4-byte size gets -1
    // and nothing is written.
    if (value == nullptr || size == nullptr || *size != sizeof(T)) return -1;
    std::memcpy(value, &answer, sizeof(T));
    return 0;
}

} // namespace

int SysctlByName(const char* key, void* value, size_t* size) {
    if (key == nullptr) return -1;
    if (std::strcmp(key, "hw.ncpu") == 0) {
        // Counts configured processors, which may exceed those online.
        const long count = sysconf(_SC_NPROCESSORS_CONF);
        return count > 0 ? Answer<int>(static_cast<int>(count), value, size) : -1;
    }
    if (std::strcmp(key, "hw.memsize") == 0) {
        const uint64_t bytes = PhysicalMemory();
        return bytes > 0 ? Answer<uint64_t>(bytes, value, size) : -1;
    }
    return -1;
}

bool MachineIdentifier(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return false;
    struct utsname name;
    if (uname(&name) != 0 || name.machine[0] == '\0') return false;
    // Longer names are cut to size-1 bytes and always terminated.
    std::strncpy(buffer, name.machine, size - 1);
    buffer[size - 1] = '\0';
    return true;
}

uint64_t PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Either value unknown gives 0, which SysctlByName turns into -1.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

EApplicationState CurrentApplicationState() {
    return ApplicationStateActive;
}

} // namespace sys
} // namespace uapple
} // namespace kova
