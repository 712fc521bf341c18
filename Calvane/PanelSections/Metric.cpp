/*
 * Stacks a small label over a larger figure. The constructor builds both lines and then passes its
 * arguments to setValues, the same path later updates take, so a new metric and an updated one
 * look alike. Whether a value is present decides the figure's text and colour, the tooltip and the
 * accessible description together.
 */
#include "Calvane/PanelSections/Metric.hpp"

#include <QVBoxLayout>

#include "Calvane/PanelSections/Labels.hpp"

namespace calvane {

Metric::Metric(QString label, std::optional<QString> value, QString missing, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    label_ = plainLabel({}, 9.5, FontWeight::medium, Foreground::secondary);
    value_ = figureLabel(13, FontWeight::semibold);
    layout->addWidget(label_);
    layout->addWidget(value_, 0, Qt::AlignLeft);  // held at its text's width, at the left like the label
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setValues(std::move(label), std::move(value), std::move(missing));
}

void Metric::setValues(QString label, std::optional<QString> value, QString missing) {
    const QString shown = value.value_or(QStringLiteral("\u2013"));
    // The tooltip is compared as well, since a new reason for a missing value leaves both visible
    // texts unchanged.
    if (label == label_->text() && shown == value_->text() && toolTip() == (value ? QString() : missing)) return;
    label_->setText(label);
    setFigureText(value_, shown);
    setLabelColor(value_, Theme::current().foreground(value ? Foreground::primary : Foreground::tertiary));
    setToolTip(value ? QString() : missing);
    setAccessibleName(label);
    setAccessibleDescription(value ? *value : QStringLiteral("Not available"));
    setWhatsThis(value ? QString() : missing);
}

QString Metric::label() const { return label_->text(); }
QString Metric::shownValue() const { return value_->text(); }

}  // namespace calvane
