/*
 * Lays out the About page as one centred column between two equal stretches: icon, name, version
 * and a wrapped description. The constructor reads fonts and colours once from the current theme
 * and sizes the description at its maximum width. After that, resizeEvent works out the room
 * between the paddings, and fitDescription pins the label to the width and height that fit it.
 */
#include "Calvane/SettingsView/AboutSettings.hpp"

#include <algorithm>

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Symbols.hpp"
#include "Calvane/Controls/Theme.hpp"
#include "Calvane/SettingsView/SettingsServices.hpp"

namespace calvane {

namespace {
QLabel* centred(const QString& text, QFont font, const QColor& color) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}
}  // namespace

AboutSettings::AboutSettings(const std::optional<std::string>& shortVersion, QWidget* parent) : QWidget(parent) {
    const Theme theme = Theme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(aboutPadding, aboutPadding, aboutPadding, aboutPadding);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* icon = new QLabel;
    // The scale of 2 goes to both the drawing and the pixmap's ratio, so 144 pixels count as 72
    // units and fill the label exactly.
    QPixmap pixmap = QPixmap::fromImage(symbolImage(QStringLiteral("fan.fill"), QSizeF(72, 72), theme.color(NamedColor::orange), 2));
    pixmap.setDevicePixelRatio(2);
    icon->setPixmap(pixmap);
    icon->setFixedSize(72, 72);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(centred(QStringLiteral("Calvane"), systemFont(22, FontWeight::bold), theme.foreground(Foreground::primary)));
    version_ = centred(versionText(shortVersion), systemFont(13), theme.foreground(Foreground::secondary));
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(version_);
    description_ = centred(QStringLiteral("Shows which apps make your Mac's fans spin up, from the heat each one "
                                          "generates: measured CPU energy, GPU time and the Mac's own power sensors."),
                           systemFont(13), theme.foreground(Foreground::secondary));
    description_->setWordWrap(true);
    layout->addWidget(description_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    fitDescription(aboutDescriptionMaximumWidth);
}

void AboutSettings::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitDescription(contentsRect().width() - 2 * aboutPadding);
}

// A wrapped label left to the layout takes a guessed width and the height of another
// width, so it is given both: the width it wraps at and the height of all its lines there.
void AboutSettings::fitDescription(int availableWidth) {
    // In a page 500 wide the caller passes 500 - 48 = 452 and the cap gives 360; at 300 it passes
    // 252, which is used as it is.
    const int width = std::min(aboutDescriptionMaximumWidth, availableWidth);
    // A page no wider than its two paddings has no room to wrap in, so the label keeps its last
    // size.
    if (width <= 0) return;
    const QSize size(width, description_->heightForWidth(width));
    // An unchanged size is not set again, which spares a layout pass. The minimum is compared too,
    // because a size the layout merely happened to give is not pinned yet.
    if (description_->size() != size || description_->minimumSize() != size) description_->setFixedSize(size);
}

}  // namespace calvane
