#pragma once

// The few Apple system services the engine asks about the machine and the
// application, as a small layer of our own. On Apple platforms these would
// forward to sysctl/UIKit; elsewhere they answer from POSIX, and what POSIX
// cannot know (processor family codes, application state) is reported as
// unavailable or as the neutral answer.

#include <cstddef>
#include <cstdint>

namespace kova {
namespace uapple {
namespace sys {

// sysctlbyname-style query: 0 and the value written on success, -1 otherwise.
// Known here: "hw.ncpu" (int), "hw.memsize" (64-bit). The processor family
// keys ("hw.cpufamily", "hw.cputype", "hw.cpusubtype") have no POSIX answer.
int SysctlByName(const char* key, void* value, size_t* size);

// The machine identifier (uname's machine field, e.g. "iPhone12,1" on a
// phone, "x86_64" or "aarch64" here); false when it cannot be read.
bool MachineIdentifier(char* buffer, size_t size);

// Physical memory in bytes; 0 when unknown.
uint64_t PhysicalMemory();

// Application states of the UI framework: 0 active, 1 inactive, 2 background.
enum EApplicationState : int {
    ApplicationStateActive = 0,
    ApplicationStateInactive = 1,
    ApplicationStateBackground = 2
};

// A library without a UI framework serves a process that is always active.
EApplicationState CurrentApplicationState();

} // namespace sys
} // namespace uapple
} // namespace kova
