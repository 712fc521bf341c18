// A fan's speed as a bar from green to the colour of its level, with an optional tick at
// the target speed.
#pragma once

#include <optional>

#include <QWidget>


namespace calvane {

class FanGauge : public QWidget {
    Q_OBJECT

public:
    explicit FanGauge(double level = 0, std::optional<double> target = std::nullopt, QWidget* parent = nullptr);

    void setValues(double level, std::optional<double> target);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double level_;
    std::optional<double> target_;
};

}  // namespace calvane
