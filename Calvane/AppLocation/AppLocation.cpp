/*
 * Classifies the place a bundle runs from and uses the answer at launch in two ways: to settle
 * which of several running copies goes on, and to offer a move to Applications. Both public
 * predicates reduce one three-way result and differ only in how they take an unreadable volume.
 * The guard is filled from the running process, lists the copies older than itself, and ends them
 * one by one as long as each may be replaced. The alert works from the same path and probe held by
 * the guard.
 */
#include "Calvane/AppLocation/AppLocation.hpp"

#include <thread>

#include <sys/statvfs.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "Calvane/CalvaneApp/DeveloperOptions.hpp"
#include "Calvane/Panel/ApplicationTermination.hpp"
#include "Platform/Bundles/Bundle.hpp"

namespace calvane {
namespace {

enum class Location { ordinary, translocatedOrReadOnly, unknown };

Location location(const std::string& bundlePath, const ReadOnlyProbe& probe) {
    // The path test comes first, so a translocated bundle is recognised without asking the probe.
    // It is case-sensitive and needs both slashes.
    if (bundlePath.find("/AppTranslocation/") != std::string::npos) return Location::translocatedOrReadOnly;
    const auto readOnly = probe ? probe(bundlePath) : std::nullopt;
    // An empty probe and a probe that gives no answer both end here.
    if (!readOnly) return Location::unknown;
    return *readOnly ? Location::translocatedOrReadOnly : Location::ordinary;
}

}  // namespace

std::optional<bool> volumeIsReadOnly(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return (info.f_flag & ST_RDONLY) != 0;
}

bool isTranslocatedOrReadOnly(const std::string& bundlePath, const ReadOnlyProbe& probe) {
    return location(bundlePath, probe) == Location::translocatedOrReadOnly;
}

bool isTranslocatedReadOnlyOrUnknown(const std::string& bundlePath, const ReadOnlyProbe& probe) {
    return location(bundlePath, probe) != Location::ordinary;
}

bool argumentsSelectTheApplication(const std::vector<std::string>& arguments) {
    // With these rows available, "--dump" selects a mode and the answer is false, while "--soak
    // abc" selects none because abc is no number, so that process still counts as a copy.
    static const std::set<DeveloperRow> every{DeveloperRow::snapshot,       DeveloperRow::fanControl,
                                              DeveloperRow::checkSizing,    DeveloperRow::checkUIRefresh,
                                              DeveloperRow::checkSleepWake, DeveloperRow::smcKeys,
                                              DeveloperRow::dump,           DeveloperRow::soak};
    return !selectDeveloperMode(arguments, every);
}

LocationGuard LocationGuard::forThisProcess() {
    LocationGuard guard;
    if (const auto bundle = Bundle::main()) {
        guard.bundleIdentifier = bundle->bundleIdentifier();
        guard.bundlePath = bundle->bundlePath();
    }
    guard.pid = static_cast<int32_t>(::getpid());
    guard.startMicroseconds = processStartMicroseconds(guard.pid, proc::ProcFS());
    guard.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    guard.copies = [](const std::string& identifier) { return runningCopies(identifier, argumentsSelectTheApplication); };
    return guard;
}

std::vector<RunningCopy> LocationGuard::olderInstances() const {
    // Without an identifier, a start time or a lister there is nothing to compare, so the list is
    // empty and replaceOlderCopies lets the launch go on.
    if (!bundleIdentifier || !startMicroseconds || !copies) return {};
    std::vector<RunningCopy> older;
    for (RunningCopy& copy : copies(*bundleIdentifier)) {
        if (copy.application.processIdentifier == pid || copy.isTerminated()) continue;
        // The pid breaks a tie so that two copies never both give way: with equal start times, pid
        // 420 sees 410 as older, while 410 sees nothing.
        if (copy.startMicroseconds < *startMicroseconds ||
            (copy.startMicroseconds == *startMicroseconds && copy.application.processIdentifier < pid))
            older.push_back(std::move(copy));
    }
    return older;
}

void LocationGuard::terminateAndWait(const RunningCopy& copy) const {
    copy.terminate();
    // The waits add up to about two seconds at most. The test after the loop catches a copy that
    // ended during the last wait, and nothing waits after a forced end.
    for (int check = 0; check < 20; ++check) {
        if (copy.isTerminated()) return;
        if (sleep) sleep(std::chrono::milliseconds(100));
    }
    if (!copy.isTerminated()) copy.forceTerminate();
}

bool LocationGuard::replaceOlderCopies() const {
    for (const RunningCopy& copy : olderInstances()) {
        // This copy's own place matters only once an older copy exists, so the test sits inside
        // the loop.
        if (!bundlePath || isTranslocatedOrReadOnly(*bundlePath, probe)) return false;
        if (copy.application.bundleURL.empty()) return false;
        if (!isTranslocatedOrReadOnly(copy.application.bundleURL, probe)) return false;
        terminateAndWait(copy);
    }
    return true;
}

QAbstractButton* configureMoveAlert(QMessageBox& box) {
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Calvane"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("Move Calvane to Applications"));
    box.setInformativeText(QStringLiteral("Drag Calvane into your Applications folder and open it from there."));
    // One role for both keeps them in the order added whatever the platform's button layout.
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Open Anyway"), QMessageBox::AcceptRole);
    box.setDefaultButton(quit);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return quit;
}

void offerMoveToApplications(const LocationGuard& guard, const std::function<bool(QMessageBox&)>& runAlert) {
    if (!guard.bundlePath || !isTranslocatedOrReadOnly(*guard.bundlePath, guard.probe)) return;
    QMessageBox box;
    QAbstractButton* quitButton = configureMoveAlert(box);
    bool quit = false;
    if (runAlert) {
        quit = runAlert(box);
    } else {
        box.exec();
        // Both buttons share one role, so the clicked button is told apart by its pointer.
        quit = box.clickedButton() == quitButton;
    }
    if (quit) terminateApplication();
}

}  // namespace calvane
