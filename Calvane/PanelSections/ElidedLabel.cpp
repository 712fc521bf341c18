/*
 * Shortens the text at each paint, not when it is set: paintEvent draws what shownText makes of
 * the whole text at the current contents width.
 */
#include "Calvane/PanelSections/ElidedLabel.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

namespace calvane {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored makes layouts disregard the width hint, so the label takes whatever width is left to
    // it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const {
    return QFontMetricsF(font()).elidedText(text(), mode_, contentsRect().width());
}

// Any width will do: the text shortens to fit.
QSize ElidedLabel::minimumSizeHint() const { return {1, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

}  // namespace calvane
