// A borderless button that opens its menu at once: its title in the label colour and, while
// it has a menu, a small chevron after the title on the same line.
#pragma once

#include <QToolButton>

namespace calvane {

class PullDownButton : public QToolButton {
    Q_OBJECT

public:
    explicit PullDownButton(const QString& title, double fontSize, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace calvane
