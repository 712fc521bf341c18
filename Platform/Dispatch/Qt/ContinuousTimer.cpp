#include "Platform/Dispatch/Qt/ContinuousTimer.hpp"

#include <cmath>

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace calvane::dispatch {

bool fireOnContinuousClock(double start, double seconds, std::function<void()> fire) {
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) return false;
    const double deadline = start + seconds;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(deadline);
    when.it_value.tv_nsec = static_cast<long>((deadline - std::floor(deadline)) * 1e9);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;  // 0 would disarm
    if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
        ::close(fd);
        return false;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fd, fire = std::move(fire)] {
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
        fire();
    });
    return true;
}

}  // namespace calvane::dispatch
