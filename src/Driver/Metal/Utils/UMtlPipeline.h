#pragma once

// Executable GPU state: compute and render pipeline states (optionally with
// their reflection) and depth-stencil states.
//
// A pipeline creation first looks for what it needs (the descriptor or
// function and the function's device) and returns false silently, keeping
// the held pipeline, when something is missing; from then on the held
// pipeline is released, so a Metal failure (logged once at ERROR) leaves the
// wrapper empty.

#include "Driver/Metal/Utils/UMtlShader.h"

namespace kova {
namespace umtl {

// Metal's MTLPipelineOptionArgumentInfo | MTLPipelineOptionBufferTypeInfo:
// what a creation asks for when the caller wants the reflection.
constexpr unsigned long kMtlPipelineReflectionOptions = 3;

// An MTLComputePipelineState.
class MtlComputePipeline : public MtlWrapper<IMtlComputePipelineState> {
public:
    // The pipeline's reflection object, stored by a successful creation that
    // was given this holder.
    class Reflection : public MtlWrapper<IMtlComputePipelineReflection> {};

    // From a descriptor, on its compute function's device; refused for a null
    // descriptor, one without compute function, or a function without device.
    bool Create(IMtlComputePipelineDescriptor* descriptor, Reflection* reflection);
    // From a function, on its device; refused for a function without handle
    // or device. Support for indirect command buffers needs iOS 13.0: below
    // it the request is logged and refused, leaving the wrapper empty.
    bool Create(const MtlFunction& function, bool supportIndirectCommandBuffers, Reflection* reflection);
    // From the function `name` of a library (plain or specialised), made for
    // the call; false when that function cannot be made.
    bool Create(const MtlLibrary& library, const char* name, bool supportIndirectCommandBuffers,
                Reflection* reflection);
    bool Create(const MtlLibrary& library, const char* name, const MtlShaderConstantValues& values,
                bool supportIndirectCommandBuffers, Reflection* reflection);

private:
    // Keeps what Metal returned; logs and fails on an error or no pipeline.
    bool Take(MtlRef<IMtlComputePipelineState> pipeline, const MtlRef<INsError>& error,
              const MtlRef<IMtlComputePipelineReflection>& made, Reflection* reflection);
};

// An MTLRenderPipelineState.
class MtlRenderPipeline : public MtlWrapper<IMtlRenderPipelineState> {
public:
    class Reflection : public MtlWrapper<IMtlRenderPipelineReflection> {};

    // Refused for a null descriptor, one without vertex function, or a
    // function without device.
    bool Create(IMtlRenderPipelineDescriptor* descriptor, Reflection* reflection);
    // Refused for a null descriptor, one without tile function, or a function
    // without device.
    bool Create(IMtlTileRenderPipelineDescriptor* descriptor, Reflection* reflection);

private:
    bool Take(MtlRef<IMtlRenderPipelineState> pipeline, const MtlRef<INsError>& error,
              const MtlRef<IMtlRenderPipelineReflection>& made, Reflection* reflection);
};

// An MTLDepthStencilState.
class MtlDepthStencilState : public MtlWrapper<IMtlDepthStencilState> {
public:
    // newDepthStencilStateWithDescriptor:; refused for a null descriptor or a
    // device without handle.
    bool Create(MtlDevice& device, IMtlDepthStencilDescriptor* descriptor);
};

} // namespace umtl
} // namespace kova
