// The application object of the modes that show the panel (snapshot, sizing check, UI
// refresh check, soak): a QApplication on the offscreen platform unless the caller chose a
// platform, with Qt's own messages sent to the system log only, so that standard output
// holds only the mode's lines and standard error stays empty. An offscreen platform without
// a screen is started again on the bundle's stand-in screen.
#pragma once

#include <memory>

#include <QApplication>

namespace calvane {

// Call once, on the main thread, before any other Qt object exists.
std::unique_ptr<QApplication> preparePanelModeApplication(int& argc, char** argv);

// Qt's raster engine hands every fill taller than about a hundred lines (a card of the
// panel) to Qt's global thread pool, which then keeps a thread per core alive while the
// panel is redrawn. For fills this small the hand-over costs more than it saves: one pool
// thread is enough. Nothing else of ours uses that pool.
void limitPaintThreads();

}  // namespace calvane
