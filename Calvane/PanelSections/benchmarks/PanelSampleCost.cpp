// What one sample costs the open panel's main thread (and Qt's paint workers): the panel on
// Qt's offscreen platform, handed a new measurement of a busy Mac per iteration as the sampler
// hands one to the heat monitor, which records and publishes it; then laid out and painted.
// The figure is process CPU time per sample, of the views alone (no sampler, no X server), so
// before/after runs of a change compare more closely than whole-application runs (AppCost),
// which move with the machine's load. Measured on a full history (the argument 300) and on the
// short one (40) of a panel opened a minute or two after Calvane started.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QPaintEvent>
#include <QThreadPool>

#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/HeatMonitor/Measurement.hpp"
#include "Calvane/Panel/Panel.hpp"
#include "Calvane/PanelSections/PanelSections.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"

using namespace calvane;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "PanelSampleCost";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Left to the end of the process: destroyed among the statics at exit, it would reach the
    // font cache's thread storage after that is gone, and the benchmark would crash as it ends.
    static QApplication& app = *new QApplication(argc, argv);
    static const bool once = [] {
        QThreadPool::globalInstance()->setMaxThreadCount(1);  // as the application limits it
        return loadFonts();
    }();
    (void)once;
    return app;
}

const std::vector<std::pair<std::string, std::string>> sources{
    {"com.apple.dt.Xcode", "Xcode"}, {"com.apple.Safari", "Safari"},       {"com.apple.mail", "Mail"},
    {"system:kernel_task", "System"}, {"com.apple.Music", "Music"},        {"com.apple.Photos", "Photos"},
    {"org.example.top", "top"},       {"com.apple.Terminal", "Terminal"}};

// The figures of sample `n`: they drift slowly from one sample to the next, as a busy Mac's do.
double wave(int n, int phase, double low, double high) {
    return low + (high - low) * (0.5 + 0.5 * std::sin(n * 0.07 + phase * 1.3));
}

// Each app's heat moves by a few percent, and the ranking stays.
double heatAt(int n, std::size_t i) { return 4.0 / static_cast<double>(1 << i) * wave(n, static_cast<int>(i), 0.95, 1.05); }

std::vector<AppHeat> appsAt(int n) {
    std::vector<AppHeat> apps;
    double total = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) total += heatAt(n, i);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        AppHeat a;
        a.source = HeatSource{sources[i].first, sources[i].second, std::nullopt, sources[i].first.rfind("system:", 0) == 0};
        a.heat = heatAt(n, i);
        a.watts = a.heat * 1.1;
        a.share = a.heat / total;
        a.cpuCores = a.heat / 3;
        a.gpuShare = i == 1 ? wave(n, 3, 0, 0.4) : 0;
        apps.push_back(a);
    }
    return apps;
}

FanReading fanAt(int n, int index) {
    FanReading f;
    f.index = index;
    f.rpm = wave(n, index, 1800, 3400);
    f.minimumRPM = 1200;
    f.maximumRPM = 6000;
    f.idlesAtMinimum = true;
    return f;
}

// Counts the paint events, the pixels they cover (a widget's and each of its parents') and
// the layout requests in the panel.
class WorkCounter : public QObject {
public:
    explicit WorkCounter(QWidget& root) : root_(root) { QCoreApplication::instance()->installEventFilter(this); }
    ~WorkCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    double paints = 0, pixels = 0, layouts = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !(widget == &root_ || root_.isAncestorOf(widget))) return false;
        if (event->type() == QEvent::Paint) {
            ++paints;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) pixels += r.width() * r.height();
        }
        if (event->type() == QEvent::LayoutRequest) ++layouts;
        return false;
    }

private:
    QWidget& root_;
};

void settle() {
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// One sample: handed over, then laid out and painted; a function of its own, so that a profiler
// can count this part alone (callgrind's --toggle-collect='*sampleOnce*').
template <class Receive>
[[gnu::noinline]] void sampleOnce(Receive& receive) {
    receive();
    settle();
}

void BM_PanelSample(benchmark::State& state) {
    application();
    const auto dispatch = dispatch::makeQtDispatch();
    CalvaneSettings settings(nullptr);
    HeatMonitor monitor(settings, std::nullopt, HeatMonitorServices{dispatch.get()});
    const Date start = Date::fromUnixSeconds(1.7e9);
    FanEvent event;
    event.id = UUID::random();
    event.start = start;
    event.peakRPM = 3400;
    event.peakLevel = 0.45;
    int n = 0;
    // As the sampler hands one over: the figures, and the running spin-up with its culprits.
    const auto receive = [&] {
        Measurement m;
        m.date = start.addingTimeInterval(2.0 * n);
        m.interval = 2;
        m.fans = {fanAt(n, 0), fanAt(n, 1)};
        m.temperatures = {wave(n, 2, 55, 80), wave(n, 5, 45, 60)};
        m.power.systemWatts = wave(n, 4, 8, 30);
        m.power.cpuWatts = wave(n, 6, 4, 20);
        m.gpuUtilization = wave(n, 7, 0.05, 0.4);
        m.apps = appsAt(n);
        event.culprits = {Culprit{m.apps[0].source, m.apps[0].share, m.apps[0].heat},
                          Culprit{m.apps[1].source, m.apps[1].share, m.apps[1].heat}};
        m.eventChange = FanEventDetector::Change{n == 0 ? FanEventDetector::Change::started : FanEventDetector::Change::updated,
                                                 event};
        monitor.receive(m);
        ++n;
    };
    // A history of the length asked: a full one, or the short one of a panel opened soon.
    while (n < state.range(0)) receive();
    monitor.setPanelVisible(true);
    Panel panel(monitor);
    installPanelSections(panel);
    panel.show();
    for (int warm = 0; warm < 10; ++warm) {
        receive();
        settle();
    }
    WorkCounter counter(panel);
    for (auto _ : state) sampleOnce(receive);
    const auto perSample = benchmark::Counter::kAvgIterations;
    state.counters["paints"] = benchmark::Counter(counter.paints, perSample);
    state.counters["pixels"] = benchmark::Counter(counter.pixels, perSample);
    state.counters["layouts"] = benchmark::Counter(counter.layouts, perSample);
}
BENCHMARK(BM_PanelSample)
    ->Arg(static_cast<int>(HeatMonitor::historyCapacity))
    ->Arg(40)
    ->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->MinTime(5);

}  // namespace
