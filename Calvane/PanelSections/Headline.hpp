// The panel's first line: which app heats the Mac most, or that it is cool, with the
// app's icon or a fan or snowflake symbol, on a card highlighted while a fan runs above idle.
#pragma once

#include <QWidget>

class QLabel;

namespace calvane {

class CardBackground;
class HeatMonitor;
class SourceIconView;

class Headline : public QWidget {
    Q_OBJECT

public:
    explicit Headline(HeatMonitor& monitor, QWidget* parent = nullptr);

    // Reads the monitor again.
    void refresh();
    QString title() const;
    QString subtitle() const;
    bool isHighlighted() const;
    // Whether the culprit's icon is shown (otherwise a symbol).
    bool showsSourceIcon() const;
    QString symbolName() const;

private:
    HeatMonitor& monitor_;
    CardBackground* card_;
    SourceIconView* icon_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* subtitle_;
};

}  // namespace calvane
