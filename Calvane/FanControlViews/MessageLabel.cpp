/*
 * Styles secondary text and builds the message row, an icon held at the top beside a wrapping text
 * that takes the remaining width.
 */
#include "Calvane/FanControlViews/MessageLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Symbols.hpp"
#include "Calvane/Controls/Theme.hpp"
#include "Calvane/Controls/WrappingLabel.hpp"

namespace calvane {

void styleSecondary(QLabel& label, double points) {
    label.setFont(systemFont(points));
    label.setWordWrap(true);
    // palette() gives a copy to edit, so nothing changes until it is set back. The colour is that
    // of the theme current at the call.
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, Theme::current().foreground(Foreground::secondary));
    label.setPalette(palette);
}

MessageLabel::MessageLabel(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* icon = new QLabel(this);
    const double ratio = devicePixelRatioF();
    QPixmap symbol = QPixmap::fromImage(
        symbolImage("info.circle", QSizeF(11, 11), Theme::current().foreground(Foreground::secondary), ratio));
    // Tells Qt how many pixels make a point; a pixmap left at ratio 1 is laid out by its pixel
    // count.
    symbol.setDevicePixelRatio(ratio);
    icon->setPixmap(symbol);
    row->addWidget(icon, 0, Qt::AlignTop);
    text_ = new WrappingLabel(text, this);
    styleSmallPrint(*text_);
    row->addWidget(text_, 1);
}

}  // namespace calvane
