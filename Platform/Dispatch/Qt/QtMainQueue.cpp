#include "Platform/Dispatch/Qt/QtMainQueue.hpp"

#include <cmath>
#include <limits>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include "Platform/Dispatch/Semaphore.hpp"
#include "Platform/Dispatch/SystemDispatch.hpp"

namespace calvane::dispatch {

namespace {

QObject* application() { return QCoreApplication::instance(); }

// A delay in whole milliseconds for a Qt timer (whose limit is about 24 days).
int timerMilliseconds(double seconds) {
    const double milliseconds = std::ceil(detail::clampedDelay(seconds) * 1000);
    const double longest = std::numeric_limits<int>::max();
    return milliseconds < longest ? static_cast<int>(milliseconds) : std::numeric_limits<int>::max();
}

}  // namespace

QtMainQueue::QtMainQueue(std::string label) : label_(std::move(label)), timers_(std::make_unique<QObject>()) {
    if (QObject* app = application()) timers_->moveToThread(app->thread());
}

QtMainQueue::~QtMainQueue() {
    // Deleting a QObject from another thread is not allowed; hand it to its own thread.
    if (isCurrent() || !application()) return;
    timers_.release()->deleteLater();
}

void QtMainQueue::async(Work work) {
    QObject* app = application();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void QtMainQueue::asyncAfter(double seconds, Work work) {
    QObject* app = application();
    if (!app) return;
    // The timer is started on the application's thread, the only one with Qt's event loop.
    const int milliseconds = timerMilliseconds(seconds);
    QObject* context = timers_.get();
    QMetaObject::invokeMethod(
        context, [context, milliseconds, work = std::move(work)]() mutable { QTimer::singleShot(milliseconds, context, std::move(work)); },
        Qt::QueuedConnection);
}

bool QtMainQueue::isCurrent() const {
    QObject* app = application();
    return app && QThread::currentThread() == app->thread();
}

void QtMainQueue::syncWork(const Work& work) {
    if (isCurrent() || !application()) {
        work();
        return;
    }
    Semaphore done;
    async([&] {
        work();
        done.signal();
    });
    done.wait();
}

std::unique_ptr<Dispatch> makeQtDispatch() { return std::make_unique<SystemDispatch>(std::make_shared<QtMainQueue>()); }

}  // namespace calvane::dispatch
