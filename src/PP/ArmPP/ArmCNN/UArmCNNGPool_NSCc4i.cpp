// The int8 channel-last global pooling: front end.

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/GPool.h"
#include "PP/ArmPP/ArmCNN/UArmCNNGPool.h"

namespace kova {
namespace uarm {

using Front_NSCc4i = ArmCNNGPool<signed char, 2>;

Front_NSCc4i::ArmCNNGPool() = default;
Front_NSCc4i::~ArmCNNGPool() = default;

void Front_NSCc4i::Destroy() {
    mpImpl.Reset();
}

bool Front_NSCc4i::IsCreated() const {
    return mpImpl.Get() != nullptr;
}

// Stores the pooling kind, quantisation range and quantisation parameters on a fresh
// implementation before Initialize runs with the sizes, then answers true.
bool Front_NSCc4i::Create(CreationContext& ctx, int poolingKind, int batch, int spatial, int channels,
                          const ArmPPQuantRange& range, const ArmPPAsymmQuantParam& param) {
    Destroy();
    mpImpl.Reset(new s8::ImplArmCNNGPool_NSCc4());
    mpImpl->mPoolingKind = poolingKind;
    mpImpl->mQuantRange = range;
    mpImpl->mQuantParam = param;
    mpImpl->Initialize(ctx, batch, spatial, channels);
    return true;
}

// The execution context is not passed on: the implementation takes only sizes and buffers, and the
// answer is always true.
bool Front_NSCc4i::Execute(ExecutionContext& /*ctx*/, int batch, int spatial, int channels, const signed char* src,
                           signed char* dst) const {
    mpImpl->Execute(batch, spatial, channels, src, dst);
    return true;
}

} // namespace uarm
} // namespace kova
