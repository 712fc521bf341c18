// A section's title row: the title in capitals on the left and an optional quieter text on
// the right.
#pragma once

#include <optional>

#include <QWidget>

namespace calvane {

class SectionHeader : public QWidget {
    Q_OBJECT

public:
    explicit SectionHeader(QString title, std::optional<QString> trailing = std::nullopt, QWidget* parent = nullptr);

    QString shownTitle() const;
    const std::optional<QString>& trailing() const { return trailing_; }
    void setTrailing(std::optional<QString> trailing);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;
    QFont trailingFont() const;

    QString title_;
    std::optional<QString> trailing_;
};

}  // namespace calvane
