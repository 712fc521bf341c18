/*
 * Lays out and paints one row with a title at the left edge and an optional text at the right. The
 * title is fixed at construction; the trailing text can change through setTrailing, which renews
 * everything derived from it: the accessible name, the size and the picture. titleFont and
 * trailingFont serve both measuring and painting, so the hint fits what is drawn.
 */
#include "Calvane/Controls/SectionHeader.hpp"

#include <cmath>

#include <QPainter>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Fonts.hpp"

namespace calvane {

using namespace controls;

namespace {
// Joins both texts with a space, so a screen reader gets the row as one name: "FANS" and "2"
// become "FANS 2".
QString spokenHeader(const QString& title, const std::optional<QString>& trailing) {
    return trailing ? title + QLatin1Char(' ') + *trailing : title;
}
}  // namespace

SectionHeader::SectionHeader(QString title, std::optional<QString> trailing, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), trailing_(std::move(trailing)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Built from the members, because both parameters have been moved from.
    setAccessibleName(spokenHeader(shownTitle(), trailing_));
}

QString SectionHeader::shownTitle() const { return sectionHeaderTitle(title_); }

void SectionHeader::setTrailing(std::optional<QString> trailing) {
    if (trailing == trailing_) return;  // the same text needs no new layout or paint
    trailing_ = std::move(trailing);
    setAccessibleName(spokenHeader(shownTitle(), trailing_));
    // The hint's width includes the trailing text, so the layout has to ask for it again; update
    // alone would only repaint at the old size.
    updateGeometry();
    update();
}

QFont SectionHeader::titleFont() const {
    QFont font = systemFont(sectionHeaderFontSize, FontWeight::semibold);
    // Tracking widens the title, so sizeHint must measure with this same font or it would ask for
    // too little room.
    font.setLetterSpacing(QFont::AbsoluteSpacing, sectionHeaderTracking);
    return font;
}

QFont SectionHeader::trailingFont() const { return systemFont(sectionHeaderFontSize); }

QSize SectionHeader::sizeHint() const {
    const QFontMetricsF title(titleFont());
    double width = title.horizontalAdvance(shownTitle()) + 2 * sectionHeaderPadding;
    // Both texts are drawn into the same rectangle from opposite ends; these 8 pixels are what
    // separates them when the row is exactly as wide as its hint.
    if (trailing_) width += 8 + QFontMetricsF(trailingFont()).horizontalAdvance(*trailing_);
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(title.height())));
}

void SectionHeader::paintEvent(QPaintEvent*) {
    const Theme theme = Theme::current();
    QPainter painter(this);
    const QRectF inner = QRectF(rect()).adjusted(sectionHeaderPadding, 0, -sectionHeaderPadding, 0);
    painter.setFont(titleFont());
    painter.setPen(theme.foreground(Foreground::secondary));
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
    if (trailing_) {
        painter.setFont(trailingFont());
        painter.setPen(theme.foreground(Foreground::tertiary));
        painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, *trailing_);
    }
}

}  // namespace calvane
