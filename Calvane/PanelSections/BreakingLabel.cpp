/*
 * Wraps, measures and paints a label's text through one layout routine, so the height reported for
 * a width belongs to the same lines that are later drawn. Each caller builds a fresh layout from
 * the current text and font and takes the margins off the width first.
 */
#include "Calvane/PanelSections/BreakingLabel.hpp"

#include <cmath>

#include <QPainter>
#include <QTextLayout>

namespace calvane {

BreakingLabel::BreakingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

double BreakingLabel::layOut(QTextLayout& layout, double width) const {
    // Only the horizontal part of the alignment goes into the layout; paintEvent applies the
    // vertical part itself.
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    // Lines placed as QPainter::drawText places them: one leading between two lines.
    const double leading = QFontMetricsF(font()).leading();
    double height = -leading;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins wider than the label would make this width negative.
        line.setLineWidth(std::max(0.0, width));
        height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return std::max(0.0, height);
}

// One letter wide: a word that does not fit is broken.
QSize BreakingLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QLatin1Char('W')) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

int BreakingLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    QTextLayout layout(text(), font(), this);
    const double height = layOut(layout, width - margins.left() - margins.right());
    // Rounded up, so that a fraction of the last line is not cut off.
    return static_cast<int>(std::ceil(height)) + margins.top() + margins.bottom();
}

QStringList BreakingLabel::linesAt(int width) const {
    QTextLayout layout(text(), font(), this);
    layOut(layout, width - contentsMargins().left() - contentsMargins().right());
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // A piece keeps the spaces at which its line wrapped.
        lines << text().mid(line.textStart(), line.textLength());
    }
    return lines;
}

void BreakingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = contentsRect();
    QTextLayout layout(text(), font(), this);
    const double height = layOut(layout, room.width());
    double top = room.top();
    // Text 34 high in a room of 40 moves down 3 when centred and 6 at the bottom; taller text gets
    // a negative offset and starts above the room.
    if (alignment() & Qt::AlignVCenter) top += (room.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom) top += room.height() - height;
    painter.setPen(QPen(palette().brush(foregroundRole()), 0));
    layout.draw(&painter, QPointF(room.left(), top));
}

}  // namespace calvane
