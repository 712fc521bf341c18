#include "Calvane/PanelSections/Labels.hpp"

#include <algorithm>

#include <QPixmap>
#include <QVariant>

#include "Calvane/Controls/Symbols.hpp"
#include "Calvane/Controls/WrappingLabel.hpp"

namespace calvane {

namespace {
constexpr const char* symbolKeyProperty = "calvaneSymbol";
constexpr const char* ownWidthProperty = "calvaneOwnWidth";

QLabel* styled(QLabel* label, double points, FontWeight weight, Foreground style) {
    label->setFont(systemFont(points, weight));
    setLabelColor(label, Theme::current().foreground(style));
    return label;
}

// The fixed width `label` had before it was first held at its text's size (-1: none).
int heldOwnWidth(QLabel* label) {
    QVariant width = label->property(ownWidthProperty);
    if (!width.isValid()) {
        width = label->minimumWidth() == label->maximumWidth() ? label->minimumWidth() : -1;
        label->setProperty(ownWidthProperty, width);
    }
    return width.toInt();
}

}  // namespace

QLabel* plainLabel(const QString& text, double points, FontWeight weight, Foreground style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return styled(label, points, weight, style);
}

QLabel* figureLabel(double points, FontWeight weight, Foreground style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return styled(label, points, weight, style);
}

QLabel* wrappingLabel(const QString& text, double points, FontWeight weight, Foreground style, QWidget* parent) {
    return styled(new WrappingLabel(text, parent), points, weight, style);
}

void setLabelColor(QLabel* label, const QColor& color) {
    if (label->palette().color(QPalette::WindowText) == color) return;  // no repaint for nothing
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void setFigureText(QLabel* label, const QString& text, int rowHeight) {
    // A fixed width the label had before it was first held stays its width.
    const int ownWidth = heldOwnWidth(label);
    if (label->text() != text) label->setText(text);  // held at its size, it asks no layout of its own
    QSize size = label->sizeHint();
    if (ownWidth >= 0) size.setWidth(ownWidth);
    size.setHeight(std::max(size.height(), rowHeight));
    if (label->minimumSize() != size || label->maximumSize() != size) label->setFixedSize(size);
}

void setSymbol(QLabel* label, const QString& name, const QColor& color, double points, double frame) {
    const double ratio = std::max(2.0, label->devicePixelRatioF());
    // The same symbol again changes nothing: a new pixmap would lay out and repaint the label.
    // The key is the inputs' bytes: rows set their symbols at every sample, and formatting
    // them as text cost more than the rest of the row's update.
    const QRgba64 rgba = color.rgba64();
    const double sizes[] = {points, frame, ratio};
    QByteArray key;
    key.reserve(static_cast<qsizetype>(name.size() * sizeof(QChar) + sizeof rgba + sizeof sizes));
    key.append(reinterpret_cast<const char*>(name.constData()), static_cast<qsizetype>(name.size() * sizeof(QChar)));
    key.append(reinterpret_cast<const char*>(&rgba), sizeof rgba);
    key.append(reinterpret_cast<const char*>(sizes), sizeof sizes);
    if (label->property(symbolKeyProperty).toByteArray() == key) return;
    label->setProperty(symbolKeyProperty, key);
    QPixmap pixmap = QPixmap::fromImage(symbolImage(name, QSizeF(points, points), color, ratio));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(static_cast<int>(frame), static_cast<int>(frame));
    label->setAccessibleName(name);
}

QString escapeMnemonic(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace calvane
