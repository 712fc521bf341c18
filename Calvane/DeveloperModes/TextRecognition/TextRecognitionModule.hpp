// Finding and opening the text-recognition module. The program opens it from its own bundle
// (Contents/PlugIns, found from the running program through /proc/self/exe) and from nowhere
// else: no search path, environment variable or current folder chooses the code loaded.
// Programs that do not run from the bundle (test programs) name the module the build made.
// Main thread only.
#pragma once

#include <optional>
#include <string>

#include "Calvane/DeveloperModes/TextRecognition/TextRecognitionEngine.hpp"

namespace calvane {

inline constexpr const char* textRecognitionModuleName = "libCalvaneTextRecognition.so";

// The module's path inside the bundle whose Contents/MacOS folder holds `executablePath`;
// none when the program does not sit in a bundle.
std::optional<std::string> bundledTextRecognitionModule(const std::string& executablePath);

// An opened module's entry point, or why there is none.
struct TextRecognitionModule {
    CalvaneRecognizeGreyImageFunction recognize = nullptr;
    std::string problem;  // empty when `recognize` is set
};

// Opens the module at the absolute `path` (a bare name, which the loader would search for,
// is refused). The module stays loaded until the process ends.
TextRecognitionModule openTextRecognitionModule(const std::string& path);

// Makes `path` the module that textRecognitionModule() opens instead of the bundle's; for
// programs that do not run from the bundle. Takes effect only before that first call.
void useTextRecognitionModule(std::string path);

// The process's module, opened on the first call and kept.
const TextRecognitionModule& textRecognitionModule();

}  // namespace calvane
