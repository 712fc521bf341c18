// A capsule badge: an optional symbol and a short text in a tint colour on a faint capsule
// of the same tint.
#pragma once

#include <optional>

#include <QColor>
#include <QWidget>

#include "Calvane/Controls/Theme.hpp"

namespace calvane {

class Pill : public QWidget {
    Q_OBJECT

public:
    Pill(QString text, std::optional<QString> systemImage, NamedColor tint, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::optional<QString> systemImage_;
    NamedColor tint_;
    // The size worked out for the font it was worked out with.
    mutable QFont hintFont_;
    mutable QSize hint_;
};

}  // namespace calvane
