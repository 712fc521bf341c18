#include "CalvaneHelper/SelfTest.hpp"

#include <cstdio>
#include <iostream>

#include "CalvaneHelper/Entry.hpp"
#include "CalvaneHelper/SelfTestChecks.hpp"
#include "Platform/Dispatch/SystemDispatch.hpp"

namespace calvane {

int selfTest() {
    // Each line reaches the output as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return selfTest(std::cout, std::make_shared<FakeFans>(), selftest::Configuration{});
}

int selfTest(std::ostream& out, std::shared_ptr<FakeFans> fans, const selftest::Configuration& configuration) {
    // The activity "Fan control self-test timings": sleeps and timers end when they are due,
    // on this thread and on every thread the run starts (they inherit the slack, and the
    // control queue's timers do not widen it to their leeway), until the end.
    const selftest::TimerSlack slack(1);
    const dispatch::SystemDispatch::NoTimerCoalescing activity;
    selftest::Report report(out);

    dispatch::SystemDispatch dispatch(std::make_shared<dispatch::AsioMainQueue>("app.calvane.helper.main"));
    // Declared before the service so that this reference is the queue's last one: its thread
    // is joined here, after everything put on it has run.
    const auto queue = helper::makeControlQueue(dispatch);
    const auto installed = std::make_shared<selftest::Flag>(true);
    const auto releasedOnUninstall = std::make_shared<selftest::Flag>(false);
    int status = 1;
    {
        const auto service = FanControlService::make(dispatch, queue, fans, configuration.engine,
                                                     configuration.tickInterval, dispatch::SystemDispatch::uptime);
        service->isInstalled = [installed] { return installed->value(); };
        service->onUninstalled = [releasedOnUninstall](bool released) { releasedOnUninstall->setValue(released); };
        // Not started here: the first check starts it.

        selftest::Run run{report, *fans, dispatch, service, installed, releasedOnUninstall, configuration, {}, {}, {}, {}, {}};
        const bool completed = selftest::runChecks(run);
        if (completed) {
            if (report.failures() == 0)
                report.line("Self-test passed");
            else
                report.line("Self-test: " + std::to_string(report.failures()) + " failed");
            status = report.failures() == 0 ? 0 : 1;
        }
        run.stop();
    }
    return status;
}

}  // namespace calvane
