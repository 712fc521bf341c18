// What a heat row's buttons do to an application: ask every running copy of its bundle to
// quit (SIGTERM), or, after the user confirms, force them to quit (SIGKILL). Copies are
// this user's processes only, each signalled through a pidfd checked when it was listed.
#pragma once

#include <functional>
#include <string>

#include <QString>

class QWidget;

namespace calvane {

// Sends every running copy of `bundleIdentifier` the request to quit; returns how many.
int quitApp(const std::string& bundleIdentifier);
// Forces every running copy to quit; returns how many.
int forceQuitApp(const std::string& bundleIdentifier);

// The force-quit alert: "Force quit NAME?", "Unsaved changes in NAME will be lost.",
// "Force Quit" (destructive, first) and "Cancel". True when the first button was chosen.
bool runForceQuitAlert(const QString& name, QWidget* parent);

// Asks with the alert (or with `ask`, for tests, when set) and force-quits on yes. Asked
// from inside a panel, the panel is put away first (Panel::requestDismiss).
void confirmForceQuit(const std::string& bundleIdentifier, const QString& name, QWidget* parent);
void setForceQuitConfirmation(std::function<bool(const QString& message, const QString& informative)> ask);

}  // namespace calvane
