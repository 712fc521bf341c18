/*
 * Decides from the environment, plus one trial connection to X, whether the graphical application
 * may start. A platform already chosen in QT_QPA_PLATFORM is accepted untried. A set DISPLAY
 * settles the matter, so a failed connection gives an error text even if WAYLAND_DISPLAY is set
 * too.
 */
#include "Calvane/CalvaneApp/DisplayCheck.hpp"

#include <cstdlib>

#include <dlfcn.h>

namespace calvane {
namespace {

// An empty variable counts as unset, so DISPLAY="" moves on to the Wayland test.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Connects to the X server of DISPLAY with libxcb (loaded at run time, as Qt's own
// platform plugin does) and disconnects again.
bool canConnectToX() {
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!xcb) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool connected = false;
    if (connect && hasError && disconnect) {
        void* connection = connect(nullptr, nullptr);
        // xcb_connect hands back an object even when it fails, so the error code decides, and the
        // object has to be released either way.
        connected = connection && hasError(connection) == 0;
        if (connection) disconnect(connection);
    }
    ::dlclose(xcb);
    return connected;
}

}  // namespace

std::string prepareDisplay() {
    if (isSet("QT_QPA_PLATFORM")) return {};
    if (isSet("DISPLAY")) {
        if (!canConnectToX())
            return "Calvane cannot open the display " + std::string(std::getenv("DISPLAY")) +
                   "; run Calvane --dump to measure without one.";
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        return {};
    }
    if (isSet("WAYLAND_DISPLAY")) return {};
    return "Calvane needs a graphical display (DISPLAY is not set); run Calvane --dump to measure without one.";
}

}  // namespace calvane
