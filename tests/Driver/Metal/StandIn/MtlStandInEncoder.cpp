#include "MtlStandInEncoder.h"

namespace kova {
namespace umtl {
namespace standin {

std::string LabelsOf(std::initializer_list<MtlObject*> objects) {
    std::string text;
    for (MtlObject* object : objects) text += (text.empty() ? "" : ",") + LabelOf(object);
    return text;
}

// Labels are joined here by position because the resource array's length is known only at run
// time. The count is journaled even when resources is null, and the text is then empty. Two
// resources labelled A and B give args {2} and text "A,B".
void StandInComputeEncoder::MemoryBarrierWithResources(IMtlResource* const* resources, unsigned long count) {
    std::string labels;
    for (unsigned long i = 0; resources != nullptr && i < count; ++i) {
        labels += (i == 0 ? "" : ",") + LabelOf(resources[i]);
    }
    RecordWithReals("memoryBarrierWithResources:count:", {count}, {}, labels.c_str());
}

namespace {

// Each viewport adds six reals in origin, size, depth-range order, so count viewports give 6 *
// count reals.
void AppendViewport(std::vector<double>& reals, const MtlViewport& v) {
    reals.insert(reals.end(), {v.originX, v.originY, v.width, v.height, v.znear, v.zfar});
}

} // namespace

void StandInRenderEncoder::SetViewport(MtlViewport viewport) {
    std::vector<double> reals;
    AppendViewport(reals, viewport);
    Note("setViewport:", {}, {}, reals);
}

void StandInRenderEncoder::SetViewports(const MtlViewport* viewports, unsigned long count) {
    std::vector<double> reals;
    // A null array skips the loop but still journals the count. Two viewports give args {2} and
    // twelve reals.
    for (unsigned long i = 0; viewports != nullptr && i < count; ++i) AppendViewport(reals, viewports[i]);
    Note("setViewports:count:", {count}, {}, reals);
}

void StandInRenderEncoder::SetScissorRects(const MtlScissorRect* rects, unsigned long count) {
    std::vector<unsigned long> args;
    for (unsigned long i = 0; rects != nullptr && i < count; ++i) {
        args.insert(args.end(), {rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    }
    // The count goes after the rects, not before them. One rect {1, 2, 3, 4} journals 1, 2, 3, 4,
    // 1, and a null array leaves only the count.
    args.push_back(count);
    Note("setScissorRects:count:", args);
}

void StandInRenderEncoder::SetVertexAmplificationCount(unsigned long count,
                                                       const MtlVertexAmplificationViewMapping* viewMappings) {
    // Here the count leads, and each mapping adds its viewport offset and then its render-target
    // offset. A count of 2 gives 2, v0, r0, v1, r1.
    std::vector<unsigned long> args{count};
    for (unsigned long i = 0; viewMappings != nullptr && i < count; ++i) {
        args.insert(args.end(),
                    {viewMappings[i].viewportArrayIndexOffset, viewMappings[i].renderTargetArrayIndexOffset});
    }
    Note("setVertexAmplificationCount:viewMappings:", args);
}

MtlRef<IMtlRenderCommandEncoder> StandInParallelRenderEncoder::RenderCommandEncoder() {
    // Journals before the nil check, so the call is recorded even when null is returned.
    Record("renderCommandEncoder");
    if (GivesNil("renderCommandEncoder")) return nullptr;
    return MakeObjectRef<StandInRenderEncoder>();
}

// The command buffer's encoder factories (declared with the command buffer).

MtlRef<IMtlBlitCommandEncoder> StandInCommandBuffer::BlitCommandEncoder() {
    Record("blitCommandEncoder");
    if (GivesNil("blitCommandEncoder")) return nullptr;
    return MakeObjectRef<StandInBlitEncoder>();
}

MtlRef<IMtlComputeCommandEncoder> StandInCommandBuffer::ComputeCommandEncoder() {
    Record("computeCommandEncoder");
    if (GivesNil("computeCommandEncoder")) return nullptr;
    MtlRef<StandInComputeEncoder> encoder = MakeObjectRef<StandInComputeEncoder>();
    // The encoder is kept in mComputeEncoders only when the buffer has a queue, that queue keeps
    // committed buffers, and journaling is on. The null check on mQueue comes first. The
    // dispatch-type factory below never keeps its encoder.
    if (mQueue && mQueue->KeepsCommitted() && JournalingOn()) mComputeEncoders.push_back(encoder);
    return encoder;
}

MtlRef<IMtlComputeCommandEncoder>
StandInCommandBuffer::ComputeCommandEncoderWithDispatchType(unsigned long dispatchType) {
    Record("computeCommandEncoderWithDispatchType:", {dispatchType});
    if (GivesNil("computeCommandEncoderWithDispatchType:")) return nullptr;
    return MakeObjectRef<StandInComputeEncoder>();
}

MtlRef<IMtlParallelRenderCommandEncoder>
StandInCommandBuffer::ParallelRenderCommandEncoderWithDescriptor(IMtlRenderPassDescriptor* descriptor) {
    Record("parallelRenderCommandEncoderWithDescriptor:", {}, LabelOf(descriptor).c_str());
    if (GivesNil("parallelRenderCommandEncoderWithDescriptor:")) return nullptr;
    return MakeObjectRef<StandInParallelRenderEncoder>();
}

MtlRef<IMtlRenderCommandEncoder>
StandInCommandBuffer::RenderCommandEncoderWithDescriptor(IMtlRenderPassDescriptor* descriptor) {
    Record("renderCommandEncoderWithDescriptor:", {}, LabelOf(descriptor).c_str());
    if (GivesNil("renderCommandEncoderWithDescriptor:")) return nullptr;
    return MakeObjectRef<StandInRenderEncoder>();
}

MtlRef<IMtlResourceStateCommandEncoder> StandInCommandBuffer::ResourceStateCommandEncoder() {
    Record("resourceStateCommandEncoder");
    if (GivesNil("resourceStateCommandEncoder")) return nullptr;
    return MakeObjectRef<StandInResourceStateEncoder>();
}

} // namespace standin
} // namespace umtl
} // namespace kova
