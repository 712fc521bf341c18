// A small quiet button: its label on a faint rounded background that darkens while pressed;
// drawn at reduced opacity when disabled. Given less room than its label needs (a long app
// name), it shortens the label with an ellipsis at its end.
#pragma once

#include <QAbstractButton>

namespace calvane {

class QuietButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit QuietButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The label as drawn at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace calvane
