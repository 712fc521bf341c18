// A plain-text label that wraps onto as many lines as its width needs. Its height for a
// width is kept until its text, font, margins, alignment or resolution change: layouts ask
// for it several times on every pass, and each answer lays the text out and shapes it.
#pragma once

#include <QLabel>

namespace calvane {

class WrappingLabel : public QLabel {
    Q_OBJECT

public:
    explicit WrappingLabel(const QString& text = {}, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

private:
    struct Measured {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int alignment = 0;
        int dpi = 0;
        int width = -1;
        int height = 0;
        bool operator==(const Measured&) const = default;
    };
    mutable Measured measured_;
};

}  // namespace calvane
