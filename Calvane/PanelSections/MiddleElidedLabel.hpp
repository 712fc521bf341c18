// A one-line plain-text label that shortens its text in the middle, with an ellipsis, to
// the width it has when it is drawn: a resize shortens it anew. Its text stays whole for
// screen readers and tooltips.
#pragma once

#include <QFont>
#include <QLabel>

namespace calvane {

// `text` shortened in the middle to fit `width` in `font`; whole when it fits.
QString elidedInMiddle(const QString& text, const QFont& font, double width);

class MiddleElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);

    // The text as drawn at the present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace calvane
