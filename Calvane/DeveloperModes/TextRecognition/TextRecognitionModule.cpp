/*
 * Resolves a path, loads the library there and looks up its one entry point. textRecognitionModule
 * takes the path set by useTextRecognitionModule, or else the bundle's, and both routes end in
 * openTextRecognitionModule. Failures along the way come back as a null function with a reason in
 * words.
 */
#include "Calvane/DeveloperModes/TextRecognition/TextRecognitionModule.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "Platform/Bundles/Bundle.hpp"

namespace calvane {
namespace {

// A function-local static is built on first use, so an initialiser at namespace scope in another
// source can set the path before main.
std::string& chosenModule() {
    static std::string path;
    return path;
}

// The module of the running program's bundle, or why there is none.
TextRecognitionModule openBundledModule() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {nullptr, "the running program cannot be found: " + error.message()};
    const auto path = bundledTextRecognitionModule(executable.string());
    if (!path) return {nullptr, executable.string() + " does not run from an application bundle"};
    return openTextRecognitionModule(*path);
}

}  // namespace

std::optional<std::string> bundledTextRecognitionModule(const std::string& executablePath) {
    const auto bundle = Bundle::containing(executablePath);
    if (!bundle) return std::nullopt;
    return (std::filesystem::path(bundle->bundlePath()) / "Contents" / "PlugIns" / textRecognitionModuleName).string();
}

TextRecognitionModule openTextRecognitionModule(const std::string& path) {
    if (!std::filesystem::path(path).is_absolute()) return {nullptr, "\"" + path + "\" is not an absolute path"};
    // RTLD_NOW makes an unresolved function fail here, with a reason, instead of at its first
    // call; RTLD_LOCAL keeps the module's symbols out of later lookups by other libraries.
    void* const handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* const reason = ::dlerror();
        return {nullptr, reason ? reason : path + " cannot be opened"};
    }
    const auto recognize = reinterpret_cast<CalvaneRecognizeGreyImageFunction>(::dlsym(handle, recognizeGreyImageSymbol));
    if (!recognize) {
        ::dlclose(handle);
        return {nullptr, path + " lacks " + recognizeGreyImageSymbol};
    }
    // The handle is dropped without dlclose because the returned pointer leads into the loaded
    // code.
    return {recognize, {}};
}

void useTextRecognitionModule(std::string path) { chosenModule() = std::move(path); }

const TextRecognitionModule& textRecognitionModule() {
    // Initialised once, so a failed opening is kept too and not tried again.
    static const TextRecognitionModule module =
        chosenModule().empty() ? openBundledModule() : openTextRecognitionModule(chosenModule());
    return module;
}

}  // namespace calvane
