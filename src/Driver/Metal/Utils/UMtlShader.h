#pragma once

// Shader code as Metal objects: libraries (the application's default library,
// a metallib file, metallib bytes, or source compiled at run time), functions
// (plain or specialised with function-constant values), and the holder of the
// constant values themselves.

#include <string>
#include <vector>

#include "Driver/Metal/Utils/UMtlAttribute.h"
#include "Driver/Metal/Utils/UMtlBuffer.h"

namespace kova {
namespace umtl {

// An MTLFunctionConstantValues object, made by the constructor (a failure to
// make it is a fatal check). The library sets no values itself: the
// application fills the object through its handle.
class MtlShaderConstantValues : public MtlWrapper<IMtlFunctionConstantValues> {
public:
    MtlShaderConstantValues();
};

// An MTLLibrary. Each creation, once its inputs are there, releases the held
// library before asking Metal for the new one, so a failure leaves the
// wrapper empty.
class MtlLibrary : public MtlWrapper<IMtlLibrary> {
public:
    // newDefaultLibrary; refused for a device without handle.
    bool CreateFromDefaultLibrary(MtlDevice& device);
    // newLibraryWithFile:error: with the UTF-8 path; refused for a null path
    // or a device without handle.
    bool CreateFromMetallibFile(MtlDevice& device, const char* path);
    // newLibraryWithData:error: over a copy of the bytes (the caller keeps its
    // memory); refused for size 0, null data or a device without handle.
    bool CreateFromMetallibData(MtlDevice& device, const void* data, unsigned long sizeInBytes);
    // newLibraryWithSource:options:error: with the language version (Metal's
    // MTLLanguageVersion code) and fast math as given; compiler warnings are
    // logged and the library kept. Refused for a null source or a device
    // without handle. The last argument has no effect.
    bool CreateFromSource(MtlDevice& device, const char* source, unsigned long languageVersion, bool fastMathEnabled,
                          bool);

    // The library's function names in Metal's order; empty without a library.
    void GetFunctionNames(std::vector<std::string>& names) const;
};

// An MTLFunction of a library.
class MtlFunction : public MtlWrapper<IMtlFunction> {
public:
    // newFunctionWithName:; refused for a null name or a library without handle.
    bool Create(const MtlLibrary& library, const char* name);
    // newFunctionWithName:constantValues:error:; the same refusals, and for
    // constant values without handle.
    bool Create(const MtlLibrary& library, const char* name, const MtlShaderConstantValues& values);

    // The function's stage-input (vertex) attributes in Metal's order; empty
    // without a function.
    void GetStageInputAttributes(std::vector<MtlAttribute>& attributes) const;
    void GetVertexAttributes(std::vector<MtlAttribute>& attributes) const;
};

// The error's localizedDescription as UTF-8; empty without an error.
std::string MtlErrorText(const MtlRef<INsError>& error);

} // namespace umtl
} // namespace kova
