#pragma once

// What a command encoder has bound, so it can skip a binding that is already
// in place: one record per shader stage (buffers with offsets, textures,
// samplers with their LOD clamps, by Metal binding index), and the render
// encoder's pipeline, depth-stencil state and two stage records. Entries are
// strong references, released by Reset and by the destructor.

#include <cstdint>

#include "Driver/Metal/Utils/UMtlPlatform.h"

namespace kova {
namespace umtl {

constexpr int MaxNumBoundMtlBuffers = 31;
constexpr int MaxNumBoundMtlTextures = 31;
constexpr int MaxNumBoundMtlSamplers = 16;

struct MtlBoundBuffer {
    MtlRef<IMtlBuffer> buffer;
    uint64_t offset = 0;
};

struct MtlBoundSampler {
    MtlRef<IMtlSamplerState> sampler;
    bool hasLodClamp = false;
    float lodMinClamp = 0.0f;
    float lodMaxClamp = 0.0f;
};

class MtlBindingStateData {
public:
    // Clears the buffers, then the textures, then the samplers, index by index.
    void Reset();

    MtlBoundBuffer mBuffers[MaxNumBoundMtlBuffers];
    MtlRef<IMtlTexture> mTextures[MaxNumBoundMtlTextures];
    MtlBoundSampler mSamplers[MaxNumBoundMtlSamplers];
};

class MtlRenderStateData {
public:
    // Clears the pipeline, then the depth-stencil state, then the vertex and
    // fragment records.
    void Reset();

    MtlRef<IMtlRenderPipelineState> mPipeline;
    MtlRef<IMtlDepthStencilState> mDepthStencilState;
    MtlBindingStateData mVertexBindings;
    MtlBindingStateData mFragmentBindings;
};

} // namespace umtl
} // namespace kova
