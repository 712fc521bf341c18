// A small quiet button: its label on a faint rounded background that darkens while pressed;
// drawn at reduced opacity when disabled.
#pragma once

#include <QAbstractButton>

namespace calvane {

class QuietButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit QuietButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace calvane
