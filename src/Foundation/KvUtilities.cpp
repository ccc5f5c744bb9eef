#include "Foundation/KvUtilities.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Foundation/KvDebug.h"
#include "Foundation/Platform/Apple/UAppleDebug.h"

namespace kova {

void PrintString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void CheckFailed_fe93928b(const char* expression, const char* message, const char* file, int line) {
    uapple::AppleDbgHelper::Instance();
    // Never released: the process ends below, and a second failing thread must
    // not interleave its report with this one.
    pthread_mutex_lock(&uapple::AppleDbgHelper::smPrintMutex);

    PrintString("\n\nKova check failed!\n");
    if (message != nullptr) {
        PrintString("\nMessage: %s", message);
    }
    PrintString("\nFile: %s", file != nullptr ? file : "");
    PrintString("\nLine: %d", line);
    PrintString("\n\nExpression: %s", expression != nullptr ? expression : "");
    PrintString("\n\nProgram terminating!\n\n");
    PrintString("Stack trace:\n");
    // Five frames from the one that failed the check: skipped are the
    // tracer's Capture, PrintCallStackTrace, this function and CheckFailed.
    KvDebug::PrintCallStackTrace(4, 5, nullptr, nullptr);
    PrintString("\n\n");
    // abort() does not flush stdio: without this the report is lost whenever
    // standard output is a pipe or a file.
    std::fflush(stdout);
    std::abort();
}

void CheckFailed(const char* expression, const char* message, const char* file, int line) {
    CheckFailed_fe93928b(expression, message, file, line);
}

} // namespace kova
