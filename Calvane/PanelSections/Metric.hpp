// A small labelled figure of the fans card: the label over the value, or over "–" with the
// reason as tooltip when the Mac does not report it.
#pragma once

#include <optional>

#include <QWidget>

class QLabel;

namespace calvane {

class Metric : public QWidget {
    Q_OBJECT

public:
    Metric(QString label, std::optional<QString> value, QString missing, QWidget* parent = nullptr);

    void setValues(QString label, std::optional<QString> value, QString missing);
    QString label() const;
    QString shownValue() const;

private:
    QLabel* label_;
    QLabel* value_;
};

}  // namespace calvane
