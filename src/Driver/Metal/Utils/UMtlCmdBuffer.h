#pragma once

// The command-buffer wrapper: create from a queue, encode, submit (or
// enqueue first), wait, and re-create a fresh buffer from the same queue for
// the next batch. Errors of the GPU work are read after the fact: every
// submit, enqueue, present and wait validates the buffer's `error`.

#include "Driver/Metal/Utils/UMtlCmdQueue.h"

namespace kova {
namespace umtl {

// An MTLCommandBuffer.
class MtlCommandBuffer : public MtlWrapper<IMtlCommandBuffer> {
public:
    // commandBufferWithUnretainedReferences when `unretainedReferences`, else
    // commandBuffer; refused for a queue without handle.
    bool Create(MtlCommandQueue& queue, bool unretainedReferences);
    // A new retaining buffer from the held buffer's queue in place of the held
    // one; false without a held buffer (silently) or when none came back
    // (logged; the wrapper is then empty).
    bool Recreate();

    // True when the buffer has no error; with an error and a non-null
    // `operation`, logs "[Metal] Failed in MtlCommandBuffer::<operation>".
    bool Validate(const char* operation) const;

    bool Enqueue();
    bool Submit();
    bool PresentDrawable(MtlDrawable& drawable);
    bool WaitUntilScheduled() const;
    bool WaitUntilCompleted() const;
    // The wait and its validation, then Recreate whatever the validation
    // gave; true only when both succeeded; false without a held buffer.
    bool WaitUntilScheduledAndRecreate();
    bool WaitUntilCompletedAndRecreate();

    // Only when the buffer answers respondsToSelector: for them; a null name
    // or an empty wrapper does nothing.
    void PushDebugGroup(const char* name);
    void PopDebugGroup();
};

} // namespace umtl
} // namespace kova
