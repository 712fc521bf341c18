// A layout that places its children left to right at their preferred sizes and starts a new
// row when the next one does not fit; a child wider than the row gets a row of its own.
#pragma once

#include <vector>

#include <QLayout>

namespace calvane {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(double spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> childSizes() const;

    double spacing_;
    std::vector<QLayoutItem*> items_;
};

}  // namespace calvane
