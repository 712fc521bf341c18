// The spin-up side of the heat monitor: the log's keeping, dropping and trimming rules, its
// file and the announcement of a spin-up's culprit.
#include <algorithm>

#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "CalvaneCore/FanEventArchive.hpp"
#include "Platform/Files/Files.hpp"

namespace calvane {

void HeatMonitor::upsert(const FanEvent& event) {
    const auto known = std::find_if(eventLog_.begin(), eventLog_.end(), [&](const FanEvent& e) { return e.id == event.id; });
    if (known != eventLog_.end())
        *known = event;
    else
        eventLog_.insert(eventLog_.begin(), event);
}

void HeatMonitor::recordStartedOrUpdated(const FanEvent& event, const Measurement& m) {
    upsert(event);
    notifyIfNeeded(event, m);
}

void HeatMonitor::eventEnded(const FanEvent& event, bool publish) {
    upsert(event);
    // Short spin-ups vanish, even though they were shown while they ran.
    if (event.duration(now()) < shortestSpinUp) std::erase_if(eventLog_, [&](const FanEvent& e) { return e.id == event.id; });
    trimEvents();
    saveSpinUps();
    if (publish && isPanelVisible_) this->publish();
}

void HeatMonitor::trimEvents() {
    if (eventLog_.size() > keptEvents) {
        overflow_.insert(overflow_.begin(), eventLog_.begin() + keptEvents, eventLog_.end());
        eventLog_.resize(keptEvents);
    } else {
        // Room again (a running spin-up was too short to keep): what it pushed out comes back.
        const std::size_t back = std::min(keptEvents - eventLog_.size(), overflow_.size());
        eventLog_.insert(eventLog_.end(), overflow_.begin(), overflow_.begin() + back);
        overflow_.erase(overflow_.begin(), overflow_.begin() + back);
    }
    // Only a running spin-up can still give its place back; one each.
    const auto running = static_cast<std::size_t>(std::count_if(eventLog_.begin(), eventLog_.end(), [](const FanEvent& e) { return e.isOngoing(); }));
    if (overflow_.size() > running) overflow_.resize(running);

    std::erase_if(notified_, [&](const UUID& id) {
        return std::none_of(eventLog_.begin(), eventLog_.end(), [&](const FanEvent& e) { return e.id == id; });
    });
}

void HeatMonitor::clearSpinUps() {
    std::erase_if(eventLog_, [](const FanEvent& e) { return !e.isOngoing(); });
    overflow_.clear();
    saveSpinUps();
    publish();
}

void HeatMonitor::notifyIfNeeded(const FanEvent& event, const Measurement& m) {
    if (!settings_.notifiesOnSpinUp()) return;
    if (notified_.contains(event.id)) return;
    // Fans that have gone quiet stopped adding to the age: the spin-up ends where they went
    // quiet unless they rise again, and one that ends too short is never kept.
    const bool quiet = m.eventChange && m.eventChange->event.id == event.id && m.eventChange->quietSince;
    if (event.duration(quiet ? *m.eventChange->quietSince : m.date) < announcementAge) return;
    if (event.culprits.empty()) return;
    if (!services_.notify) return;  // the application cannot notify

    // Marked first, so a spin-up is announced at most once even if posting fails.
    notified_.insert(event.id);
    const std::string& name = event.culprits.front().source.name;
    NotificationRequest request;
    request.identifier = event.id.uuidString();
    request.title = name + " is spinning up your fans";
    request.body = "Fans at " + formatRPM(event.peakRPM, services_.grouping) + ". " + name + " accounts for " +
                   formatPercent(event.culprits.front().share) + " of the recent heat.";
    services_.notify(request, [logger = logger_](std::optional<NotificationError> error) {
        if (error) logger.error("Could not post notification: " + error->message);
    });
}

void HeatMonitor::saveSpinUps() {
    if (!eventsURL_ || !savesSpinUps_) return;
    const auto failed = [this](const std::string& description) { logger_.error("Could not save spin-ups: " + description); };
    if (const auto error = files::createDirectories(eventsURL_->parent_path())) return failed(error->message);
    const auto encoded = FanEventArchive::encode(eventLog_);
    if (!encoded.bytes) return failed(encoded.error);
    if (const auto error = files::writeAtomically(*eventsURL_, *encoded.bytes)) failed(error->message);
}

std::vector<FanEvent> HeatMonitor::loadSpinUps(const std::filesystem::path& url) {
    const auto read = files::readFile(url);
    if (std::holds_alternative<files::NoSuchFile>(read)) return {};
    if (const auto* error = std::get_if<files::FileError>(&read)) {
        // The file may be fine and only out of reach now: keep it, and never overwrite it.
        savesSpinUps_ = false;
        logger_.error("Could not read spin-ups, leaving the file as it is and saving none: " + error->message);
        return {};
    }
    auto decoded = FanEventArchive::decode(std::get<std::string>(read));
    if (decoded.events) return std::move(*decoded.events);

    const auto quarantine = files::quarantinePath(url, now().unixSeconds());
    if (const auto error = files::moveWithoutReplacing(url, quarantine)) {
        savesSpinUps_ = false;
        logger_.error("Could not read spin-ups, nor move them to " + quarantine.filename().string() + " (" +
                      error->message + "), leaving the file as it is and saving none: " + decoded.error);
        return {};
    }
    logger_.error("Could not read spin-ups, moved to " + quarantine.filename().string() + ": " + decoded.error);
    return {};
}

}  // namespace calvane
