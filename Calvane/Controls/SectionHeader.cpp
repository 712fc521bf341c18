#include "Calvane/Controls/SectionHeader.hpp"

#include <cmath>

#include <QPainter>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Fonts.hpp"

namespace calvane {

using namespace controls;

SectionHeader::SectionHeader(QString title, std::optional<QString> trailing, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTrailing(std::move(trailing));
}

QString SectionHeader::shownTitle() const { return sectionHeaderTitle(title_); }

void SectionHeader::setTrailing(std::optional<QString> trailing) {
    trailing_ = std::move(trailing);
    setAccessibleName(trailing_ ? shownTitle() + QLatin1Char(' ') + *trailing_ : shownTitle());
    updateGeometry();
    update();
}

QFont SectionHeader::titleFont() const {
    QFont font = systemFont(sectionHeaderFontSize, FontWeight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, sectionHeaderTracking);
    return font;
}

QFont SectionHeader::trailingFont() const { return systemFont(sectionHeaderFontSize); }

QSize SectionHeader::sizeHint() const {
    const QFontMetricsF title(titleFont());
    double width = title.horizontalAdvance(shownTitle()) + 2 * sectionHeaderPadding;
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
