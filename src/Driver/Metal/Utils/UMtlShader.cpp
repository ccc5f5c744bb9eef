/*
 * Wraps Metal's shader objects for the rest of the driver. Libraries come from a device: its
 * default library, a metallib file, metallib bytes, or source compiled with chosen options.
 * Functions come from a library by name, optionally specialised with a constant-values object made
 * by its constructor. Each creator checks its inputs, releases what it holds, then asks Metal, and
 * keeps the result only when an object came back without an error. Errors become log text through
 * MtlErrorText. A function needs its library first, and a specialised one also needs its constant
 * values.
 */
#include "Driver/Metal/Utils/UMtlShader.h"

#include "Foundation/KvLogging.h"

namespace kova {
namespace umtl {

std::string MtlErrorText(const MtlRef<INsError>& error) {
    // Call sites pass an error Metal may never have set; an empty reference gives an empty string,
    // so the log line still prints.
    return error ? error->LocalizedDescription() : std::string();
}

MtlShaderConstantValues::MtlShaderConstantValues() {
    IMtlPlatform* pPlatform = GetMtlPlatform();
    if (pPlatform != nullptr) mHandle = pPlatform->NewFunctionConstantValues();
    // The check fires both when no platform is registered and when the platform returns no object,
    // because mHandle then stays empty.
    KV_CHECK(this->mHandle != nullptr);
}

bool MtlLibrary::CreateFromDefaultLibrary(MtlDevice& device) {
    if (!device.IsCreated()) return false;
    mHandle.Release();
    mHandle = device.mHandle->NewDefaultLibrary();
    // Success is judged by the handle alone, because newDefaultLibrary gives no error object.
    if (IsCreated()) return true;
    KV_LOGE << "[Metal] Failed in newDefaultLibrary";
    return false;
}

bool MtlLibrary::CreateFromMetallibFile(MtlDevice& device, const char* path) {
    if (path == nullptr || !device.IsCreated()) return false;
    mHandle.Release();
    MtlRef<INsError> error;
    MtlRef<IMtlLibrary> library = device.mHandle->NewLibraryWithFile(path, error);
    // A library that comes with an error counts as a failure, and so does a missing library
    // without an error; both leave the wrapper empty.
    if (!error && library) {
        mHandle = std::move(library);
        return true;
    }
    KV_LOGE << "[Metal] Failed in MtlLibrary::CreateFromMetallibFile(): " << MtlErrorText(error);
    return false;
}

bool MtlLibrary::CreateFromMetallibData(MtlDevice& device, const void* data, unsigned long sizeInBytes) {
    IMtlPlatform* pPlatform = GetMtlPlatform();
    if (sizeInBytes == 0 || data == nullptr || !device.IsCreated() || pPlatform == nullptr) return false;
    mHandle.Release();
    MtlRef<INsError> error;
    MtlRef<IMtlLibrary> library;
    // Metal reads the bytes through a dispatch data object that holds its own
    // copy, so the caller may free its memory as soon as this returns.
    if (MtlRef<IMtlDispatchData> bytes = pPlatform->NewDispatchData(data, sizeInBytes)) {
        // If the dispatch data cannot be made, library stays empty and error unset, so the failure
        // branch logs an empty text.
        library = device.mHandle->NewLibraryWithData(bytes.Get(), error);
    }
    if (!error && library) {
        mHandle = std::move(library);
        return true;
    }
    KV_LOGE << "[Metal] Failed in MtlLibrary::CreateFromMetallibData(): " << MtlErrorText(error);
    return false;
}

bool MtlLibrary::CreateFromSource(MtlDevice& device, const char* source, unsigned long languageVersion,
                                  bool fastMathEnabled, bool) {
    IMtlPlatform* pPlatform = GetMtlPlatform();
    if (source == nullptr || !device.IsCreated() || pPlatform == nullptr) return false;
    mHandle.Release();
    MtlRef<INsError> error;
    // Without compile options nothing is compiled: mHandle stays released and error unset, which
    // ends in the error branch.
    if (MtlRef<IMtlCompileOptions> options = pPlatform->NewCompileOptions()) {
        options->SetFastMathEnabled(fastMathEnabled);
        options->SetLanguageVersion(languageVersion);
        mHandle = device.mHandle->NewLibraryWithSource(source, options.Get(), error);
    }
    if (!error && IsCreated()) return true;
    // With a library the error carries the compiler's warnings; without one
    // the compilation failed (also when Metal gave no error to say why).
    if (IsCreated()) {
        KV_LOGW << "[Metal] In MtlLibrary::CreateFromSource(): " << MtlErrorText(error);
        return true;
    }
    KV_LOGE << "[Metal] In MtlLibrary::CreateFromSource(): " << MtlErrorText(error);
    return false;
}

void MtlLibrary::GetFunctionNames(std::vector<std::string>& names) const {
    names.clear();
    if (!IsCreated()) return;
    std::vector<std::string> listed;
    // When Metal cannot list the names, names stays empty because it was cleared above.
    if (!mHandle->FunctionNames(listed)) return;
    names.reserve(listed.size());
    for (std::string& name : listed) names.push_back(std::move(name));
}

bool MtlFunction::Create(const MtlLibrary& library, const char* name) {
    if (name == nullptr || !library.IsCreated()) return false;
    mHandle.Release();
    mHandle = library.mHandle->NewFunctionWithName(name);
    if (IsCreated()) return true;
    KV_LOGE << "[Metal] Failed in creating shader function: " << name;
    return false;
}

bool MtlFunction::Create(const MtlLibrary& library, const char* name, const MtlShaderConstantValues& values) {
    if (name == nullptr || !library.IsCreated() || !values.IsCreated()) return false;
    mHandle.Release();
    MtlRef<INsError> error;
    MtlRef<IMtlFunction> function = library.mHandle->NewFunctionWithName(name, values.mHandle.Get(), error);
    // As with libraries, the function is kept only when Metal returned one and reported no error.
    if (!error && function) {
        mHandle = std::move(function);
        return true;
    }
    KV_LOGE << "[Metal] Failed in creating specialized shader function: " << name << ", " << MtlErrorText(error);
    return false;
}

namespace {

// Wraps each attribute reference in an MtlAttribute built from its raw pointer and appends it in
// Metal's order; the callers clear the output first.
template<typename Attribute>
void CopyAttributes(const std::vector<MtlRef<Attribute>>& from, std::vector<MtlAttribute>& to) {
    to.reserve(from.size());
    for (const MtlRef<Attribute>& attribute : from) to.emplace_back(attribute.Get());
}

} // namespace

void MtlFunction::GetStageInputAttributes(std::vector<MtlAttribute>& attributes) const {
    attributes.clear();
    if (IsCreated()) CopyAttributes(mHandle->StageInputAttributes(), attributes);
}

void MtlFunction::GetVertexAttributes(std::vector<MtlAttribute>& attributes) const {
    attributes.clear();
    if (IsCreated()) CopyAttributes(mHandle->VertexAttributes(), attributes);
}

} // namespace umtl
} // namespace kova
