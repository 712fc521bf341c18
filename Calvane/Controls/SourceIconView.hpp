// A heat source's icon at a given size, or its symbol on a faint rounded tile when it has
// no icon.
#pragma once

#include <QWidget>

#include "CalvaneCore/HeatSource.hpp"

namespace calvane {

class SourceIconView : public QWidget {
    Q_OBJECT

public:
    SourceIconView(HeatSource source, double size, QWidget* parent = nullptr);

    void setSource(HeatSource source);
    // Whether the view shows the source's icon (otherwise its symbol).
    bool showsIcon() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HeatSource source_;
    double size_;
};

}  // namespace calvane
