#include "Calvane/PanelSections/HeatRow.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Calvane/Controls/CardBackground.hpp"
#include "Calvane/Controls/IconButton.hpp"
#include "Calvane/Controls/Pill.hpp"
#include "Calvane/Controls/ShareBar.hpp"
#include "Calvane/Controls/SourceIconView.hpp"
#include "Calvane/PanelSections/HeatDetail.hpp"
#include "Calvane/PanelSections/Labels.hpp"
#include "Calvane/PanelSections/SectionTexts.hpp"
#include "CalvaneCore/Formatters.hpp"

namespace calvane {

namespace {
QString q(const std::string& text) { return QString::fromStdString(text); }
QString badgeFor(const HeatSource& source) {
    if (source.isSystem) return QStringLiteral("macOS");
    if (source.key.rfind("tool:", 0) == 0) return QStringLiteral("Command line");
    return {};
}
}  // namespace

HeatRow::HeatRow(const AppHeat& app, bool isExpanded, std::function<void()> toggleExpanded, QWidget* parent)
    : QWidget(parent), app_(app) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new CardBackground(false);
    outer->addWidget(card_);
    auto* stack = card_->contentLayout();
    stack->setSpacing(9);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    stack->addLayout(top);
    icon_ = new SourceIconView(app.source, 26);
    top->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(4);
    top->addLayout(middle, 1);
    nameRow_ = new QHBoxLayout;
    nameRow_->setSpacing(5);
    name_ = plainLabel({}, 12.5, FontWeight::semibold);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    nameRow_->addWidget(name_, 1);
    heat_ = plainLabel({}, 12, FontWeight::semibold);
    nameRow_->addSpacing(4);
    nameRow_->addWidget(heat_);
    middle->addLayout(nameRow_);
    bar_ = new ShareBar(app.share);
    middle->addWidget(bar_);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(8);
    share_ = plainLabel({}, 10.5, FontWeight::regular, Foreground::secondary);
    cpu_ = plainLabel({}, 10.5, FontWeight::regular, Foreground::secondary);
    gpu_ = plainLabel({}, 10.5, FontWeight::regular, Foreground::secondary);
    figures->addWidget(share_);
    figures->addWidget(cpu_);
    figures->addWidget(gpu_);
    figures->addStretch(1);
    middle->addLayout(figures);
    chevron_ = new IconButton(QStringLiteral("chevron.down"), NamedColor::primary, false, QStringLiteral("Show details"));
    connect(chevron_, &QAbstractButton::clicked, this, [toggleExpanded] { toggleExpanded(); });
    top->addWidget(chevron_, 0, Qt::AlignVCenter);

    divider_ = new QFrame;
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFixedHeight(1);
    divider_->setStyleSheet(QStringLiteral("background: %1; border: none;")
                                .arg(Theme::current().color(NamedColor::primary, 0.12).name(QColor::HexArgb)));
    stack->addWidget(divider_);
    detail_ = new HeatDetail(app);
    stack->addWidget(detail_);

    setApp(app);
    setExpanded(isExpanded);
}

void HeatRow::setApp(const AppHeat& app) {
    app_ = app;
    icon_->setSource(app.source);
    name_->setText(q(app.source.name));
    const QString badge = badgeFor(app.source);
    if (badge != badgeText()) {
        delete badge_;
        badge_ = nullptr;
        if (!badge.isEmpty()) {
            badge_ = new Pill(badge, std::nullopt, NamedColor::primary);
            nameRow_->insertWidget(1, badge_);
        }
    }
    heat_->setText(q(formatWatts(app.heat)));
    bar_->setShare(app.share);
    share_->setText(q(formatPercent(app.share)) + QStringLiteral(" of Heat"));
    cpu_->setText(QStringLiteral("CPU ") + q(formatCPUShare(app.cpuCores, processorCount())));
    cpu_->setToolTip(q(describeCPU(app.cpuCores, processorCount())));
    const auto gpu = gpuText(app.gpuShare);
    gpu_->setText(gpu ? q(*gpu) : QString());
    gpu_->setVisible(gpu.has_value());
    detail_->setApp(app);
    setAccessibleName(name_->text());
}

void HeatRow::setExpanded(bool expanded) {
    expanded_ = expanded;
    card_->setHighlighted(expanded);
    chevron_->setActive(expanded);
    const QString help = expanded ? QStringLiteral("Hide details") : QStringLiteral("Show details");
    chevron_->setToolTip(help);
    chevron_->setAccessibleName(help);
    chevron_->setRotation(expanded ? 180.0 : 0.0);
    divider_->setVisible(expanded);
    detail_->setVisible(expanded);
}

QString HeatRow::badgeText() const { return badge_ ? badge_->text() : QString(); }

QString HeatRow::figuresText() const {
    return share_->text() + QLatin1Char(' ') + cpu_->text() + (gpu_->isHidden() ? QString() : QLatin1Char(' ') + gpu_->text());
}

}  // namespace calvane
