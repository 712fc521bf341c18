#include "Calvane/Panel/Panel.hpp"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Calvane/Controls/ActivityMonitor.hpp"
#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Painting.hpp"
#include "Calvane/Controls/Symbols.hpp"
#include "Calvane/Controls/Theme.hpp"
#include "Calvane/Panel/ApplicationTermination.hpp"
#include "Calvane/Panel/OverlayScroller.hpp"
#include "Calvane/Panel/PanelSizing.hpp"

namespace calvane {
namespace {

// The widgets under `widget` (itself first) that Tab reaches, in the order of their layouts;
// children outside a layout follow in the order they were made.
void collectFocusable(QWidget* widget, const QWidget* root, std::vector<QWidget*>& out);

void collectFocusable(QLayout* layout, const QWidget* root, std::vector<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) collectFocusable(widget, root, out);
        else if (QLayout* inner = item->layout()) collectFocusable(inner, root, out);
    }
}

void collectFocusable(QWidget* widget, const QWidget* root, std::vector<QWidget*>& out) {
    if (widget->isWindow() && widget != root) return;
    if (!widget->isVisibleTo(root) && widget != root) return;
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()) out.push_back(widget);
    if (QLayout* layout = widget->layout()) collectFocusable(layout, root, out);
    for (QObject* child : widget->children()) {
        auto* inner = qobject_cast<QWidget*>(child);
        if (inner && std::find(out.begin(), out.end(), inner) == out.end() &&
            (!widget->layout() || widget->layout()->indexOf(inner) < 0))
            collectFocusable(inner, root, out);
    }
}

// The header's menu button: a borderless tool button that shows keyboard focus as the
// painted controls do.
class MenuButton : public QToolButton {
protected:
    void paintEvent(QPaintEvent* event) override {
        QToolButton::paintEvent(event);
        if (!showsFocusRing(*this)) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        drawFocusRing(painter, rect(), 3, Theme::current());
    }
};

QPixmap symbolPixmap(const QString& name, double side, const QColor& color) {
    return QPixmap::fromImage(symbolImage(name, QSizeF(side, side), color, 2.0));
}

}  // namespace

Panel::Panel(HeatMonitor& monitor, std::optional<std::string> expandedKey, std::function<void()> onOpenSettings,
             FanControl* fanControl, bool overflows, QWidget* parent)
    : QWidget(parent),
      monitor_(monitor),
      expandedKey_(std::move(expandedKey)),
      onOpenSettings_(std::move(onOpenSettings)),
      fanControl_(fanControl),
      overflows_(overflows),
      scrollArea_(new QScrollArea(this)),
      overlayBar_(new OverlayScrollBar(this)),
      column_(new QWidget) {
    loadFonts();
    setAccessibleName(QStringLiteral("Calvane"));
    setFixedWidth(static_cast<int>(panelWidth));

    columnLayout_ = new QVBoxLayout(column_);
    const int spacing = static_cast<int>(panelSpacing);
    columnLayout_->setContentsMargins(spacing, spacing, spacing, spacing);
    columnLayout_->setSpacing(spacing);
    columnLayout_->addWidget(makeHeader());
    columnLayout_->addStretch();  // keeps the sections at the top while the panel is taller

    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->viewport()->setAutoFillBackground(false);
    column_->setAutoFillBackground(false);
    column_->setAttribute(Qt::WA_StaticContents);
    scrollArea_->setWidget(column_);

    // The scroll bar lies over the column instead of narrowing it.
    QScrollBar* inner = scrollArea_->verticalScrollBar();
    // The scroll area sets its bar's range before its page (the viewport's height), so the
    // page is taken from the viewport: the bar's own would still be the last one.
    connect(inner, &QScrollBar::rangeChanged, overlayBar_, [this](int minimum, int maximum) {
        overlayBar_->setRange(minimum, maximum);
        overlayBar_->setPageStep(scrollArea_->viewport()->height());
    });
    connect(inner, &QScrollBar::valueChanged, overlayBar_, &QScrollBar::setValue);
    connect(overlayBar_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    styleOverlayScrollBar();
    overlayBar_->hide();
    overlayBar_->raise();

    column_->installEventFilter(this);
    if (QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr)
        connect(screen, &QScreen::availableGeometryChanged, this, &Panel::measure);
    measure();
}

QWidget* Panel::makeHeader() {
    const Theme theme = Theme::current();
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("panelHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);

    auto* symbol = new QLabel;
    symbol->setPixmap(symbolPixmap(QStringLiteral("fan.fill"), 14, theme.color(NamedColor::orange)));
    symbol->setAccessibleName(QStringLiteral("fan"));
    row->addWidget(symbol);

    auto* title = new QLabel(tr("Calvane"));
    title->setObjectName(QStringLiteral("panelTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(systemFont(14, FontWeight::bold));
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, theme.foreground(Foreground::primary));
    title->setPalette(palette);
    row->addWidget(title);
    row->addStretch();

    auto* button = new MenuButton;
    button->setObjectName(QStringLiteral("panelMenuButton"));
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setFocusPolicy(Qt::TabFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    button->setIcon(QIcon(symbolPixmap(QStringLiteral("gearshape"), 12, theme.foreground(Foreground::secondary))));
    button->setIconSize(QSize(12, 12));
    button->setToolTip(QStringLiteral("Settings and more"));
    button->setAccessibleName(QStringLiteral("Settings and more"));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    menu_ = new QMenu(button);
    menu_->addAction(QStringLiteral("Settings\u2026"), this, [this] {
        if (onOpenSettings_) onOpenSettings_();
    });
    menu_->addAction(QStringLiteral("Open Activity Monitor"), this, [] { openActivityMonitor(); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quit Calvane"), this, [] { terminateApplication(); });
    button->setMenu(menu_);
    row->addWidget(button);
    return header;
}

void Panel::setExpandedKey(std::optional<std::string> key) {
    if (key == expandedKey_) return;
    expandedKey_ = std::move(key);
    emit expandedKeyChanged();
}

Panel* Panel::enclosing(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* panel = qobject_cast<Panel*>(w)) return panel;
    return nullptr;
}

void Panel::setSection(PanelSection section, QWidget* widget) {
    if (section == PanelSection::fanControlCard && !fanControl_) {
        delete widget;
        return;
    }
    const auto index = static_cast<std::size_t>(section);
    if (sections_[index]) {
        columnLayout_->removeWidget(sections_[index]);
        delete sections_[index];
        sections_[index] = nullptr;
    }
    if (!widget) return measure();
    // After the header, in slot order among the slots that are filled.
    int position = 1;
    for (std::size_t i = 0; i < index; ++i)
        if (sections_[i]) ++position;
    columnLayout_->insertWidget(position, widget);
    // Shown at once (Qt would show it later), so that it counts in the measurement now.
    if (!widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) widget->show();
    sections_[index] = widget;
    measure();
}

QWidget* Panel::section(PanelSection section) const { return sections_[static_cast<std::size_t>(section)]; }

double Panel::columnHeight() const {
    const int width = static_cast<int>(panelWidth);
    return columnLayout_->hasHeightForWidth() ? columnLayout_->totalHeightForWidth(width)
                                              : columnLayout_->totalSizeHint().height();
}

void Panel::measure() {
    const double height = columnHeight();
    limit_ = panelHeightLimit();
    const QSize size = panelPreferredSize(height, limit_);
    if (size.height() != this->height() || minimumHeight() != size.height()) {
        setFixedHeight(size.height());
        updateGeometry();
    }
    const bool overflows = columnOverflows(height, limit_);
    overlayBar_->setVisible(overflows);
    if (overflows != overflows_) {
        overflows_ = overflows;
        emit overflowsChanged(overflows);
    }
}

QSize Panel::sizeHint() const { return panelPreferredSize(columnHeight(), panelHeightLimit()); }

bool Panel::event(QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) watchWindow();
    if (event->type() == QEvent::UpdateRequest) settleLayouts();  // the panel is a window itself
    return QWidget::event(event);
}

bool Panel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == column_ && event->type() == QEvent::LayoutRequest) measure();
    if (watched == watchedWindow_ && event->type() == QEvent::UpdateRequest) settleLayouts();
    return QWidget::eventFilter(watched, event);
}

void Panel::watchWindow() {
    QWidget* shownIn = window() == this ? nullptr : window();
    if (shownIn == watchedWindow_) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = shownIn;
    if (shownIn) shownIn->installEventFilter(this);
}

std::vector<QWidget*> Panel::focusOrder() const {
    std::vector<QWidget*> order;
    collectFocusable(column_, this, order);
    return order;
}

bool Panel::focusNextPrevChild(bool next) {
    const std::vector<QWidget*> order = focusOrder();
    if (order.empty()) return QWidget::focusNextPrevChild(next);
    const auto count = static_cast<std::ptrdiff_t>(order.size());
    const auto at = std::find(order.begin(), order.end(), QApplication::focusWidget()) - order.begin();
    std::ptrdiff_t index = next ? 0 : count - 1;
    if (at < count) index = ((next ? at + 1 : at - 1) + count) % count;
    order[static_cast<std::size_t>(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// A change deep in the panel (a heat row coming or going, a new subtitle) is laid out one
// level per round of posted events, and a paint can fall between two rounds: it then paints
// rows at a size they hold until the next round, and paints them again. All pending layouts
// are finished before the paint, so a sample is painted once, at its final layout. A round
// with nothing pending costs a look at the event queue.
void Panel::settleLayouts() {
    constexpr int rounds = 16;  // more than the panel has levels of nested layouts
    for (int round = 0; round < rounds; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void Panel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scrollArea_->setGeometry(rect());
    placeOverlayScrollBar();
}

void Panel::placeOverlayScrollBar() {
    overlayBar_->setGeometry(width() - overlayScrollerWidth, 0, overlayScrollerWidth, height());
    overlayBar_->raise();
}

void Panel::styleOverlayScrollBar() {
    const QString sheet = overlayScrollerStyleSheet(Theme::current());
    if (overlayBar_->styleSheet() != sheet) overlayBar_->setStyleSheet(sheet);
}

void Panel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The knob follows the palette between light and dark.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        styleOverlayScrollBar();
}

}  // namespace calvane
