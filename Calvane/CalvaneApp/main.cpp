#include "Calvane/CalvaneApp/Entry.hpp"
#include "Platform/CodeSigning/ProcessImage.hpp"

int main(int argc, char** argv) {
    // Before anything else: no other process of this user may trace the application, read
    // its memory or take its connection to the fan-control daemon.
    calvane::codesign::refuseInspection();
    return calvane::runDeveloperModeOrApp(argc, argv);
}
