/*
 * Turns the monitor's event list into widgets without keeping the events: refresh reads monitor_
 * anew on each call and sets the count, the card and the rows from what it finds. The constructor
 * builds the header, card and row layout before its first refresh, which uses all three. From then
 * on the monitor's two signals drive it.
 */
#include "Calvane/PanelSections/SpinUpList.hpp"

#include <QVBoxLayout>

#include "Calvane/Controls/CardBackground.hpp"
#include "Calvane/Controls/SectionHeader.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/PanelSections/Labels.hpp"
#include "Calvane/PanelSections/KeyedRows.hpp"
#include "Calvane/PanelSections/SpinUpRow.hpp"

namespace calvane {

SpinUpList::SpinUpList(HeatMonitor& monitor, QWidget* parent) : QWidget(parent), monitor_(monitor) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    header_ = new SectionHeader(QStringLiteral("Fan Spin-Ups"));
    layout->addWidget(header_);
    emptyCard_ = new CardBackground(false);
    auto* text = wrappingLabel(QStringLiteral("None yet. When your fans speed up, Calvane records which apps caused it."),
                               11.5, FontWeight::regular, Foreground::secondary);
    emptyCard_->contentLayout()->addWidget(text);
    layout->addWidget(emptyCard_);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(6);
    layout->addLayout(rowsLayout_);
    connect(&monitor_, &HeatMonitor::eventsChanged, this, &SpinUpList::refresh);
    // Relative times are not refreshed while the panel is put away: it reads them anew when
    // it opens.
    connect(&monitor_, &HeatMonitor::isPanelVisibleChanged, this, [this](bool visible) {
        if (visible) refresh();
    });
    refresh();
}

void SpinUpList::refresh() {
    const auto& events = monitor_.events();
    header_->setTrailing(events.empty() ? std::nullopt
                                        : std::optional<QString>(QString::number(events.size()) + QStringLiteral(" recorded")));
    emptyCard_->setVisible(events.empty());
    const Date now = monitor_.now();
    std::vector<std::string> ids;
    // Takes the first five events: with seven recorded the header says "7 recorded" above five
    // rows. Index i of ids is also index i of events, which the callbacks below rely on.
    for (std::size_t i = 0; i < std::min<std::size_t>(events.size(), 5); ++i) ids.push_back(events[i].id.uuidString());
    updateKeyedRows(
        rows_, rowsLayout_, ids, [&](std::size_t i) { return new SpinUpRow(events[i], now); },
        [&](SpinUpRow* row, std::size_t i) { row->setEvent(events[i], now); }, [](SpinUpRow* row) { return row; });
}

// Asks isHidden, since isVisible is also false while a parent is not shown.
bool SpinUpList::showsEmptyCard() const { return !emptyCard_->isHidden(); }

// Walks the layout for the order on screen; rows_ is a map, sorted by id string.
std::vector<SpinUpRow*> SpinUpList::rows() const {
    std::vector<SpinUpRow*> ordered;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = qobject_cast<SpinUpRow*>(rowsLayout_->itemAt(i)->widget())) ordered.push_back(row);
    return ordered;
}

}  // namespace calvane
