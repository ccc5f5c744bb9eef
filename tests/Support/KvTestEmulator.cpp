#include "Support/KvTestEmulator.h"

#include <fstream>
#include <string>

namespace kova {
namespace test {

bool RunningUnderEmulator() {
#if defined(__aarch64__)
    // qemu-user passes the host's /proc/cpuinfo through; an arm64 kernel never
    // writes the x86 field "vendor_id".
    static const bool emulated = [] {
        std::ifstream cpuinfo("/proc/cpuinfo");
        std::string line;
        while (std::getline(cpuinfo, line)) {
            if (line.rfind("vendor_id", 0) == 0) return true;
        }
        return false;
    }();
    return emulated;
#else
    return false;
#endif
}

} // namespace test
} // namespace kova
