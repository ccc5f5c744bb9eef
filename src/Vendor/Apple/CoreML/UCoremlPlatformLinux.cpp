/*
 * Gives the CoreML platform interface real file operations through std::filesystem and
 * std::ofstream, while every CoreML call (compile, load, multi-array, feature provider) fails with
 * the NotAvailable() description. Errors travel through an optional error string, filled by the
 * local Fail helpers.
 */
#include "Vendor/Apple/CoreML/UCoremlPlatformLinux.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace kova {
namespace ucml {

namespace {

namespace fs = std::filesystem;

// Fills the description only when the caller passed an error string, and always returns false so a
// method can end with return Fail(...).
bool Fail(std::string* error, const std::string& description) {
    if (error != nullptr) *error = description;
    return false;
}

bool Fail(std::string* error, const std::error_code& code) {
    return Fail(error, code.message());
}

} // namespace

bool CoremlPlatformLinux::FileExists(const std::string& path) {
    // As the platform's file manager answers: a symbolic link counts by what
    // it points to, so a dangling one is no cached model.
    std::error_code code;
    // The error_code overload does not throw: on a failed status query the type is none, and
    // exists() then answers false.
    return fs::exists(fs::status(path, code));
}

bool CoremlPlatformLinux::WriteFile(const std::string& path, const std::string& bytes) {
    // Truncation replaces any earlier content, and binary mode writes the bytes unchanged.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return false;
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return true;
}

bool CoremlPlatformLinux::ReplaceItem(const std::string& destination, const std::string& source,
                                      std::string* error) {
    std::error_code code;
    // symlink_status looks at a link itself, so a dangling link still counts as an item to move.
    if (fs::symlink_status(source, code).type() == fs::file_type::not_found) {
        return Fail(error, "no item to move at " + source);
    }
    // An existing destination of any kind is removed first, because rename cannot put an item over
    // a non-empty directory or over a different kind of item.
    if (fs::symlink_status(destination, code).type() != fs::file_type::not_found) {
        fs::remove_all(destination, code);
        if (code) return Fail(error, code);
    }
    fs::rename(source, destination, code);
    if (!code) return true;
    // Only a rename across file systems (EXDEV) falls back to copying; any other error is reported
    // as it is.
    if (code != std::errc::cross_device_link) return Fail(error, code);
    // Another file system: copy, then remove the source.
    fs::copy(source, destination, fs::copy_options::recursive, code);
    // A partly made copy is removed so that no half-written destination is left behind.
    if (code) {
        std::error_code ignored;
        fs::remove_all(destination, ignored);
        return Fail(error, code);
    }
    fs::remove_all(source, code);
    return code ? Fail(error, code) : true;
}

bool CoremlPlatformLinux::RemoveItem(const std::string& path, std::string* error) {
    std::error_code code;
    // remove_all returns how many items it removed, so 0 without an error means the path held
    // nothing.
    if (fs::remove_all(path, code) == 0 && !code) {
        return Fail(error, "no item to remove at " + path);
    }
    return code ? Fail(error, code) : true;
}

bool CoremlPlatformLinux::CompileModel(const std::string&, std::string*, std::string* error) {
    return Fail(error, NotAvailable());
}

std::unique_ptr<ICoremlModel> CoremlPlatformLinux::LoadModel(const std::string&, std::string* error) {
    Fail(error, NotAvailable());
    return nullptr;
}

CoremlMultiArrayPtr CoremlPlatformLinux::MakeMultiArray(void*, const std::vector<int64_t>&, ECoremlArrayDataType,
                                                        const std::vector<int64_t>&, std::string* error) {
    Fail(error, NotAvailable());
    return nullptr;
}

std::unique_ptr<ICoremlFeatureProvider> CoremlPlatformLinux::MakeFeatureProvider(const CoremlFeatureMap&,
                                                                                 std::string* error) {
    Fail(error, NotAvailable());
    return nullptr;
}

} // namespace ucml
} // namespace kova
