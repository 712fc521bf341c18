// A 22-point square button showing one symbol, highlighted while the pointer is over it or
// while it is active; its help text is both tooltip and accessible name.
#pragma once

#include <QAbstractButton>

#include "Calvane/Controls/Theme.hpp"

namespace calvane {

class IconButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(double rotation READ rotation WRITE setRotation)

public:
    IconButton(QString systemImage, NamedColor tint, bool isActive, const QString& help, QWidget* parent = nullptr);

    bool isActive() const { return active_; }
    void setActive(bool active);
    bool isHovering() const { return hovering_; }
    // Turns the symbol about its centre by `degrees`.
    void setRotation(double degrees);
    double rotation() const { return rotation_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString systemImage_;
    NamedColor tint_;
    bool active_;
    bool hovering_ = false;
    double rotation_ = 0;
};

}  // namespace calvane
