#include "Calvane/PanelSections/Labels.hpp"

#include <QPixmap>

#include "Calvane/Controls/Symbols.hpp"

namespace calvane {

QLabel* plainLabel(const QString& text, double points, FontWeight weight, Foreground style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(systemFont(points, weight));
    setLabelColor(label, Theme::current().foreground(style));
    return label;
}

void setLabelColor(QLabel* label, const QColor& color) {
    if (label->palette().color(QPalette::WindowText) == color) return;  // no repaint for nothing
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void setSymbol(QLabel* label, const QString& name, const QColor& color, double points, double frame) {
    const double ratio = std::max(2.0, label->devicePixelRatioF());
    QPixmap pixmap = QPixmap::fromImage(symbolImage(name, QSizeF(points, points), color, ratio));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(static_cast<int>(frame), static_cast<int>(frame));
    label->setAccessibleName(name);
}

QString escapeMnemonic(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace calvane
