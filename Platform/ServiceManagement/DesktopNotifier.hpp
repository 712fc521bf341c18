// The application's approval notifier: posts the approval notification to the desktop
// (NotificationCenter on the session bus). Built only with Qt.
#pragma once

#include "Platform/ServiceManagement/DaemonService.hpp"

namespace calvane {

// Posts on the thread of the running Qt application; only logs when there is none.
DaemonService::Notifier desktopApprovalNotifier();

}  // namespace calvane
