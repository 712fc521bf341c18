/*
 * Builds a row's widgets once and then rewrites their contents for each event handed in. The
 * constructor creates them empty and calls setEvent, which later updates use too, so a new row and
 * an updated one go through the same code. The chips cost the most to rebuild, so chipTexts_
 * remembers what they show and setEvent does the least that makes them match. The getters read
 * back from the widgets rather than from a stored event.
 */
#include "Calvane/PanelSections/SpinUpRow.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Calvane/Controls/CardBackground.hpp"
#include "Calvane/Controls/FlowLayout.hpp"
#include "Calvane/Controls/Pill.hpp"
#include "Calvane/Controls/SourceIconView.hpp"
#include "Calvane/HeatMonitor/LocaleGrouping.hpp"
#include "Calvane/PanelSections/Labels.hpp"
#include "Calvane/PanelSections/SectionTexts.hpp"
#include "CalvaneCore/Formatters.hpp"

namespace calvane {

namespace {


// A culprit: icon, name (at most 170 wide) and share on a faint capsule. The share is a
// figure: a new share of the same width repaints it alone, without laying the panel out.
class CulpritChip : public QWidget {
public:
    // The label gets the elided name, while name_ keeps the whole one, so a screen reader still
    // hears what the chip cuts off.
    explicit CulpritChip(const Culprit& culprit, const QString& share) : name_(q(culprit.source.name)) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 3, 6, 3);
        layout->setSpacing(4);
        layout->addWidget(new SourceIconView(culprit.source, 14));
        auto* name = plainLabel({}, 10.5, FontWeight::medium);
        name->setText(name->fontMetrics().elidedText(name_, Qt::ElideRight, 170));
        name->setMaximumWidth(170);
        layout->addWidget(name);
        share_ = plainLabel({}, 10.5, FontWeight::medium, Foreground::secondary);
        layout->addWidget(share_);
        setShare(share);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The accessible name contains the share, so it has to be set again with each new figure.
    void setShare(const QString& share) {
        setFigureText(share_, share);
        setAccessibleName(name_ + QStringLiteral(", ") + share);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::current().color(NamedColor::primary, 0.06));
        // A corner radius of half the height makes the ends full half circles at whatever height
        // the font gives.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }

private:
    QString name_;
    QLabel* share_ = nullptr;
};

}  // namespace

SpinUpRow::SpinUpRow(const FanEvent& event, Date now, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new CardBackground(false);
    outer->addWidget(card_);
    auto* stack = card_->contentLayout();
    stack->setSpacing(7);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    stack->addLayout(header);
    symbol_ = new QLabel;
    peak_ = plainLabel({}, 12, FontWeight::semibold);
    duration_ = plainLabel({}, 11, FontWeight::regular, Foreground::secondary);
    when_ = plainLabel({}, 10.5, FontWeight::regular, Foreground::tertiary);
    now_ = new Pill(QStringLiteral("Now"), std::nullopt, NamedColor::orange);
    header->addWidget(symbol_);
    header->addWidget(peak_);
    header->addWidget(duration_);
    header->addStretch(1);
    header->addWidget(when_);
    header->addWidget(now_);
    working_ = plainLabel(QStringLiteral("Working out the cause\u2026"), 10.5, FontWeight::regular, Foreground::secondary);
    stack->addWidget(working_);
    chips_ = new QWidget;
    flow_ = new FlowLayout(5, chips_);
    flow_->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(chips_);
    // Comes last because it writes to every widget made above.
    setEvent(event, now);
}

void SpinUpRow::setEvent(const FanEvent& event, Date now) {
    card_->setHighlighted(event.isOngoing());
    symbolColor_ = Theme::current().color(peakColor(event.peakLevel));
    setSymbol(symbol_, QStringLiteral("fan.fill"), symbolColor_, 11, 14);
    peak_->setText(q(formatRPM(event.peakRPM, localeDigitGrouping())) + QStringLiteral(" Peak"));
    duration_->setText(QStringLiteral("\u00B7 ") + q(formatDuration(event.duration(now))));
    // Exactly one of the pill and the relative time is shown, as both depend on isOngoing.
    now_->setVisible(event.isOngoing());
    when_->setVisible(!event.isOngoing());
    when_->setText(event.isOngoing() ? QString() : q(relativeTimeText(event.start, now)));
    working_->setVisible(event.culprits.empty());
    // Holds the formatted percent rather than the raw share, so a share that moves without
    // changing its text leaves the chips untouched.
    std::vector<std::pair<HeatSource, QString>> shown;
    for (const Culprit& culprit : event.culprits) shown.emplace_back(culprit.source, q(formatPercent(culprit.share)));
    if (shown != chipTexts_) {  // otherwise the chips already show them
        // The form of std::equal with both end iterators is false for different lengths, so an
        // added, removed or reordered app leads to a rebuild.
        const bool sameApps = std::equal(shown.begin(), shown.end(), chipTexts_.begin(), chipTexts_.end(),
                                         [](const auto& a, const auto& b) { return a.first == b.first; });
        if (sameApps) {  // new shares only: the chips stay
            // Chip i belongs to shown[i], because the loop below is the only place that fills the
            // layout and it adds one CulpritChip per entry in order. The cast relies on that.
            for (std::size_t i = 0; i < shown.size(); ++i)
                static_cast<CulpritChip*>(flow_->itemAt(static_cast<int>(i))->widget())->setShare(shown[i].second);
        } else {
            // takeAt hands the item to the caller but leaves its widget a child of chips_, so both
            // are deleted, the widget first because it is reached through the item. The loop ends
            // when takeAt returns null.
            while (QLayoutItem* item = flow_->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            for (std::size_t i = 0; i < shown.size(); ++i) flow_->addWidget(new CulpritChip(event.culprits[i], shown[i].second));
        }
        // Moved only after both branches have read shown; the next call compares against it.
        chipTexts_ = std::move(shown);
    }
    chips_->setVisible(!event.culprits.empty());
}

bool SpinUpRow::isHighlighted() const { return card_->isHighlighted(); }
QString SpinUpRow::peakText() const { return peak_->text(); }
QString SpinUpRow::durationText() const { return duration_->text(); }
// The getters for optional parts ask isHidden, which reports the row's own choice even when the
// panel itself is not on screen.
QString SpinUpRow::whenText() const { return when_->isHidden() ? QString() : when_->text(); }
bool SpinUpRow::showsNow() const { return !now_->isHidden(); }
QString SpinUpRow::causeText() const { return working_->isHidden() ? QString() : working_->text(); }
int SpinUpRow::chipCount() const { return flow_->count(); }

}  // namespace calvane
