// A label for figures that change with every sample: its single line of plain text is laid
// out and shaped once per text, font and resolution, and both its size and its paint come
// from that kept layout. A QLabel measures a new text to answer its size and lays it out
// again to paint it. It answers the same size and paints the same pixels as a QLabel would:
// alignment, margins, indent, the palette's foreground role, enabled or not, at any device
// pixel ratio. A label it cannot match this way (no text, rich text, wrapping, several
// lines, right-to-left text, a frame, a buddy, a picture, a style sheet or a style other than
// Fusion, whose way of drawing item texts it follows) is a QLabel as usual.
#pragma once

#include <memory>
#include <optional>

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSizePolicy>
#include <QString>

class QTextLayout;

namespace calvane {

class FigureLabel : public QLabel {
    Q_OBJECT

public:
    explicit FigureLabel(QWidget* parent = nullptr);
    ~FigureLabel() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    // How often a text has been laid out since the label was made.
    int layoutsMade() const { return layoutsMade_; }
    // The fixed width the label had (-1: none) before the panel first held it at its text's
    // size, once it was held; kept here, as looking up a property costs more than the rest.
    std::optional<int> ownWidth() const { return ownWidth_; }
    void setOwnWidth(int width) { ownWidth_ = width; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool laysOutItself() const;
    const QTextLayout& keptLayout() const;
    QSize sizeForWidth(int width) const;
    bool hintsAreCurrent() const;

    // Everything the layout depends on.
    struct Inputs {
        QString text;
        QFont font;
        int dpi = 0;
        bool operator==(const Inputs&) const = default;
    };
    mutable Inputs inputs_;
    mutable std::unique_ptr<QTextLayout> layout_;
    mutable int layoutsMade_ = 0;
    // The size hints and what they were worked out for.
    struct Hints {
        bool valid = false;
        QString text;
        QFont font;
        Qt::Alignment alignment;
        int indent = 0;
        int margin = 0;
        QMargins margins;
        QSizePolicy policy;
        QSize preferred;
        QSize minimum;
    };
    mutable Hints hints_;
    std::optional<int> ownWidth_;
};

}  // namespace calvane
