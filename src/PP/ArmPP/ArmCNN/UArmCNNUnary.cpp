/*
 * Routes a unary call by operation kind and data kind to the typed dispatchers, which apply the
 * kind to every element and choose between one pass and a threaded one. Create fixes the kind, the
 * thread count and whether half arithmetic is available; Execute only reads them.
 */
#include "PP/ArmPP/ArmCNN/UArmCNNUnary.h"

#include "Foundation/KvStorageDataKind.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary_Bfra.h"
#include "PP/ArmPP/ArmCNN/UArmCNNUnary_Bfrh.h"

namespace kova {
namespace uarm {

namespace any {

bool ImplArmCNNUnary::Execute(const ExecutionContext& /*context*/, int dataKind, int count, const void* src,
                              void* dst) const {
    // Kind 21 is the only kind routed to the logical dispatcher.
    constexpr int kNot = 21;
    const int threads = mThreadCount;
    // Not is decided before the data kind, so Not on any data kind but u8 returns false.
    if (mKind == kNot) {
        if (dataKind != StorageDataKindUInt8) return false;
        return ArmCNNUnaryBfrDispatchLogical<unsigned char>(mKind, count, static_cast<const unsigned char*>(src),
                                                            static_cast<unsigned char*>(dst), threads);
    }
    switch (dataKind) {
    case StorageDataKindInt32:
        return ArmCNNUnaryBfrDispatchCompute<int, int>(mKind, count, static_cast<const int*>(src),
                                                       static_cast<int*>(dst), threads);
    case StorageDataKindInt64:
        return ArmCNNUnaryBfrDispatchCompute<long long, long long>(mKind, count, static_cast<const long long*>(src),
                                                                   static_cast<long long*>(dst), threads);
    case StorageDataKindFloat32:
        return ArmCNNUnaryBfrDispatchCompute<float, float>(mKind, count, static_cast<const float*>(src),
                                                           static_cast<float*>(dst), threads);
    case StorageDataKindFloat16:
        // Without the fp16 feature, the half kernels, which are built for that extension, are
        // never entered.
        if (!mHalfArithmetic) return false;
        return ArmCNNUnaryBfrDispatchCompute<KvFloat::Float16, KvFloat::Float16>(
            mKind, count, static_cast<const KvFloat::Float16*>(src), static_cast<KvFloat::Float16*>(dst), threads);
    // Any other data kind is refused without writing to dst.
    default: return false;
    }
}

} // namespace any

bool ArmCNNUnary::Create(const CreationContext& context, int kind) {
    // The feature bits are read once, at creation, and kept for every later Execute.
    const bool halfArithmetic = (context.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0;
    mpImpl.Reset(new any::ImplArmCNNUnary(static_cast<int>(context.mDeviceConfig.mThreadCount), kind, halfArithmetic));
    return true;
}

bool ArmCNNUnary::Execute(const ExecutionContext& context, int dataKind, int count, const void* src, void* dst) const {
    return mpImpl->Execute(context, dataKind, count, src, dst);
}

} // namespace uarm
} // namespace kova
