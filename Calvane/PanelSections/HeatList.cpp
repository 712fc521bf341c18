#include "Calvane/PanelSections/HeatList.hpp"

#include <QVBoxLayout>

#include "Calvane/Controls/CardBackground.hpp"
#include "Calvane/Controls/SectionHeader.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/Panel/Panel.hpp"
#include "Calvane/PanelSections/HeatRow.hpp"
#include "Calvane/PanelSections/KeyedRows.hpp"
#include "Calvane/PanelSections/Labels.hpp"

namespace calvane {

namespace {
constexpr std::size_t maximumRows = 8;
}  // namespace

HeatList::HeatList(HeatMonitor& monitor, Panel& panel, QWidget* parent)
    : QWidget(parent), monitor_(monitor), panel_(panel) {
    setAttribute(Qt::WA_StaticContents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SectionHeader(QStringLiteral("Apps"), QStringLiteral("last minute")));
    emptyCard_ = new CardBackground(false);
    emptyText_ = wrappingLabel({}, 11.5, FontWeight::regular, Foreground::secondary);
    emptyCard_->contentLayout()->addWidget(emptyText_);
    layout->addWidget(emptyCard_);
    rowsBox_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    // A row that comes or goes at the end (at many samples, as apps cross into the list and
    // out of it) moves no row that stays, so none of them is painted again: the rows' frame
    // grows at once to hold them all at their size, stands them from its top while it is
    // still taller than they need, and, painting nothing itself, repaints only where it grew.
    rowsLayout_->setSizeConstraint(QLayout::SetMinimumSize);
    rowsLayout_->setAlignment(Qt::AlignTop);
    rowsBox_->setAttribute(Qt::WA_StaticContents);
    rowsBox_->hide();  // with no rows it takes no room, nor the spacing before it
    layout->addWidget(rowsBox_);
    // Takes the room a row leaves until the panel has laid the list out shorter, so the
    // rows above it keep their places instead of growing for a moment.
    layout->addStretch();

    connect(&monitor_, &HeatMonitor::appsChanged, this, &HeatList::refresh);
    connect(&monitor_, &HeatMonitor::hasMeasuredChanged, this, [this] {
        if (monitor_.apps().empty()) refresh();
    });
    connect(&panel_, &Panel::expandedKeyChanged, this, &HeatList::refreshExpansion);
    refresh();
}

void HeatList::refresh() {
    const auto& apps = monitor_.apps();
    emptyCard_->setVisible(apps.empty());
    if (apps.empty())
        emptyText_->setText(monitor_.hasMeasured() ? QStringLiteral("Nothing is working hard right now.")
                                                   : QStringLiteral("Measuring which apps are working\u2026"));
    const auto& expanded = panel_.expandedKey();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < std::min(apps.size(), maximumRows); ++i) keys.push_back(apps[i].source.key);
    updateKeyedRows(
        rows_, rowsLayout_, keys,
        [&](std::size_t i) {
            const std::string key = keys[i];
            auto toggleThis = [this, key] { toggle(key); };
            if (spare_.empty()) return new HeatRow(apps[i], expanded == key, toggleThis);
            HeatRow* row = spare_.back();
            spare_.pop_back();
            row->reuse(apps[i], expanded == key, toggleThis);
            row->show();
            return row;
        },
        [&](HeatRow* row, std::size_t i) {
            if (!(row->app() == apps[i])) row->setApp(apps[i]);  // only rows whose figures changed
        },
        [](HeatRow* row) { return row; },
        [this](HeatRow* row) {
            if (spare_.size() >= maximumRows) {
                delete row;
                return;
            }
            row->hide();
            spare_.push_back(row);
        });
    rowsBox_->setVisible(!rows_.empty());
    refreshExpansion();
}

void HeatList::refreshExpansion() {
    const auto& expanded = panel_.expandedKey();
    for (auto& [key, row] : rows_) row->setExpanded(expanded == key);
}

void HeatList::toggle(const std::string& key) {
    panel_.setExpandedKey(panel_.expandedKey() == key ? std::nullopt : std::optional<std::string>(key));
}

HeatRow* HeatList::row(const std::string& key) const {
    const auto found = rows_.find(key);
    return found == rows_.end() ? nullptr : found->second;
}

std::vector<HeatRow*> HeatList::rows() const {
    std::vector<HeatRow*> ordered;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* row = qobject_cast<HeatRow*>(rowsLayout_->itemAt(i)->widget())) ordered.push_back(row);
    return ordered;
}

QString HeatList::emptyText() const { return emptyText_->text(); }
bool HeatList::showsEmptyCard() const { return !emptyCard_->isHidden(); }

}  // namespace calvane
