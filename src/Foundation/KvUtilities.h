#pragma once

// Fatal checks and the engine's formatted print.
//
// A broken internal invariant is not an error a caller could handle: it ends
// the process with a fixed report (message, source location, the violated
// expression and a stack trace). Errors that depend on input are reported
// through kova::Status or an ERROR log line instead.

namespace kova {

// Prints the check-failure report and aborts. The suffix is the build's
// abbreviated commit hash, so two builds mixed in one program do not link
// silently against each other's handler.
[[noreturn]] void CheckFailed_fe93928b(const char* expression, const char* message, const char* file, int line);

// Forwards to CheckFailed_fe93928b. `message` may be null.
[[noreturn]] void CheckFailed(const char* expression, const char* message, const char* file, int line);

// printf-style output to standard output.
void PrintString(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kova

// KV_CHECK(cond): ends the process through kova::CheckFailed when cond is
// false; the report names the condition's source text, file and line.
#define KV_CHECK(cond)                                                                                                 \
    do {                                                                                                               \
        if (__builtin_expect(!(cond), 0)) {                                                                            \
            ::kova::CheckFailed(#cond, nullptr, __FILE__, __LINE__);                                                   \
        }                                                                                                              \
    } while (0)

// KV_CHECK_MSG(cond, message): the same with a message (a C string) in the report.
#define KV_CHECK_MSG(cond, message)                                                                                    \
    do {                                                                                                               \
        if (__builtin_expect(!(cond), 0)) {                                                                            \
            ::kova::CheckFailed(#cond, (message), __FILE__, __LINE__);                                                 \
        }                                                                                                              \
    } while (0)

// KV_DCHECK(cond): KV_CHECK in builds without NDEBUG; compiled out (cond is
// not evaluated) otherwise. For invariants inside inner loops only.
#ifdef NDEBUG
#define KV_DCHECK(cond)                                                                                                \
    do {                                                                                                               \
        (void)sizeof(!(cond));                                                                                         \
    } while (0)
#else
#define KV_DCHECK(cond) KV_CHECK(cond)
#endif
