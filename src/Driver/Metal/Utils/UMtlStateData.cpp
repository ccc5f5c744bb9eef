/*
 * Reset empties every slot by assigning default entries or releasing references, so afterwards the
 * records hold no object and match default-constructed records.
 */
#include "Driver/Metal/Utils/UMtlStateData.h"

namespace kova {
namespace umtl {

void MtlBindingStateData::Reset() {
    for (MtlBoundBuffer& entry : mBuffers) entry = MtlBoundBuffer();
    for (MtlRef<IMtlTexture>& texture : mTextures) texture.Release();
    for (MtlBoundSampler& entry : mSamplers) entry = MtlBoundSampler();
}

void MtlRenderStateData::Reset() {
    mPipeline.Release();
    mDepthStencilState.Release();
    mVertexBindings.Reset();
    mFragmentBindings.Reset();
}

} // namespace umtl
} // namespace kova
