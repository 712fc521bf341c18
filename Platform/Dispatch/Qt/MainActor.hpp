// Work that must run on the application's main thread and is known to be called there
// (main-queue observers, main-thread timers): assumeIsolated runs it at once and stops the
// process with a message when called from any other thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QCoreApplication>
#include <QThread>

namespace calvane::MainActor {

inline bool isMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

template <typename Work>
decltype(auto) assumeIsolated(Work&& work) {
    if (!isMainThread()) {
        std::fputs("MainActor.assumeIsolated called off the main thread\n", stderr);
        std::abort();
    }
    return std::forward<Work>(work)();
}

}  // namespace calvane::MainActor
