// The chart's texts (axis labels, legend), laid out and shaped once per text, font size and
// resolution and drawn from then on as they are: the chart is redrawn with every sample while
// its texts rarely change. Drawn where and as QPainter::drawText puts a single line left
// aligned and centred vertically in a rectangle.
#pragma once

#include <map>
#include <memory>
#include <tuple>

#include <QRectF>
#include <QString>

class QPainter;
class QPaintDevice;
class QTextLayout;

namespace calvane {

class ChartText {
public:
    ChartText();
    ~ChartText();
    ChartText(const ChartText&) = delete;
    ChartText& operator=(const ChartText&) = delete;

    // `text` in the system font at `points`, in the painter's pen.
    void draw(QPainter& painter, const QRectF& rect, double points, const QString& text);
    std::size_t size() const { return layouts_.size(); }

private:
    using Key = std::tuple<QString, double, int>;
    std::map<Key, std::unique_ptr<QTextLayout>> layouts_;
};

}  // namespace calvane
