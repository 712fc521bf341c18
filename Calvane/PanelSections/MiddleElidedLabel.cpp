/*
 * Shortens a label's text only while drawing it, so text() keeps the full string and each paint
 * fits it to the current contents width.
 */
#include "Calvane/PanelSections/MiddleElidedLabel.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

namespace calvane {

QString elidedInMiddle(const QString& text, const QFont& font, double width) {
    return QFontMetricsF(font).elidedText(text, Qt::ElideMiddle, width);
}

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QString MiddleElidedLabel::shownText() const { return elidedInMiddle(text(), font(), contentsRect().width()); }

// Any width will do: the text shortens to fit.
QSize MiddleElidedLabel::minimumSizeHint() const { return {1, QLabel::minimumSizeHint().height()}; }

// Replaces QLabel's own painting, yet passes on its alignment, palette, enabled state and
// foreground role so those settings still apply.
void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

}  // namespace calvane
