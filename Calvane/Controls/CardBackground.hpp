// A card: its content padded by 10 on a faint rounded rectangle with a hairline border,
// brighter when highlighted.
#pragma once

#include <QRegion>
#include <QWidget>

class QVBoxLayout;

namespace calvane {

class CardBackground : public QWidget {
    Q_OBJECT

public:
    explicit CardBackground(bool isHighlighted = false, QWidget* parent = nullptr);

    // The layout that holds the card's content.
    QVBoxLayout* contentLayout() const { return layout_; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    bool highlighted_;
    QRegion interior_;  // where the card is its plain fill, for the size it was worked out for
    QSize interiorSize_;
};

}  // namespace calvane
