// A plain-text label that wraps onto as many lines as its width needs. Its heights for the
// last few widths are kept until its text, font, margins, alignment or resolution change:
// layouts ask for them several times on every pass, at more than one width, and each answer
// lays the text out and shapes it.
#pragma once

#include <array>
#include <utility>

#include <QLabel>

namespace calvane {

class WrappingLabel : public QLabel {
    Q_OBJECT

public:
    explicit WrappingLabel(const QString& text = {}, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

private:
    // Everything a height depends on but the width.
    struct Inputs {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int alignment = 0;
        int dpi = 0;
        bool operator==(const Inputs&) const = default;
    };
    mutable Inputs inputs_;
    mutable std::array<std::pair<int, int>, 4> heights_{};  // width and height, -1 wide when unused
    mutable std::size_t next_ = 0;
};

}  // namespace calvane
