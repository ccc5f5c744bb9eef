#pragma once

// The fp32 channel-last global pooling: every channel of every image reduced
// over its pixels. Work items are ranges of at least 16 channels (fewer only
// when the tensor has fewer); an item loops over every image itself. A fused
// activation is not applied here: the front end runs it as a separate stage
// over the pooled rows.

#include "Foundation/KvMemory.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Channels [c0, c1) of one image of `spatial` (>= 1) pixels, `channels`
// floats apart, into dst[c0 .. c1). Average: one serial fp32 sum per channel
// in pixel order, times 1 / spatial; max: the NaN-propagating maximum in
// every channel, vector body and scalar tail alike, so a NaN's effect does not
// depend on where an item boundary falls. A pooling kind other than 0 and 1
// is a fatal check.
void GPoolChannels_NSC(const float* src, int poolingKind, int spatial, int channels, int c0, int c1, float* dst);

struct ImplArmCNNGPool_NSC {
    int mThreadCount = 1;
    bool mIsHeterogeneous = false; // the parallel threads ran on cores of more than one kind
    int mPoolingKind = 0;
    int mBlockC = 16;

    // Threads, heterogeneity and the channel range per item.
    void Initialize(CreationContext& ctx, int poolingKind, int batch, int spatial, int channels);
    // False, nothing read, for images without pixels (spatial below 1).
    bool Execute(int batch, int spatial, int channels, const float* src, float* dst) const;
};

} // namespace fp32
} // namespace uarm
} // namespace kova
