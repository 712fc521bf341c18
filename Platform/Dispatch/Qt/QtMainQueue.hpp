// The main queue of the Qt application: work runs on the thread of the QCoreApplication,
// served by its event loop, so code written against dispatch queues reaches the GUI thread.
// `makeQtDispatch` gives the application its dispatcher: this main queue, real serial queues.
#pragma once

#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.hpp"

class QObject;

namespace calvane::dispatch {

// Needs a QCoreApplication for its whole life; usable from any thread.
class QtMainQueue final : public Queue {
public:
    explicit QtMainQueue(std::string label = "app.calvane.main");
    ~QtMainQueue() override;

    const std::string& label() const override { return label_; }
    // A queued invocation on the application's thread; it runs while the application exists.
    void async(Work work) override;
    // A single-shot timer on the application's thread, dropped with this queue.
    void asyncAfter(double seconds, Work work) override;
    // On the application's thread.
    bool isCurrent() const override;

protected:
    // From the application's thread the work runs inline; from any other it is queued and
    // waited for.
    void syncWork(const Work& work) override;

private:
    std::string label_;
    std::unique_ptr<QObject> timers_;  // context of the delayed work, on the application's thread
};

// SystemDispatch whose main queue is a QtMainQueue.
std::unique_ptr<Dispatch> makeQtDispatch();

}  // namespace calvane::dispatch
