// Text styles of the fan-control views and the label of the model's message.
#pragma once

#include <QWidget>

class QLabel;

namespace calvane {

// The system font at `points`, the secondary foreground, wrapping onto as many lines as needed.
void styleSecondary(QLabel& label, double points);
// Small print: the same at 10.5 points.
inline void styleSmallPrint(QLabel& label) { styleSecondary(label, 10.5); }

// The "info.circle" symbol and the text, in small print.
class MessageLabel : public QWidget {
    Q_OBJECT

public:
    explicit MessageLabel(const QString& text, QWidget* parent = nullptr);
    QLabel* text() const { return text_; }

private:
    QLabel* text_;
};

}  // namespace calvane
