/*
 * Builds compute, render and tile-render pipeline states and depth-stencil states on the device
 * that owns the given function or device wrapper. Each pipeline creation checks its inputs,
 * releases the held state and calls the matching device method. It asks for reflection options
 * only when a Reflection holder is passed. The result then goes to Take, which forwards to
 * TakePipeline for storing, logging and the reflection copy. The library-name overloads build a
 * temporary MtlFunction and reuse the function overload.
 */
#include "Driver/Metal/Utils/UMtlPipeline.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace umtl {

namespace {

// The device a descriptor's function was made on; null without either.
MtlRef<IMtlDevice> DeviceOf(const MtlRef<IMtlFunction>& function) {
    return function ? function->Device() : MtlRef<IMtlDevice>();
}

// Keeps what Metal returned (and the reflection, when the caller gave a
// holder); logs "[Metal] Failed in <wrapper>::Create(): " with the error's
// description and fails on an error or no pipeline.
template<typename State, typename ReflectionObject>
bool TakePipeline(MtlRef<State>& held, MtlRef<State> pipeline, const MtlRef<INsError>& error,
                  const MtlRef<ReflectionObject>& made, MtlWrapper<ReflectionObject>* reflection, const char* wrapper) {
    // Success needs both no error and a non-null pipeline. A returned error fails even with a
    // pipeline, and so does a null pipeline without error; either way `held` is left as the caller
    // left it.
    if (!error && pipeline) {
        held = std::move(pipeline);
        // The reflection is copied only on success. On failure the holder keeps whatever it held
        // before.
        if (reflection != nullptr) reflection->mHandle = made;
        return true;
    }
    KV_LOGE << "[Metal] Failed in " << wrapper << "::Create(): " << MtlErrorText(error);
    return false;
}

} // namespace

bool MtlComputePipeline::Take(MtlRef<IMtlComputePipelineState> pipeline, const MtlRef<INsError>& error,
                              const MtlRef<IMtlComputePipelineReflection>& made, Reflection* reflection) {
    return TakePipeline(mHandle, std::move(pipeline), error, made, reflection, "MtlComputePipeline");
}

bool MtlComputePipeline::Create(IMtlComputePipelineDescriptor* descriptor, Reflection* reflection) {
    if (descriptor == nullptr) return false;
    const MtlRef<IMtlDevice> device = DeviceOf(descriptor->ComputeFunction());
    if (!device) return false;
    mHandle.Release();
    MtlRef<INsError> error;
    MtlRef<IMtlComputePipelineReflection> made;
    // Without a holder, options are 0 and the reflection out-pointer is null, so `made` stays
    // empty.
    MtlRef<IMtlComputePipelineState> pipeline = device->NewComputePipelineStateWithDescriptor(
        descriptor, reflection != nullptr ? kMtlPipelineReflectionOptions : 0, reflection != nullptr ? &made : nullptr,
        error);
    return Take(std::move(pipeline), error, made, reflection);
}

bool MtlComputePipeline::Create(const MtlFunction& function, bool supportIndirectCommandBuffers,
                                Reflection* reflection) {
    if (!function.IsCreated()) return false;
    const MtlRef<IMtlDevice> device = function.mHandle->Device();
    if (!device) return false;
    mHandle.Release();
    // Options and the reflection out-pointer are fixed once and shared by the descriptor branch
    // and the function branch.
    const unsigned long options = reflection != nullptr ? kMtlPipelineReflectionOptions : 0;
    MtlRef<IMtlComputePipelineReflection> made;
    MtlRef<IMtlComputePipelineReflection>* pMade = reflection != nullptr ? &made : nullptr;
    MtlRef<INsError> error;
    MtlRef<IMtlComputePipelineState> pipeline;
    if (supportIndirectCommandBuffers) {
        // This check also ensures a platform is installed, since MtlSystemVersionAtLeast is false
        // without one, so GetMtlPlatform() below is not null. Example: system version "12.4" fails
        // (13, 0), while "13" passes.
        if (!MtlSystemVersionAtLeast(13, 0)) {
            KV_LOGE << "[Metal] Indirect compute command buffers are NOT supported";
            return false;
        }
        // Only a descriptor can ask for indirect-command-buffer support.
        if (MtlRef<IMtlComputePipelineDescriptor> descriptor = GetMtlPlatform()->NewComputePipelineDescriptor()) {
            descriptor->SetComputeFunction(function.mHandle.Get());
            descriptor->SetSupportIndirectCommandBuffers(true);
            pipeline = device->NewComputePipelineStateWithDescriptor(descriptor.Get(), options, pMade, error);
        }
    } else if (reflection != nullptr) {
        // The options form is needed here only to pass the reflection holder; the plain form below
        // takes no options.
        pipeline = device->NewComputePipelineStateWithFunction(function.mHandle.Get(), options, pMade, error);
    } else {
        pipeline = device->NewComputePipelineStateWithFunction(function.mHandle.Get(), error);
    }
    // When the platform made no descriptor, the pipeline is still null here, so Take logs and
    // fails.
    return Take(std::move(pipeline), error, made, reflection);
}

bool MtlComputePipeline::Create(const MtlLibrary& library, const char* name, bool supportIndirectCommandBuffers,
                                Reflection* reflection) {
    // When the function cannot be made, false is returned before the pipeline wrapper is touched,
    // so the held pipeline survives.
    MtlFunction function;
    if (!function.Create(library, name)) return false;
    return Create(function, supportIndirectCommandBuffers, reflection);
}

bool MtlComputePipeline::Create(const MtlLibrary& library, const char* name, const MtlShaderConstantValues& values,
                                bool supportIndirectCommandBuffers, Reflection* reflection) {
    MtlFunction function;
    if (!function.Create(library, name, values)) return false;
    return Create(function, supportIndirectCommandBuffers, reflection);
}

bool MtlRenderPipeline::Take(MtlRef<IMtlRenderPipelineState> pipeline, const MtlRef<INsError>& error,
                             const MtlRef<IMtlRenderPipelineReflection>& made, Reflection* reflection) {
    return TakePipeline(mHandle, std::move(pipeline), error, made, reflection, "MtlRenderPipeline");
}

bool MtlRenderPipeline::Create(IMtlRenderPipelineDescriptor* descriptor, Reflection* reflection) {
    if (descriptor == nullptr) return false;
    // The device comes from the vertex function only; the descriptor's other functions are not
    // consulted.
    const MtlRef<IMtlDevice> device = DeviceOf(descriptor->VertexFunction());
    if (!device) return false;
    mHandle.Release();
    MtlRef<INsError> error;
    MtlRef<IMtlRenderPipelineReflection> made;
    // Without a holder the plain descriptor form is used, so `made` stays empty and nothing is
    // copied.
    MtlRef<IMtlRenderPipelineState> pipeline =
        reflection != nullptr
            ? device->NewRenderPipelineStateWithDescriptor(descriptor, kMtlPipelineReflectionOptions, &made, error)
            : device->NewRenderPipelineStateWithDescriptor(descriptor, error);
    return Take(std::move(pipeline), error, made, reflection);
}

bool MtlRenderPipeline::Create(IMtlTileRenderPipelineDescriptor* descriptor, Reflection* reflection) {
    if (descriptor == nullptr) return false;
    // Tile pipelines take their device from the tile function instead.
    const MtlRef<IMtlDevice> device = DeviceOf(descriptor->TileFunction());
    if (!device) return false;
    mHandle.Release();
    MtlRef<INsError> error;
    MtlRef<IMtlRenderPipelineReflection> made;
    MtlRef<IMtlRenderPipelineState> pipeline = device->NewRenderPipelineStateWithTileDescriptor(
        descriptor, reflection != nullptr ? kMtlPipelineReflectionOptions : 0, reflection != nullptr ? &made : nullptr,
        error);
    return Take(std::move(pipeline), error, made, reflection);
}

bool MtlDepthStencilState::Create(MtlDevice& device, IMtlDepthStencilDescriptor* descriptor) {
    // Both checks come before the release, so a refusal keeps the previously held state.
    if (descriptor == nullptr || !device.IsCreated()) return false;
    mHandle.Release();
    // This call has no error out-parameter, so success is judged only by IsCreated and the log
    // carries no description.
    mHandle = device.mHandle->NewDepthStencilStateWithDescriptor(descriptor);
    if (IsCreated()) return true;
    KV_LOGE << "[Metal] Failed to create MTLDepthStencilState";
    return false;
}

} // namespace umtl
} // namespace kova
