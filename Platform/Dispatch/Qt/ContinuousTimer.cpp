#include "Platform/Dispatch/Qt/ContinuousTimer.hpp"

#include <cmath>
#include <memory>

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <time.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::dispatch {

bool fireOnContinuousClock(double start, double seconds, std::function<void()> fire) {
    auto timer = std::make_shared<Fd>(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!*timer) return false;
    const double deadline = start + seconds;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(deadline);
    when.it_value.tv_nsec = static_cast<long>((deadline - std::floor(deadline)) * 1e9);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;  // 0 would disarm
    if (::timerfd_settime(timer->get(), TFD_TIMER_ABSTIME, &when, nullptr) != 0) return false;
    auto* notifier = new QSocketNotifier(timer->get(), QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, timer, fire = std::move(fire)] {
        notifier->setEnabled(false);
        notifier->deleteLater();
        timer->reset();
        fire();
    });
    return true;
}

}  // namespace calvane::dispatch
