// Test programs run outside the application bundle: their text recognition opens the module
// the build made.
#include "Calvane/DeveloperModes/TextRecognition/TextRecognitionModule.hpp"

namespace {

[[maybe_unused]] const bool builtTextRecognitionModuleChosen =
    (calvane::useTextRecognitionModule(CALVANE_TEXT_RECOGNITION_MODULE), true);

}  // namespace
