// A one-line plain-text label that shortens its text with an ellipsis, at its end or in its
// middle, to the width it has when it is drawn: a resize shortens it anew, and it asks for no
// more width than one letter, so a long name never widens its row. Its text stays whole for
// screen readers and tooltips.
#pragma once

#include <QFont>
#include <QLabel>

namespace calvane {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideMiddle, QWidget* parent = nullptr);

    // The text as drawn at the present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

}  // namespace calvane
