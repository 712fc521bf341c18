// "Quit Calvane" from any menu: asks the application to run its quit steps. The
// application installs what that means; without it the Qt event loop is asked to quit.
#pragma once

#include <functional>

namespace calvane {

void setTerminationHandler(std::function<void()> handler);
void terminateApplication();

}  // namespace calvane
