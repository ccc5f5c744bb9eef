#pragma once

// Boundaries that no exception crosses. The library reports failures through
// Status and bool, but the standard containers it builds models with throw
// std::bad_alloc when memory runs out; the entry points of the engine and of
// the public interface run their bodies through these helpers, so a host
// sees a failed call and one ERROR line instead of an exception (or, through
// the C interface, a terminated process).
//
//   Status DnnInferenceSession::Create(const DnnInferenceModelBase& model) {
//       return StatusNoThrow("Failed to create the DNN session", [&]() -> Status {
//           ...   // the body, free to use containers
//       });
//   }

#include <exception>
#include <new>

#include "Foundation/KvLogging.h"
#include "Foundation/KvStatus.h"

namespace kova {

namespace nothrow_detail {

// Called inside a catch block: logs "<what>: out of memory" (or the
// exception's own text) at ERROR and returns the short reason.
inline const char* LogEscaped(const char* what) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        KV_LOGE << what << ": out of memory";
        return "out of memory";
    } catch (const std::exception& e) {
        KV_LOGE << what << ": " << e.what();
        return "exception";
    } catch (...) {
        KV_LOGE << what << ": unknown exception";
        return "unknown exception";
    }
}

} // namespace nothrow_detail

// body() returns Status; an exception it lets out becomes a failed status
// (StatusCodeGenericFailure, "<what>: out of memory" and the like) after
// one ERROR line with the same text.
template<typename F>
Status StatusNoThrow(const char* what, F&& body) {
    const char* reason = nullptr;
    try {
        return body();
    } catch (...) {
        reason = nothrow_detail::LogEscaped(what);
    }
    // The status itself needs memory: an allocation failure is one failure,
    // and the next allocations normally succeed again.
    return KV_STATUS(StatusCodeGenericFailure, what << ": " << reason);
}

// body() returns bool; an exception it lets out gives false after one ERROR
// line "<what>: out of memory" (or the exception's text).
template<typename F>
bool BoolNoThrow(const char* what, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        nothrow_detail::LogEscaped(what);
        return false;
    }
}

} // namespace kova
