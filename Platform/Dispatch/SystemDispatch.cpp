#include "Platform/Dispatch/SystemDispatch.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <list>
#include <map>
#include <thread>

namespace calvane::dispatch {

namespace {
// Latency-critical activities held now.
std::atomic<int> noCoalescing{0};
}  // namespace

SystemDispatch::NoTimerCoalescing::NoTimerCoalescing() { ++noCoalescing; }
SystemDispatch::NoTimerCoalescing::~NoTimerCoalescing() { --noCoalescing; }
bool SystemDispatch::coalescesTimers() { return noCoalescing.load() == 0; }

namespace detail {

// One Asio loop served by one thread at a time: the serial order of a queue.
struct AsioLoop {
    explicit AsioLoop(std::string name) : label(std::move(name)) {}

    struct Delayed {
        std::shared_ptr<asio::steady_timer> timer;
        unsigned long slack = 0;  // nanoseconds the wake-up may be late; 0: the thread's default
    };

    std::string label;
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    // Pending delayed work; touched only on the loop's thread.
    std::list<Delayed> delayed;
    bool closed = false;
    // Set on the thread of a serial queue, which then keeps its timer slack to the smallest
    // slack of its pending delayed work; the main loop's thread is left alone.
    bool managesSlack = false;
    unsigned long defaultSlack = 0;
    unsigned long currentSlack = 0;

    // On the loop's thread.
    void takeThread() {
        managesSlack = true;
        const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        defaultSlack = currentSlack = slack > 0 ? static_cast<unsigned long>(slack) : 50'000;
    }

    void updateSlack() {
        if (!managesSlack || delayed.empty()) return;
        unsigned long slack = defaultSlack;
        if (SystemDispatch::coalescesTimers()) {
            slack = ULONG_MAX;
            for (const auto& entry : delayed) slack = std::min(slack, std::max(entry.slack, defaultSlack));
        }
        if (slack == currentSlack) return;
        if (::prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0) == 0) currentSlack = slack;
    }

    bool isCurrent() { return context.get_executor().running_in_this_thread(); }

    void async(Work work) { asio::post(context, std::move(work)); }

    void asyncAfter(double seconds, Work work, double leeway = 0) {
        const double leewayNanoseconds = std::isfinite(leeway) && leeway > 0 ? std::min(leeway, 60.0) * 1e9 : 0;
        const auto slack = static_cast<unsigned long>(leewayNanoseconds);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(clampedDelay(seconds)));
        // The timer is made on the loop's thread, so `delayed` needs no lock. Handlers capture
        // the loop by pointer: they run on it or are destroyed with its context.
        asio::post(context, [this, deadline, slack, work = std::move(work)]() mutable {
            if (closed) return;
            auto timer = std::make_shared<asio::steady_timer>(context, deadline);
            auto entry = delayed.insert(delayed.end(), Delayed{timer, slack});
            updateSlack();
            timer->async_wait([this, entry, work = std::move(work)](const asio::error_code& error) {
                delayed.erase(entry);
                updateSlack();
                if (!error) work();
            });
        });
    }

    void sync(const Work& work) {
        if (isCurrent()) {
            // Waiting for ourselves would never end: run in place.
            work();
            return;
        }
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
        asio::post(context, [&] {
            work();
            std::lock_guard lock(mutex);
            done = true;
            ran.notify_one();
        });
        std::unique_lock lock(mutex);
        ran.wait(lock, [&] { return done; });
    }

    // Lets the loop end once the work already queued has run; delayed work is dropped.
    void close() {
        asio::post(context, [this] {
            closed = true;
            for (auto& entry : delayed) entry.timer->cancel();
        });
        guard.reset();
    }
};

// A serial queue on a thread of its own.
class AsioSerialQueue final : public Queue {
public:
    explicit AsioSerialQueue(std::string label, QualityOfService qos = QualityOfService::unspecified)
        : loop_(std::make_shared<AsioLoop>(std::move(label))) {
        thread_ = std::thread([loop = loop_, qos] {
            // Thread names are limited to 15 bytes; the end of a reverse-DNS label says most.
            const std::string& name = loop->label;
            const std::string shortName = name.size() > 15 ? name.substr(name.size() - 15) : name;
            pthread_setname_np(pthread_self(), shortName.c_str());
            if (qos == QualityOfService::utility) {
                // On Linux a thread's niceness is its own (the thread is addressed by its id).
                const auto thread = static_cast<id_t>(::gettid());
                errno = 0;
                const int nice = ::getpriority(PRIO_PROCESS, thread);
                if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(nice + SystemDispatch::utilityNiceness, 19));
            }
            loop->takeThread();
            loop->context.run();
        });
    }

    ~AsioSerialQueue() override {
        loop_->close();
        if (loop_->isCurrent()) {
            // Released from its own work: the thread cannot wait for itself. It finishes the
            // queued work and ends; it holds the loop until then.
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    const std::string& label() const override { return loop_->label; }
    void async(Work work) override { loop_->async(std::move(work)); }
    void asyncAfter(double seconds, Work work) override { loop_->asyncAfter(seconds, std::move(work)); }
    void asyncAfterWithLeeway(double seconds, double leeway, Work work) override {
        loop_->asyncAfter(seconds, std::move(work), leeway);
    }
    bool isCurrent() const override { return loop_->isCurrent(); }

    asio::io_context& context() { return loop_->context; }

protected:
    void syncWork(const Work& work) override { loop_->sync(work); }

private:
    std::shared_ptr<AsioLoop> loop_;
    std::thread thread_;
};

}  // namespace detail

using detail::AsioLoop;
using detail::AsioSerialQueue;

// MARK: - AsioMainQueue

AsioMainQueue::AsioMainQueue(std::string label) : loop_(std::make_shared<AsioLoop>(std::move(label))) {}

AsioMainQueue::~AsioMainQueue() = default;

const std::string& AsioMainQueue::label() const { return loop_->label; }
void AsioMainQueue::async(Work work) { loop_->async(std::move(work)); }
void AsioMainQueue::asyncAfter(double seconds, Work work) { loop_->asyncAfter(seconds, std::move(work)); }
bool AsioMainQueue::isCurrent() const { return loop_->isCurrent(); }
void AsioMainQueue::syncWork(const Work& work) { loop_->sync(work); }

void AsioMainQueue::dispatchMain() {
    {
        std::lock_guard lock(runMutex_);
        if (stopPending_) {
            stopPending_ = false;
            return;
        }
        loop_->context.restart();
    }
    loop_->context.run();
    std::lock_guard lock(runMutex_);
    stopPending_ = false;
}

void AsioMainQueue::stop() {
    std::lock_guard lock(runMutex_);
    stopPending_ = true;
    loop_->context.stop();
}

// MARK: - Signals

namespace {

// Each signal's disposition from before its first source, restored when its last source goes.
struct Dispositions {
    struct Entry {
        int sources = 0;
        struct sigaction previous {};
    };
    std::mutex mutex;
    std::map<int, Entry> entries;

    static Dispositions& shared() {
        static Dispositions* instance = new Dispositions;  // never destroyed: sources may go during exit
        return *instance;
    }
};

// One signal watched for one source; lives on the watcher's thread while it waits.
struct SignalWatch : std::enable_shared_from_this<SignalWatch> {
    SignalWatch(std::shared_ptr<AsioSerialQueue> watcher, int signal, std::weak_ptr<SignalSource> source)
        : watcher(std::move(watcher)), set(this->watcher->context()), signal(signal), source(std::move(source)) {}

    std::shared_ptr<AsioSerialQueue> watcher;
    asio::signal_set set;
    const int signal;
    std::weak_ptr<SignalSource> source;
    bool stopped = false;  // touched only on the watcher's thread

    bool add() {
        auto& dispositions = Dispositions::shared();
        std::lock_guard lock(dispositions.mutex);
        auto& entry = dispositions.entries[signal];
        if (entry.sources == 0) sigaction(signal, nullptr, &entry.previous);
        asio::error_code error;
        set.add(signal, error);
        if (error) return false;
        ++entry.sources;
        return true;
    }

    // Stops watching and, with the signal's last source gone, restores its disposition.
    void stop() {
        if (stopped) return;
        stopped = true;
        auto& dispositions = Dispositions::shared();
        std::lock_guard lock(dispositions.mutex);
        asio::error_code error;
        set.clear(error);
        set.cancel(error);
        auto& entry = dispositions.entries[signal];
        if (--entry.sources == 0) sigaction(signal, &entry.previous, nullptr);
    }

    void wait() {
        set.async_wait([self = shared_from_this()](const asio::error_code& error, int) {
            if (self->stopped) return;
            auto target = self->source.lock();
            if (error || !target || target->isCancelled()) {
                self->stop();
                return;
            }
            target->deliver();
            self->wait();
        });
    }
};

}  // namespace

// MARK: - SystemDispatch

SystemDispatch::SystemDispatch(std::shared_ptr<Queue> mainQueue) : main_(std::move(mainQueue)) {}

SystemDispatch::~SystemDispatch() = default;

std::shared_ptr<Queue> SystemDispatch::makeQueue(std::string label, QualityOfService qos) {
    return std::make_shared<AsioSerialQueue>(std::move(label), qos);
}

std::shared_ptr<Queue> SystemDispatch::mainQueue() { return main_; }

std::shared_ptr<TimerSource> SystemDispatch::makeTimer(std::shared_ptr<Queue> queue) {
    if (!queue) return nullptr;
    return TimerSource::make(std::move(queue), &SystemDispatch::uptime);
}

std::shared_ptr<SignalSource> SystemDispatch::makeSignalSource(int signal, std::shared_ptr<Queue> queue) {
    if (signal <= 0 || signal >= NSIG || !queue) return nullptr;
    std::shared_ptr<AsioSerialQueue> watcher;
    {
        std::lock_guard lock(mutex_);
        if (!signalWatcher_) signalWatcher_ = std::make_shared<AsioSerialQueue>("app.calvane.dispatch.signals");
        watcher = signalWatcher_;
    }
    auto source = std::make_shared<SignalSource>(signal, std::move(queue));
    auto watch = std::make_shared<SignalWatch>(watcher, signal, source);
    if (!watch->add()) return nullptr;
    watch->wait();
    std::weak_ptr<SignalWatch> weakWatch = watch;
    // Synchronous, so the signal's disposition is back when `cancel` returns.
    source->setOnCancel([weakWatch, watcher] {
        watcher->sync([weakWatch] {
            if (auto watch = weakWatch.lock()) watch->stop();
        });
    });
    return source;
}

double SystemDispatch::now() const { return uptime(); }

double SystemDispatch::uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SystemDispatch::sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(detail::clampedDelay(seconds)));
}

}  // namespace calvane::dispatch
