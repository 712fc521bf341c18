// A source's share of the heat as a thin bar coloured by how large the share is.
#pragma once

#include <QWidget>


namespace calvane {

class ShareBar : public QWidget {
    Q_OBJECT

public:
    explicit ShareBar(double share = 0, QWidget* parent = nullptr);

    void setShare(double share);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double share_;
};

}  // namespace calvane
