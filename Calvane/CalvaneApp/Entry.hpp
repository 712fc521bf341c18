// The process entry: runs the developer or diagnostic mode the command line asks for, or
// the menu-bar application.
#pragma once

namespace calvane {

int runDeveloperModeOrApp(int argc, char** argv);

}  // namespace calvane
