// A plain-text label that wraps onto as many lines as its width needs. Its size hints and its
// heights for the last few widths are kept until its text, font, margins, alignment,
// resolution or another input of its layout change: layouts ask for them several times on
// every pass, at more than one width, and each answer lays the text out and shapes it.
#pragma once

#include <array>
#include <optional>
#include <utility>

#include <QLabel>

namespace calvane {

class WrappingLabel : public QLabel {
    Q_OBJECT

public:
    explicit WrappingLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

private:
    // Everything the hints depend on but the text and the width.
    struct Inputs {
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int alignment = 0;
        int dpi = 0;
        QSize minimum, maximum;
        int format = 0;
        bool wordWrap = false;
        int interaction = 0;
        bool buddy = false;
        int direction = 0;
        int frame = 0;
        bool operator==(const Inputs&) const = default;
    };
    Inputs inputsNow() const;
    // Forgets what was kept unless the text and inputs are those it was kept for.
    void keepOrForget() const;

    mutable Inputs inputs_;
    mutable QString text_;  // the text the hints are kept for
    mutable std::optional<QSize> hint_, minimum_;
    mutable std::array<std::pair<int, int>, 4> heights_{};  // width and height, -1 wide when unused
    mutable std::size_t next_ = 0;
};

}  // namespace calvane
