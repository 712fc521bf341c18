#include "Calvane/PanelSections/HeatRow.hpp"

#include <algorithm>

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "Calvane/Controls/CardBackground.hpp"
#include "Calvane/Controls/IconButton.hpp"
#include "Calvane/Controls/Pill.hpp"
#include "Calvane/Controls/ShareBar.hpp"
#include "Calvane/Controls/SourceIconView.hpp"
#include "Calvane/PanelSections/ElidedLabel.hpp"
#include "Calvane/PanelSections/HeatDetail.hpp"
#include "Calvane/PanelSections/Labels.hpp"
#include "Calvane/PanelSections/RowMotion.hpp"
#include "Calvane/PanelSections/SectionTexts.hpp"
#include "CalvaneCore/Formatters.hpp"

namespace calvane {

namespace {
QString badgeFor(const HeatSource& source) {
    if (source.isSystem) return QStringLiteral("macOS");
    if (source.key.rfind("tool:", 0) == 0) return QStringLiteral("Command line");
    return {};
}

void forgetLayouts(QLayout& layout) {
    layout.invalidate();
    for (int i = 0; QLayoutItem* item = layout.itemAt(i); ++i)
        if (QLayout* inner = item->layout()) forgetLayouts(*inner);
}
}  // namespace

HeatRow::HeatRow(const AppHeat& app, bool isExpanded, std::function<void()> toggleExpanded, QWidget* parent)
    : QWidget(parent), app_(app), toggleExpanded_(std::move(toggleExpanded)) {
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
    // A name too long for the row ends in an ellipsis.
    name_ = new ElidedLabel(Qt::ElideRight);
    name_->setFont(systemFont(12.5, FontWeight::semibold));
    setLabelColor(name_, Theme::current().foreground(Foreground::primary));
    nameRow_->addWidget(name_, 1);
    heat_ = figureLabel(12, FontWeight::semibold);
    nameRow_->addSpacing(4);
    nameRow_->addWidget(heat_);
    middle->addLayout(nameRow_);
    bar_ = new ShareBar(app.share);
    middle->addWidget(bar_);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(8);
    share_ = figureLabel(10.5, FontWeight::regular, Foreground::secondary);
    cpu_ = figureLabel(10.5, FontWeight::regular, Foreground::secondary);
    gpu_ = figureLabel(10.5, FontWeight::regular, Foreground::secondary);
    figures->addWidget(share_);
    figures->addWidget(cpu_);
    figures->addWidget(gpu_);
    figures->addStretch(1);
    middle->addLayout(figures);
    chevron_ = new IconButton(QStringLiteral("chevron.down"), NamedColor::primary, false, QStringLiteral("Show details"));
    connect(chevron_, &QAbstractButton::clicked, this, [this] { toggleExpanded_(); });
    top->addWidget(chevron_, 0, Qt::AlignVCenter);

    // The divider and the details come and go (and fade) together.
    expansion_ = new QWidget;
    auto* expansionLayout = new QVBoxLayout(expansion_);
    expansionLayout->setContentsMargins(0, 0, 0, 0);
    expansionLayout->setSpacing(stack->spacing());
    expansion_->hide();
    stack->addWidget(expansion_);

    turn_ = new QPropertyAnimation(chevron_, "rotation", this);
    fade_ = new QPropertyAnimation(this);
    fade_->setPropertyName("opacity");
    for (QPropertyAnimation* animation : {turn_, fade_}) {
        animation->setDuration(rowMotionMilliseconds);
        animation->setEasingCurve(rowMotionCurve());
    }
    connect(fade_, &QAbstractAnimation::finished, this, &HeatRow::finishFade);

    setApp(app);
    if (isExpanded) setExpanded(true);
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
    // The heat shares the name's row, which the name (or its badge) makes taller.
    setFigureText(heat_, q(formatWatts(app.heat)),
                  std::max(name_->sizeHint().height(), badge_ ? badge_->sizeHint().height() : 0));
    bar_->setShare(app.share);
    setFigureText(share_, q(formatPercent(app.share)) + QStringLiteral(" of Heat"));
    setFigureText(cpu_, QStringLiteral("CPU ") + q(formatCPUShare(app.cpuCores, processorCount())));
    cpu_->setToolTip(q(describeCPU(app.cpuCores, processorCount())));
    const auto gpu = gpuText(app.gpuShare);
    setFigureText(gpu_, gpu ? q(*gpu) : QString());
    gpu_->setVisible(gpu.has_value());
    // Hidden details are brought up to date when they are shown.
    if (detail_) {
        detailBehind_ = !showsDetails();
        if (!detailBehind_) detail_->setApp(app);
    }
    setAccessibleName(name_->text());
    measureAnew();
}

void HeatRow::reuse(const AppHeat& app, bool isExpanded, std::function<void()> toggleExpanded) {
    toggleExpanded_ = std::move(toggleExpanded);
    // Collapsed at once, without motion, and without the old source's details.
    turn_->stop();
    fade_->stop();
    expanded_ = false;
    chevron_->setRotation(0.0);
    finishFade();
    setExpanded(false);  // the card, the chevron and its help as collapsed
    delete divider_;
    delete detail_;
    divider_ = nullptr;
    detail_ = nullptr;
    detailBehind_ = false;
    setApp(app);
    if (isExpanded) setExpanded(true);
}

void HeatRow::setExpanded(bool expanded) {
    card_->setHighlighted(expanded);
    chevron_->setActive(expanded);
    const QString help = expanded ? QStringLiteral("Hide details") : QStringLiteral("Show details");
    chevron_->setToolTip(help);
    chevron_->setAccessibleName(help);
    // The list sets every row's state at each refresh: only a change moves anything.
    if (expanded == expanded_) return;
    expanded_ = expanded;
    if (expanded) {
        HeatDetail* details = detail();  // built from the latest figures when it never was
        if (detailBehind_) details->setApp(app_);
        detailBehind_ = false;
    }

    const double angle = expanded ? 180.0 : 0.0;
    turn_->stop();
    fade_->stop();
    if (!isVisible() || !rowMotionEnabled()) {
        chevron_->setRotation(angle);
        finishFade();
        return;
    }
    turn_->setStartValue(chevron_->rotation());
    turn_->setEndValue(angle);
    turn_->start();
    // A fade reversed halfway goes on from where it was.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(expansion_->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect;
        effect->setOpacity(expansion_->isHidden() ? 0.0 : 1.0);
        expansion_->setGraphicsEffect(effect);
    }
    expansion_->show();
    fade_->setTargetObject(effect);
    fade_->setStartValue(effect->opacity());
    fade_->setEndValue(expanded ? 1.0 : 0.0);
    fade_->start();
}

void HeatRow::finishFade() {
    expansion_->setGraphicsEffect(nullptr);
    expansion_->setVisible(expanded_);
    measureAnew();
}

void HeatRow::measureAnew() {
    // On screen, Qt lays the card out again before it is drawn, which forgets every size its
    // layouts worked out. Off screen it does not until the row is shown: a layout inside
    // another keeps the size it had, and the row keeps the card's, so whatever measures the
    // row before then (a closed panel working out its height, a list taking over a hidden
    // row) would get the size it had before the change.
    if (isVisible()) return;
    forgetLayouts(*card_->layout());
    card_->updateGeometry();
}

HeatDetail* HeatRow::detail() const {
    if (detail_) return detail_;
    auto* layout = expansion_->layout();
    divider_ = new QFrame;
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFixedHeight(1);
    divider_->setStyleSheet(QStringLiteral("background: %1; border: none;")
                                .arg(Theme::current().color(NamedColor::primary, 0.12).name(QColor::HexArgb)));
    layout->addWidget(divider_);
    detail_ = new HeatDetail(app_);
    layout->addWidget(detail_);
    detailBehind_ = false;
    return detail_;
}

bool HeatRow::showsDetails() const { return !expansion_->isHidden(); }

bool HeatRow::isMoving() const {
    return turn_->state() == QAbstractAnimation::Running || fade_->state() == QAbstractAnimation::Running;
}

QString HeatRow::shownName() const { return name_->shownText(); }

QString HeatRow::badgeText() const { return badge_ ? badge_->text() : QString(); }

QString HeatRow::figuresText() const {
    return share_->text() + QLatin1Char(' ') + cpu_->text() + (gpu_->isHidden() ? QString() : QLatin1Char(' ') + gpu_->text());
}

}  // namespace calvane
