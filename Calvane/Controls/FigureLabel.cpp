#include "Calvane/Controls/FigureLabel.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QMovie>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>

namespace calvane {

namespace {
// QLabel measures a single line in a box this wide and tall.
constexpr int measuringBox = 2000;

// A text QPainter::drawText lays out as one line, left to right: no breaks, tabs or
// alternatives, and nothing that asks for another direction.
bool isOneLeftToRightLine(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(text[i], text[i + 1]), ++i;
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == 0x9c || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDF:
        case QChar::DirPDI:
            return false;
        default:
            break;
        }
    }
    return true;
}
}  // namespace

FigureLabel::FigureLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

FigureLabel::~FigureLabel() = default;

bool FigureLabel::laysOutItself() const {
    constexpr auto selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable;
    // An empty text costs QLabel no layout, and it measures a label that never had one apart.
    return !text().isEmpty() && textFormat() == Qt::PlainText && !wordWrap() && !(alignment() & Qt::AlignBaseline) &&
           frameWidth() == 0 && !buddy() && pixmap().isNull() && !movie() && !(textInteractionFlags() & selectable) &&
           focusPolicy() == Qt::NoFocus && !testAttribute(Qt::WA_StyleSheet) &&
           qstrcmp(style()->metaObject()->className(), "QFusionStyle") == 0 && isOneLeftToRightLine(text());
}

const QTextLayout& FigureLabel::keptLayout() const {
    Inputs now{text(), font(), logicalDpiY()};
    if (layout_ && now == inputs_) return *layout_;
    inputs_ = std::move(now);
    // As drawText lays a line out: left to right, unaligned, as long as the text.
    layout_ = std::make_unique<QTextLayout>(inputs_.text, inputs_.font, this);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    layout_->setTextOption(option);
    layout_->setCacheEnabled(true);
    layout_->beginLayout();
    QTextLine line = layout_->createLine();
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout_->endLayout();
    ++layoutsMade_;
    return *layout_;
}

// What QLabel answers for a single line of plain text at `width` (-1: its preferred size).
QSize FigureLabel::sizeForWidth(int width) const {
    if (minimumWidth() > 0) width = std::max(width, minimumWidth());
    const QMargins margins = contentsMargins();
    int hextra = 2 * margin();
    int vextra = hextra;
    const int align = QStyle::visualAlignment(Qt::LeftToRight, alignment());
    if (indent() > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) hextra += indent();
        if (align & (Qt::AlignTop | Qt::AlignBottom)) vextra += indent();
    }
    if (width < 0) width = measuringBox;
    width -= hextra + margins.left() + margins.right();

    // Where QFontMetrics::boundingRect places the line in its box, without centring.
    const QRectF box(QRect(0, 0, width, measuringBox));
    const QTextLine line = keptLayout().lineAt(0);
    const double textWidth = line.naturalTextWidth();
    const double textHeight = line.ascent() + line.descent();
    const double x = (align & Qt::AlignRight) ? box.width() - textWidth : 0;
    const double y = (align & Qt::AlignBottom) ? box.height() - textHeight : 0;
    const QRect bounds = QRectF(box.x() + x, box.y() + y, textWidth, textHeight).toAlignedRect();
    const QSize contents(bounds.width() + hextra, bounds.height() + vextra);
    return (contents + QSize(margins.left() + margins.right(), margins.top() + margins.bottom())).expandedTo(minimumSize());
}

bool FigureLabel::hintsAreCurrent() const {
    return hints_.valid && hints_.text == text() && hints_.font == font() && hints_.alignment == alignment() &&
           hints_.indent == indent() && hints_.margin == margin() && hints_.margins == contentsMargins();
}

// QLabel keeps its hints, held to the minimum size of the moment, until something it lays
// out changes; so does this.
QSize FigureLabel::sizeHint() const {
    if (!laysOutItself()) return QLabel::sizeHint();
    if (!hintsAreCurrent()) (void)FigureLabel::minimumSizeHint();
    return hints_.preferred;
}

QSize FigureLabel::minimumSizeHint() const {
    if (!laysOutItself()) return QLabel::minimumSizeHint();
    if (hintsAreCurrent() && hints_.policy == sizePolicy()) return hints_.minimum;
    ensurePolished();
    hints_ = {true, text(), font(), alignment(), indent(), margin(), contentsMargins(), sizePolicy()};
    hints_.preferred = sizeForWidth(-1);
    hints_.minimum = {sizeForWidth(0).width(), std::min(hints_.preferred.height(), sizeForWidth(QWIDGETSIZE_MAX).height())};
    return hints_.minimum;
}

int FigureLabel::heightForWidth(int width) const {
    return laysOutItself() ? sizeForWidth(width).height() : QLabel::heightForWidth(width);
}

void FigureLabel::changeEvent(QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::FontChange || type == QEvent::ApplicationFontChange || type == QEvent::ContentsRectChange ||
        type == QEvent::StyleChange)
        hints_.valid = false;
    QLabel::changeEvent(event);
}

// Where and as QPainter::drawText puts the line in `rect` with `alignment` (QLabel's flags).
void FigureLabel::paintEvent(QPaintEvent* event) {
    if (!laysOutItself()) return QLabel::paintEvent(event);
    // QLabel's text rectangle: the contents less the margin and the indent on the aligned sides.
    const Qt::Alignment align = QStyle::visualAlignment(Qt::LeftToRight, alignment());
    QRect rect = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    if (const int m = indent(); m > 0) {
        if (align & Qt::AlignLeft) rect.setLeft(rect.left() + m);
        if (align & Qt::AlignRight) rect.setRight(rect.right() - m);
        if (align & Qt::AlignTop) rect.setTop(rect.top() + m);
        if (align & Qt::AlignBottom) rect.setBottom(rect.bottom() - m);
    }
    const QRectF r(rect);
    const QTextLine line = keptLayout().lineAt(0);
    const double height = line.ascent() + line.descent();
    double y = 0;
    if (align & Qt::AlignBottom)
        y = r.height() - height;
    else if (align & Qt::AlignVCenter)
        y = (r.height() - height) / 2;
    double x = 0;
    if (align & Qt::AlignRight)
        x = r.width() - line.naturalTextWidth();
    else if (align & Qt::AlignHCenter)
        x = (r.width() - line.naturalTextWidth()) / 2;

    QPainter painter(this);
    // The Fusion style's item text: in the palette's brush for the label's role, whatever its state.
    QStyleOption option;
    option.initFrom(this);
    painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
    // Cut to the rectangle only when the text does not fit it.
    if (!r.contains(QRectF(r.x() + x, r.y() + y, line.naturalTextWidth(), height))) painter.setClipRect(r, Qt::IntersectClip);
    x = 0;
    if (align & Qt::AlignRight)
        x = r.width() - line.horizontalAdvance();
    else if (align & Qt::AlignHCenter)
        x = (r.width() - line.horizontalAdvance()) / 2;
    line.draw(&painter, QPointF(r.x() + x, r.y() + y));
}

}  // namespace calvane
